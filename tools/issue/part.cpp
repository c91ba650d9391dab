/*
 * Turns an issue's masthead and drawings into the bytes of the reader's data file, and such bytes
 * back into values. On the way in, readIssueArt loads each drawing, has prepareDrawing fill its
 * fields and packs it, and encodePart lays the result out as a fixed head followed by the pictures
 * end to end. On the way back, readPart fetches the file and decodePart checks its sizes before it
 * takes anything out by them. Faults are collected in Diagnostics, so one run can tell of several
 * drawings.
 */
#include "tools/issue/part.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "files/read_file.h"
#include "text/quote.h"
#include "text/strings.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// The bytes before the first picture. A file of just this length is the shortest that decodePart
// takes, with every picture length zero.
constexpr std::size_t kHead = reader::kIssuePartHead;

// Low byte first, whatever the machine's own order: 300 (0x012C) is stored as 0x2C, 0x01. Bits
// above the sixteenth are dropped, so 65535 is the largest value that survives.
void put16(std::uint8_t* at, std::size_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::size_t get16(const std::uint8_t* at) { return static_cast<std::size_t>(at[0] | (at[1] << 8)); }

// Undoes the blanks encodePart pads with: of two blanks, `Art` and two blanks, positions 2 to 4
// are kept. A field of blanks alone comes back empty, which is how an absent date is read.
Cp437 trimmedBlanks(const std::uint8_t* text, std::size_t n) {
    Cp437 s(reinterpret_cast<const char*>(text), n);
    std::size_t a = s.find_first_not_of(' ');
    if (a == Cp437::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

}  // namespace

void reportArtError(const std::string& file, const std::string& what, Diagnostics& diagnostics) {
    std::istringstream faults(what);
    for (std::string message; std::getline(faults, message);) {
        // The search starts after the file's name, so a ": " inside the path is not taken for the
        // split. `a.art:5:1: bad size` gives the place `a.art:5:1` and the message `bad size`; a
        // line that does not begin with the file's name is told whole under it.
        std::size_t split = message.find(": ", file.size());
        if (message.rfind(file, 0) == 0 && split != std::string::npos)
            diagnostics.error(message.substr(0, split), message.substr(split + 2));
        else
            diagnostics.error(file, message);
    }
}

Cp437 paddedTitle(const Cp437& title) {
    std::size_t n = std::min<std::size_t>(title.size(), kTitleWidth);
    // With 15 cells and a title of 4, 5 blanks go before and 6 after. A title longer than the
    // width loses its end.
    std::size_t before = (kTitleWidth - n) / 2;
    return Cp437(before, ' ') + title.substr(0, n) + Cp437(kTitleWidth - n - before, ' ');
}

Bytes encodePart(const Masthead& masthead, const IssueArt& art) {
    auto record = std::make_unique<reader::IssuePart>();
    // Zeroed so that bytes not written below, such as those after a short name, come out the same
    // in every build.
    std::memset(record.get(), 0, sizeof(reader::IssuePart));
    std::memcpy(record->signature, reader::kIssuePartSignature, sizeof record->signature);
    put16(record->number, static_cast<std::size_t>(masthead.number));
    record->nameLength = static_cast<std::uint8_t>(std::min<std::size_t>(masthead.name.size(), kNameRoom));
    std::memcpy(record->name, masthead.name.data(), record->nameLength);
    // Blanks first, then the date over them: an empty date leaves the field blank, and decodePart
    // trims it back to empty.
    std::memset(record->date, ' ', sizeof record->date);
    std::memcpy(record->date, masthead.date.data(), std::min(masthead.date.size(), sizeof record->date));
    for (int k = 0; k < kSectionCount; ++k)
        std::memcpy(record->sectionTitles[k], paddedTitle(masthead.titles[k]).data(), kTitleWidth);
    record->popup = art.popup;
    std::size_t used = 0;
    for (int i = 0; i < reader::kPictureCount; ++i) {
        const Bytes& stream = art.pictures[i];
        // Cut to the room that is left, so the copy cannot run over the record. readIssueArt
        // reports a total that is too large as an error; here it would only shorten the last
        // streams. Streams of 100, 0 and 50 bytes start at 0, 100 and 100 and leave `used` at 150.
        std::size_t n = std::min(stream.size(), sizeof record->pictureBytes - used);
        put16(record->pictureLengths[i], n);
        if (n > 0) std::memcpy(record->pictureBytes + used, stream.data(), n);
        used += n;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.get());
    // Only the filled part of the picture room is written, so the file's length follows from the
    // picture lengths. decodePart holds it to that.
    return Bytes(bytes, bytes + kHead + used);
}

std::optional<DecodedPart> decodePart(const Bytes& bytes, std::string& why) {
    // The length is tested first: comparing the signature of a shorter file would read past its
    // end.
    if (bytes.size() < kHead || std::memcmp(bytes.data(), reader::kIssuePartSignature, 8) != 0) {
        why = "not the issue's part of the reader (it starts with the signature EMAGPRT1 and holds at least " +
              std::to_string(kHead) + " bytes)";
        return std::nullopt;
    }
    if (bytes.size() > sizeof(reader::IssuePart)) {
        why = "is " + std::to_string(bytes.size()) + " bytes; the reader has room for " +
              std::to_string(sizeof(reader::IssuePart));
        return std::nullopt;
    }
    auto record = std::make_unique<reader::IssuePart>();
    std::memset(record.get(), 0, sizeof(reader::IssuePart));
    // The size check above keeps this copy inside the record. A file may be shorter than the
    // record, and the rest then stays zero.
    std::memcpy(record.get(), bytes.data(), bytes.size());
    DecodedPart part;
    part.masthead.number = static_cast<int>(get16(record->number));
    if (record->nameLength > kNameRoom) {
        why = "the name's length byte is " + std::to_string(record->nameLength) + ", the room holds " +
              std::to_string(kNameRoom);
        return std::nullopt;
    }
    part.masthead.name.assign(reinterpret_cast<const char*>(record->name), record->nameLength);
    part.masthead.date = trimmedBlanks(record->date, sizeof record->date);
    for (int k = 0; k < kSectionCount; ++k) part.masthead.titles[k] = trimmedBlanks(record->sectionTitles[k], kTitleWidth);
    part.art.popup = record->popup;
    std::size_t used = 0;
    for (int i = 0; i < reader::kPictureCount; ++i) {
        std::size_t n = get16(record->pictureLengths[i]);
        // Measured against the bytes the file really has, not the record's room, where zeros would
        // pass for picture data. With 100 picture bytes and lengths 60 and 50, the second fails
        // because 110 is more than 100.
        if (used + n > bytes.size() - kHead) {
            why = std::string("the ") + kPictureNames[i] + " picture's " + std::to_string(n) +
                  " bytes run past the end of the file";
            return std::nullopt;
        }
        part.art.pictures[i].assign(record->pictureBytes + used, record->pictureBytes + used + n);
        used += n;
    }
    // The lengths must use up the file exactly, as they do in what encodePart writes.
    if (used != bytes.size() - kHead) {
        why = std::to_string(bytes.size() - kHead - used) + " bytes after the last picture belong to none";
        return std::nullopt;
    }
    return part;
}

namespace {

// One picture or the template from SRC/art/NAME.art, fields filled; nothing after a fault.
std::optional<art::ArtSource> loadIssueArt(const fs::path& file, const char* name, art::ArtKind kind,
                                           const DrawingValues& values, Diagnostics& diagnostics) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        diagnostics.error(file.string(), std::string("missing: the issue's ") + name + " " +
                                             (kind == art::ArtKind::Template ? "template" : "picture") +
                                             " is drawn in this file");
        return std::nullopt;
    }
    try {
        art::ArtSource source = art::loadArt(file);
        const char* kindWord = kind == art::ArtKind::Template ? "template" : "picture";
        // The header inside the file must agree with its file name, or a drawing copied under
        // another name would be packed into the wrong place in the record.
        if (source.kind != kind || source.name != name) {
            diagnostics.error(at(file.string(), source.headerLine),
                              std::string("this file holds the ") + kindWord + " '" + name + "': start it with '" +
                                  kindWord + " " + name + "'");
            return std::nullopt;
        }
        // A field's fault is only recorded here. The drawing still comes back, so packing it can
        // show further faults in the same run.
        prepareDrawing(source, file.string(), values, diagnostics);
        return source;
    } catch (const art::ArtError& e) {
        reportArtError(file.string(), e.what(), diagnostics);
        return std::nullopt;
    }
}

}  // namespace

namespace {

// "05" as the number it writes, "5"; "0" stays.
std::string withoutLeadingZeros(const std::string& digits) {
    std::size_t first = digits.find_first_not_of('0');
    // `00` gives `0` too, while an empty text stays empty and so matches no issue number.
    return first == std::string::npos ? std::string(digits.empty() ? "" : "0") : digits.substr(first);
}

}  // namespace

namespace {

// Fills the drawing's fields; a value no field can show is told once (see DrawingValues::told).
bool fillDrawingFields(art::ArtSource& drawing, const std::string& file, const DrawingValues& values,
                       Diagnostics& diagnostics) {
    bool showable = true;
    for (const art::ArtField& field : drawing.fields) {
        try {
            // A trial run whose text is thrown away. The drawing is changed only after every field
            // has passed, so one bad field leaves all of them as drawn.
            art::fieldText(field.value, *values.values);
        } catch (const art::ArtError& e) {
            showable = false;
            // insert() says whether the message is new, so the same fault in a later field or
            // drawing is silent when they share the set. Without a set each one is told.
            // `showable` turns false either way.
            if (!values.told || values.told->insert(e.what()).second)
                diagnostics.error(at(file, field.line) + ":" + std::to_string(field.column + 1),
                                  "field '" + std::string(1, field.mark) + "' (" + field.value + "): " + e.what() +
                                      (values.told ? " (told once for all the drawings that show it)" : ""));
        }
    }
    if (showable) art::fillFields(drawing, *values.values, file);
    return showable;
}

// One warning for a drawing whose `drawn` lines name another issue than the masthead's.
void warnDrawnForAnother(const art::ArtSource& drawing, const std::string& file, const Masthead& masthead,
                         Diagnostics& diagnostics) {
    std::string drawn, wanted;
    int line = 0;
    for (const art::ArtDrawn& d : drawing.drawn) {
        const std::string issue = d.key == "name" ? toUtf8(masthead.name) : std::to_string(masthead.number);
        // Names are compared without regard to ASCII case, and any other key is compared as a
        // number: a drawn `05` fits issue 5.
        const bool same = d.key == "name" ? text::lowerAscii(d.value) == text::lowerAscii(issue)
                                          : withoutLeadingZeros(d.value) == issue;
        if (same) continue;
        drawn += (drawn.empty() ? "the " : " and the ") + d.key + " " + text::quoted(d.value, 40);
        wanted += (wanted.empty() ? "" : " and ") + text::quoted(issue, 40);
        // Keeps the line of the first mismatch, where the one warning is placed. Zero means that
        // nothing differed.
        if (!line) line = d.line;
    }
    if (line)
        diagnostics.warning(at(file, line) + ":1", "the drawing draws " + drawn + " as art, and issue.txt gives " +
                                                       wanted + ": redraw it for this issue, then change its 'drawn' line");
}

}  // namespace

void prepareDrawing(art::ArtSource& drawing, const std::string& file, const DrawingValues& values,
                    Diagnostics& diagnostics) {
    if (!values.values || !values.masthead) return;
    // A drawing with a field that cannot be shown gets its error only, without the warning about
    // drawn names and numbers.
    if (fillDrawingFields(drawing, file, values, diagnostics))
        warnDrawnForAnother(drawing, file, *values.masthead, diagnostics);
}

IssueArt readIssueArt(const fs::path& sourceDir, const DrawingValues& values, Diagnostics& diagnostics) {
    IssueArt result;
    const fs::path dir = sourceDir / "art";
    for (int i = 0; i < reader::kPictureCount; ++i) {
        const fs::path file = dir / (std::string(kPictureNames[i]) + ".art");
        auto picture = loadIssueArt(file, kPictureNames[i], art::ArtKind::Picture, values, diagnostics);
        // The slot stays an empty stream and the loop goes on, so one run tells the faults of the
        // other pictures too.
        if (!picture) continue;
        try {
            result.pictures[i] = art::packPicture(*picture);
        } catch (const art::ArtError& e) {
            diagnostics.error(at(file.string(), picture->headerLine), e.what());
        }
    }
    const fs::path popupFile = dir / (std::string(kPopupName) + ".art");
    if (auto popup = loadIssueArt(popupFile, kPopupName, art::ArtKind::Template, values, diagnostics)) {
        if (popup->columns != reader::kPopupColumns || popup->rows != reader::kPopupRows) {
            diagnostics.error(at(popupFile.string(), popup->headerLine), "the pop-up template is 47x15: write 'size 47x15'");
        } else {
            for (int r = 0; r < reader::kPopupRows; ++r)
                for (int c = 0; c < reader::kPopupColumns; ++c) {
                    // Cells lie row after row: with 47 columns, row 2, column 3 is cell 2 * 47 + 3
                    // = 97. The size check above keeps the index inside the template's cells.
                    const art::ArtCell& cell = popup->cells[static_cast<std::size_t>(r) * popup->columns + c];
                    result.popup.cells[r][c] = {cell.character, cell.attribute};
                }
        }
    }
    std::size_t total = 0;
    for (const Bytes& p : result.pictures) total += p.size();
    if (total > static_cast<std::size_t>(reader::kPictureRoom))
        diagnostics.error(dir.string(), "the pictures pack to " + std::to_string(total) + " bytes, the reader holds " +
                                            std::to_string(reader::kPictureRoom) + ": simplify the busiest");
    // Comes back after faults as well, with empty pictures or a zeroed pop-up where one failed, so
    // the caller has to look at `diagnostics` before using it.
    return result;
}

std::optional<DecodedPart> readPart(const fs::path& dir, Diagnostics& diagnostics) {
    // Not waiting for the folder's lock: a check reads it holding the lock itself.
    return readPart(files::StandingFolder(dir, 0), diagnostics);
}

// Each way of returning nothing adds an error first. runIssueJson counts on that when it takes the
// first item of the diagnostics.
std::optional<DecodedPart> readPart(const files::StandingFolder& folder, Diagnostics& diagnostics) {
    if (folder.lacks(kPartFile)) {
        diagnostics.error(kPartFile, "missing: it holds the issue's pictures and section titles, and the reader "
                                     "does not start without it (build the folder with '" + toolName() + " build')");
        return std::nullopt;
    }
    std::string text, why;
    // One byte more than the largest record is allowed, so a file just over the size can be
    // refused by decodePart, which tells both sizes.
    if (!folder.read(kPartFile, sizeof(reader::IssuePart) + 1, text, why)) {
        diagnostics.error(kPartFile, "cannot be read (" + why + ")");
        return std::nullopt;
    }
    auto part = decodePart(Bytes(text.begin(), text.end()), why);
    if (!part) diagnostics.error(kPartFile, why);
    return part;
}

}  // namespace issue
