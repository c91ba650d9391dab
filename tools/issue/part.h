// The issue's part of the reader ("reader.dat", laid out in reader/issue_part.h): the seven
// pictures, the pop-up template, the section titles, the magazine's name and the issue's
// number. Made from the issue's issue.txt and art/*.art; read back by check, show and export.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "files/folder_swap.h"
#include "reader/issue_part.h"
#include "tools/art/art.h"
#include "tools/issue/diagnostics.h"
#include "tools/issue/issue_data.h"

namespace issue {

inline constexpr int kTitleWidth = reader::kTitleWidth;
inline constexpr int kNameRoom = reader::kNameRoom;

// What issue.txt says of the issue, in code page 437; titles without the menu's padding.
struct Masthead {
    int number = 0;
    Cp437 name;
    std::string date;  // YYYY-MM-DD, or empty
    SectionTitles titles;
};

// The pictures' names, in the order of their places in the record (reader::PictureSlot),
// and the template's.
inline constexpr std::array<const char*, reader::kPictureCount> kPictureNames = {
    "title", "letter", "menu", "hidden", "reader_frame", "help", "closing"};
inline constexpr const char* kPopupName = "popup";

struct IssueArt {
    std::array<Bytes, reader::kPictureCount> pictures;  // packed streams
    reader::PopupPanel popup{};
};

// "reader.dat": the record's bytes up to the last picture's end.
Bytes encodePart(const Masthead& masthead, const IssueArt& art);

struct DecodedPart {
    Masthead masthead;
    IssueArt art;
};
// The file read back; nothing with `why` when it is not such a file (signature, size, the
// pictures' lengths, the name's length).
std::optional<DecodedPart> decodePart(const Bytes& bytes, std::string& why);

// The menu's 15 cells for a title: centred, blanks either side (one more after it when the
// blanks do not split evenly).
Cp437 paddedTitle(const Cp437& title);

// The issue's values for the drawings: the fields' values, and the masthead the drawn names
// and numbers are held to. Null when issue.txt has faults (told there).
struct DrawingValues {
    const art::ArtValues* values = nullptr;
    const Masthead* masthead = nullptr;
    // The faults of values told already: a value no field can show (150 in words) is told
    // once, at the first field that shows it, not once for every drawing.
    std::set<std::string>* told = nullptr;
};

// Reads SRC/art/NAME.art for every picture and the template, fills their fields (left as
// drawn without values), packs them; faults go to `diagnostics`.
IssueArt readIssueArt(const std::filesystem::path& sourceDir, const DrawingValues& values, Diagnostics& diagnostics);

// Fills a drawing's fields and warns, once for the drawing, when it draws (as art, its `drawn`
// lines) another name or number than the issue's: a picture copied from an earlier issue.
void prepareDrawing(art::ArtSource& drawing, const std::string& file, const DrawingValues& values,
                    Diagnostics& diagnostics);

// An art library's message ("FILE:LINE: what to change", one fault a line) into
// `diagnostics`, each fault with its place split from it.
void reportArtError(const std::string& file, const std::string& message, Diagnostics& diagnostics);

// A built folder's "reader.dat", decoded; a fault (missing, unreadable, damaged) goes to
// `diagnostics` under the file's name.
std::optional<DecodedPart> readPart(const std::filesystem::path& dir, Diagnostics& diagnostics);
// The same from a set of files opened as the folder stands, with the files read beside it.
std::optional<DecodedPart> readPart(const files::StandingFolder& folder, Diagnostics& diagnostics);

}  // namespace issue
