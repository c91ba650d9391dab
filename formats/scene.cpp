/*
 * Turns art files (ANSI text, raw .bin cells, XBin) into a SceneDrawing and back. Importing reads
 * the SAUCE record first, since it tells the format's reader where the picture's bytes end and may
 * give its size; the reader then draws on a Canvas, which enforces the size limits and cuts the
 * finished drawing. Exporting writes the cells in the format's own form and closes with a new
 * SAUCE record. Oddities in the input become warnings, while input that cannot be taken as a
 * picture throws a SceneError carrying its offset.
 */
#include "formats/scene.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "machine/vga.h"
#include "text/cp437.h"
#include "text/quote.h"
#include "text/screen.h"
#include "text/strings.h"

namespace formats {
namespace {

using text::kScreenColumns;
using text::kScreenRows;
constexpr std::uint8_t kEof = 0x1A, kEsc = 0x1B;
constexpr std::size_t kSauceSize = 128, kCommentLine = 64;
// ANSI numbers colours red, green, blue as bits 0, 1, 2; the card's attributes blue, green,
// red. The mapping is its own inverse.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// What a refusal of a picture larger than the screen offers.
constexpr const char* kLargerHint =
    "cut an 80x25 part of it (--cut, --at ROW,COL) or split it into screens (--split DIR)";

// 5084 as "5,084".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    // A comma goes in where the digits still to come are a multiple of three: in 5084 that is
    // before the 0, with three digits left.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Cells are counted from 0 in the code and from 1 in messages, so x 80, y 0 reads "row 1 column
// 81".
std::string rowColumn(long x, long y) { return "row " + std::to_string(y + 1) + " column " + std::to_string(x + 1); }

// --- SAUCE ---------------------------------------------------------------------------------

struct Sauce {
    bool present = false;
    std::size_t at = 0;       // offset of the record
    // Without a record this is the size of the whole file, so the readers can use it as their end
    // either way.
    std::size_t dataEnd = 0;  // where the picture's bytes end (comment block or record)
    int dataType = 0, fileType = 0, tinfo1 = 0, tinfo2 = 0;
    Info info;
};

// A SAUCE text field: code page 437, space or NUL padded.
std::string fieldText(std::span<const std::uint8_t> field) {
    // A NUL ends the text even when bytes follow it. Blanks are then trimmed at both ends, so a
    // field of nothing but spaces gives an empty string.
    std::size_t end = 0;
    while (end < field.size() && field[end] != 0) ++end;
    std::size_t begin = 0;
    while (begin < end && field[begin] == ' ') ++begin;
    while (end > begin && field[end - 1] == ' ') --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) text::appendUtf8(out, text::cp437ToUnicode(field[i]));
    return out;
}

// Where the SAUCE record starts: the last 128 bytes, or, in a damaged file, a record cut
// short or followed by stray bytes (a warning either way).
std::optional<std::size_t> findSauce(std::span<const std::uint8_t> d, std::vector<std::string>& warnings) {
    // The usual case needs only the five letters at the exact place. The search below is less sure
    // of its place and so asks for the version digits "00" as well.
    if (d.size() >= kSauceSize && std::memcmp(&d[d.size() - kSauceSize], "SAUCE", 5) == 0) return d.size() - kSauceSize;
    constexpr std::size_t kStray = 64;  // stray bytes after a record looked past
    // The search covers the last 192 bytes at most, going backwards, so the record nearest the end
    // wins. In a file of 1000 bytes it tries offsets 993 down to 808.
    const std::size_t from = d.size() > kSauceSize + kStray ? d.size() - kSauceSize - kStray : 0;
    for (std::size_t at = d.size() >= 7 ? d.size() - 7 : 0; at + 7 <= d.size() && at >= from; --at) {
        if (std::memcmp(&d[at], "SAUCE00", 7) == 0) {
            const std::size_t have = d.size() - at;
            if (have < kSauceSize)
                warnings.push_back("offset " + std::to_string(at) + ": the SAUCE record is cut short (" +
                                   std::to_string(have) + " of its 128 bytes); what it holds is kept");
            else
                warnings.push_back("offset " + std::to_string(at + kSauceSize) + ": " + std::to_string(have - kSauceSize) +
                                   " bytes after the SAUCE record; they are ignored");
            return at;
        }
        // The offset is unsigned: going below 0 would wrap to a huge value instead of ending the
        // loop.
        if (at == 0) break;
    }
    return std::nullopt;
}

// SAUCE's flags: iCE colours, letter spacing and aspect ratio.
void readFlags(std::uint8_t flags, std::size_t at, Info& info, std::vector<std::string>& warnings) {
    // Bit 0 is iCE colours, bits 1 and 2 the letter spacing, bits 3 and 4 the aspect ratio. A byte
    // of 0Dh therefore gives iCE colours, spacing 2 (9 dots) and aspect 1. appendSauce packs the
    // same layout, so a change here needs one there.
    info.iceColours = flags & 1;
    const int spacing = (flags >> 1) & 3, aspect = (flags >> 3) & 3;
    info.dots = spacing == 1 ? 8 : spacing == 2 ? 9 : 0;
    if (spacing == 3) {
        info.dots = 9;
        warnings.push_back("offset " + std::to_string(at) + ": the SAUCE letter spacing is 11b, which means nothing; it is not kept");
    }
    info.aspect = aspect;
}

void readComments(std::span<const std::uint8_t> d, Sauce& s, int comments, std::vector<std::string>& warnings) {
    // The block sits directly before the record: 5 bytes of marker and 64 for each line, so two
    // lines start 133 bytes before it. The size check comes first because the record may lie too
    // near the start of the file for the block it claims.
    const std::size_t block = 5 + comments * kCommentLine;
    if (s.at >= block && std::memcmp(&d[s.at - block], "COMNT", 5) == 0) {
        // Only a block that is really there moves the picture's end back. When the marker is
        // missing, the bytes before the record still count as picture.
        s.dataEnd = s.at - block;
        for (int k = 0; k < comments; ++k)
            s.info.notes.push_back(fieldText({&d[s.dataEnd + 5 + k * kCommentLine], kCommentLine}));
    } else {
        warnings.push_back("offset " + std::to_string(s.at + 104) + ": SAUCE gives " + std::to_string(comments) +
                           " comment lines but there is no comment block before it; they are not kept");
    }
}

Sauce readSauce(std::span<const std::uint8_t> d, std::vector<std::string>& warnings) {
    Sauce s;
    s.dataEnd = d.size();
    std::optional<std::size_t> found = findSauce(d, warnings);
    if (!found) return s;
    s.present = true;
    s.at = *found;
    s.dataEnd = s.at;
    // The copy lets the fixed offsets below be read without bounds checks, even when the file
    // stops in the middle of the record.
    std::array<std::uint8_t, kSauceSize> record{};  // a record cut short reads as zeros past its end
    std::copy_n(&d[s.at], std::min(kSauceSize, d.size() - s.at), record.begin());
    const std::uint8_t* r = record.data();
    // Two-byte numbers are stored low byte first: 50h 00h is 80.
    auto u16 = [&](int k) { return r[k] | r[k + 1] << 8; };
    s.info.title = fieldText({r + 7, 35});
    s.info.author = fieldText({r + 42, 20});
    s.info.group = fieldText({r + 62, 20});
    std::string date(reinterpret_cast<const char*>(r + 82), 8);
    if (date.find_first_not_of("0123456789") == std::string::npos) {
        // Eight zeros count as no date and are dropped without a warning, as are blanks and NULs
        // in the branch below.
        if (date != "00000000") s.info.date = date;
    } else if (date.find_first_not_of(std::string(" \0", 2)) != std::string::npos) {
        warnings.push_back("offset " + std::to_string(s.at + 82) + ": the SAUCE date is not CCYYMMDD; it is not kept");
    }
    s.dataType = r[94];
    s.fileType = r[95];
    s.tinfo1 = u16(96);
    s.tinfo2 = u16(98);
    readFlags(r[105], s.at + 105, s.info, warnings);
    std::string font;
    // The font name may fill all 22 bytes and then has no NUL, so the end of the record bounds it
    // too. An empty name leaves the default of Info in place.
    for (int k = 106; k < 128 && r[k] != 0; ++k) font += static_cast<char>(r[k]);
    while (!font.empty() && font.back() == ' ') font.pop_back();
    font.erase(0, font.find_first_not_of(' ') == std::string::npos ? font.size() : font.find_first_not_of(' '));
    bool printable = std::all_of(font.begin(), font.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable)
        warnings.push_back("offset " + std::to_string(s.at + 106) + ": the SAUCE font name is not ASCII; it is not kept");
    else if (!font.empty())
        s.info.font = font;
    // Done last, when `s.at` and `s.dataEnd` are set, because the block is found by counting back
    // from the record and may move the picture's end.
    if (r[104] > 0) readComments(d, s, r[104], warnings);
    return s;
}

// --- the drawing being read ------------------------------------------------------------------

// The cells drawn so far, `width` columns wide and as many rows as are reached, at most
// kMostCells. A cell past 80x25 is refused unless the picture is read whole.
class Canvas {
public:
    // `options` is kept by reference, so it must outlive the canvas. The width is fixed from here
    // on; only rows are added.
    Canvas(long width, const ImportOptions& options) : width_(width), options_(options) {}

    void put(long x, long y, std::uint8_t character, std::uint8_t attribute, std::size_t offset) {
        if ((x >= kScreenColumns || y >= kScreenRows) && !options_.whole)
            throw SceneError(offset, "the picture reaches " + rowColumn(x, y) + ", past the 80x25 screen: " + kLargerHint);
        // Must come before the cell is referred to, since growing the vector can move its cells.
        reach(y, x, offset);
        Cell& c = cells_[static_cast<std::size_t>(y * width_ + x)];
        c.character = character == 0 ? ' ' : character;  // code 0 shows blank
        c.attribute = attribute;
        c.written = true;
    }
    // Cells fromX to toX of row y: left out, or blanks in `attribute`.
    void clear(long y, long fromX, long toX) {
        // Rows not reached yet hold no cells and so are left out already; clearing them must not
        // make the picture taller.
        if (y < rows_) std::fill(row(y) + fromX, row(y) + toX + 1, Cell{});
    }
    void fill(long y, long fromX, long toX, std::uint8_t attribute, std::size_t offset) {
        put(fromX, y, ' ', attribute, offset);  // refuses a row past the screen, or makes it
        std::fill(row(y) + fromX, row(y) + toX + 1, Cell{' ', attribute, true});
    }
    long rows() const { return rows_; }

    // The drawing: at least `columns` wide and `rows` high (as far as the picture may be),
    // and as large as what is drawn, after what was erased.
    SceneDrawing finish(long columns, long rows, Info info) const {
        // The drawn size counts written cells only, so rows that were drawn and later erased do
        // not enlarge the picture.
        long drawnColumns = 0, drawnRows = 0;
        for (long r = 0; r < rows_; ++r)
            for (long c = 0; c < width_; ++c)
                if (cells_[static_cast<std::size_t>(r * width_ + c)].written) {
                    drawnColumns = std::max(drawnColumns, c + 1);
                    drawnRows = std::max(drawnRows, r + 1);
                }
        const long mostColumns = options_.whole ? width_ : std::min<long>(width_, kScreenColumns);
        SceneDrawing d;
        // The larger of the asked and the drawn width wins, within 1 and the most allowed. If
        // SAUCE says 40 columns but text reaches column 60, the drawing is 60 wide; an empty
        // picture still has one column.
        d.columns = static_cast<int>(std::clamp(std::max(columns, drawnColumns), 1L, mostColumns));
        // Read whole, the row limit follows from the final width, so columns times rows stays
        // within kMostCells even when SAUCE gives a great height.
        const long mostRows = options_.whole ? kMostCells / d.columns : kScreenRows;
        d.rows = static_cast<int>(std::clamp(std::max(rows, drawnRows), 1L, mostRows));
        d.cells.resize(static_cast<std::size_t>(d.columns) * d.rows);
        // Each row is copied on its own because the canvas may be wider than the drawing. Rows
        // asked for but not reached keep the default cell, which is left out.
        for (long r = 0; r < std::min<long>(d.rows, rows_); ++r)
            std::copy_n(cells_.begin() + r * width_, d.columns, d.cells.begin() + r * d.columns);
        d.info = std::move(info);
        return d;
    }

private:
    std::vector<Cell>::iterator row(long y) { return cells_.begin() + y * width_; }

    void reach(long y, long x, std::size_t offset) {
        if (y < rows_) return;
        // Checked before anything is allocated, since a cursor move can jump thousands of rows in
        // one step. Dividing the limit by the width gives the most whole rows that fit.
        if ((y + 1) > kMostCells / width_)
            throw SceneError(offset, "the picture reaches " + rowColumn(x, y) + ": more than the " + grouped(kMostCells) +
                                         " cells a picture may have");
        rows_ = y + 1;
        // Adding whole rows at the end keeps the cells drawn so far in place, because a cell's
        // index depends only on the fixed width.
        cells_.resize(static_cast<std::size_t>(rows_ * width_));
    }

    long width_;
    const ImportOptions& options_;
    std::vector<Cell> cells_;
    long rows_ = 0;
};

// Warnings that may come once a sequence: one line each, with how often and where first.
class Repeats {
public:
    void add(const std::string& what, std::size_t offset) {
        // For a text seen before, try_emplace leaves the entry alone, so the first offset survives
        // and only the count goes up.
        auto [it, first] = seen_.try_emplace(what, Seen{offset, 0});
        ++it->second.count;
        if (first) order_.push_back(what);
    }
    void report(std::vector<std::string>& warnings) const {
        for (const std::string& what : order_) {
            const Seen& s = seen_.at(what);
            warnings.push_back("offset " + std::to_string(s.first) + ": " + what +
                               (s.count > 1 ? " (" + grouped(s.count) + " times)" : ""));
        }
    }

private:
    struct Seen {
        std::size_t first;
        std::uint64_t count;
    };
    std::map<std::string, Seen> seen_;
    // The map sorts by text; this list keeps the order in which the warnings first came up.
    std::vector<std::string> order_;
};

// The one of the picture's first `count` colours (8 or 16) nearest to an 8-bit R, G, B.
int nearestColour(int r, int g, int b, int count, const std::array<std::uint8_t, 48>& palette) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        // Widens a 6-bit palette value to 8 bits so that both ends of the range match: 63 becomes
        // 252 + 3 = 255, and 42 becomes 168 + 2 = 170.
        auto eight = [&](int k) { return palette[3 * i + k] * 4 + palette[3 * i + k] / 16; };
        long dr = r - eight(0), dg = g - eight(1), db = b - eight(2);
        long distance = dr * dr + dg * dg + db * db;
        // The strict comparison gives a tie to the lower colour number. The distance of -1 marks
        // that nothing has been compared yet.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The R, G, B of a colour of the 256-colour set above the first 16: a 6x6x6 cube and 24 greys.
std::array<int, 3> rgbOf256(long n) {
    // `n` must be 16 to 255; colourOf handles the lower ones itself. The greys run from 8 (232) to
    // 238 (255). In the cube 196 becomes 180, whose base-6 digits 5, 0, 0 give 255, 0, 0.
    if (n >= 232) {
        int v = static_cast<int>(8 + 10 * (n - 232));
        return {v, v, v};
    }
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return {kLevels[n / 36 % 6], kLevels[n / 6 % 6], kLevels[n % 6]};
}

// A width from SAUCE (or the convention) beyond the screen: refused unless read whole.
void checkWidth(long width, std::size_t offset, const ImportOptions& options, const std::string& note = "") {
    // `note` goes in front of the message so that a guessed .bin width is explained in the same
    // line as the refusal.
    if (width > kScreenColumns && !options.whole)
        throw SceneError(offset, note + "the picture is " + std::to_string(width) + " columns wide, past the 80x25 screen: " +
                                     kLargerHint);
}

// --- ANSI ----------------------------------------------------------------------------------

// Reads an ANSI file as DOS's ANSI.SYS and the art scene's viewers show it: text from the top
// left, wrapping at the picture's width, escape sequences that colour and move.
class AnsiReader {
public:
    AnsiReader(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
               std::vector<std::string>& warnings)
        : d_(d), sauce_(sauce), warnings_(warnings), width_(widthOf(sauce)), canvas_(width_, options) {
        // Offset 96 of the record is where the width stands. Without a usable record the width is
        // 80, the check passes and the offset is not used.
        checkWidth(width_, sauce.at + 96, options);
        // The picture stops at the first 1Ah even when more bytes follow. Only the ANSI reader
        // does this: in .bin and XBin cells 1Ah is an ordinary character or attribute.
        end_ = std::min(sauce.dataEnd, d.size());
        for (std::size_t i = 0; i < end_; ++i)
            if (d[i] == kEof) {
                end_ = i;
                break;
            }
    }

    SceneDrawing run() {
        std::size_t i = 0;
        while (i < end_) {
            if (d_[i] != kEsc) {
                text(d_[i], i);
                ++i;
            } else if (!sequence(i)) {
                break;
            }
        }
        repeats_.report(warnings_);
        if (mapped_)
            warnings_.push_back(grouped(mapped_) + (mapped_ == 1 ? " colour" : " colours") +
                                " beyond the 16 (24-bit or 256-colour) mapped to the nearest of 16");
        // A width below 80 from SAUCE does not change where text wraps; it only lowers the width
        // asked of the canvas here, and cells drawn beyond it still widen the drawing.
        long columns = kScreenColumns, rows = 0;
        if (sauce_.present && sauce_.dataType == 1) {
            if (sauce_.tinfo1 > 0) columns = sauce_.tinfo1;
            rows = sauce_.tinfo2;
        }
        return canvas_.finish(columns, rows, sauce_.info);
    }

private:
    static constexpr long kFar = 9999;  // the most a sequence's number says

    // The screen is 80 columns wide whatever SAUCE says; a wider picture wraps at its width.
    static long widthOf(const Sauce& sauce) {
        if (sauce.present && sauce.dataType == 1 && sauce.tinfo1 > kScreenColumns) return sauce.tinfo1;
        return kScreenColumns;
    }

    void newLine() {
        x_ = 0;
        // The row is not limited here. Moving below the last row does no harm by itself, as with
        // line ends closing a file; the canvas refuses only when something is drawn there.
        ++y_;
    }

    void text(std::uint8_t b, std::size_t at) {
        if (b == '\r') x_ = 0;
        else if (b == '\n') newLine();
        else if (b == '\t') {
            x_ = (x_ / 8 + 1) * 8;  // the next tab stop; the one past the right edge is the next row
            if (x_ >= width_) newLine();
        } else {
            canvas_.put(x_, y_, b, attribute(), at);
            // Wrapping right after the last column keeps x_ below width_ at all times, which the
            // cell index relies on. A line end after a full 80-column row therefore leaves an
            // empty row, which is why exportAnsi writes none there.
            if (++x_ >= width_) newLine();
        }
    }

    std::uint8_t attribute() const {
        // Bold joins the foreground before the swap. Bold red on blue is foreground 12 and
        // background 1; reversed, it becomes foreground 1 and background 12, whose low three bits
        // are 4, so the attribute is 41h.
        int fg = foreground_ | (bold_ ? 8 : 0), bg = background_ & 7;
        if (reverse_) std::swap(fg, bg);
        // Bit 7 serves both blink and a bright background; which of them it means is told by
        // iceColours in the drawing's Info.
        const bool high = blink_ || background_ >= 8;
        return static_cast<std::uint8_t>((fg & 0x0F) | (bg & 7) << 4 | (high ? 0x80 : 0));
    }

    // Erased cells: left out on a black background, else blanks of the current colours. The
    // cells a file may erase are bounded, so that no file of erasures keeps the reader busy.
    void erase(long fromX, long fromY, long toX, long toY, std::size_t at) {
        static constexpr std::uint64_t kMostErased = 64 * static_cast<std::uint64_t>(kMostCells);
        for (long row = fromY; row <= toY; ++row) {
            // The span runs in reading order, not as a rectangle. On 80 columns, from column 70 of
            // row 2 to column 5 of row 4 it covers 70 to 79, then the whole of row 3, then 0 to 5.
            const long from = row == fromY ? fromX : 0, to = row == toY ? toX : width_ - 1;
            if (to < from) continue;
            // Counted before the cells are touched and also for rows the canvas does not have, so
            // the bound limits the work asked for, not only the cells changed.
            erased_ += static_cast<std::uint64_t>(to - from + 1);
            if (erased_ > kMostErased)
                throw SceneError(at, "the file erases more than " + grouped(kMostErased) +
                                         " cells, far more than any picture does");
            if (background_ == 0 && !reverse_) canvas_.clear(row, from, to);
            else canvas_.fill(row, from, to, attribute(), at);
        }
    }
    // An erase to the end of the screen reaches row 24 at least, and further down in a picture
    // read whole that has already grown past it.
    long lastScreenRow() const { return std::max<long>(canvas_.rows(), kScreenRows) - 1; }

    bool sequence(std::size_t& i);
    void command(std::uint8_t final, const std::vector<long>& params, std::size_t at);
    void sgr(const std::vector<long>& params);
    int colourOf(const std::vector<long>& params, std::size_t& k, bool background);

    std::span<const std::uint8_t> d_;
    const Sauce& sauce_;
    std::vector<std::string>& warnings_;
    long width_;
    Canvas canvas_;
    std::size_t end_ = 0;
    long x_ = 0, y_ = 0, savedX_ = 0, savedY_ = 0;
    int foreground_ = 7, background_ = 0;  // 0-15: the card's colour numbers
    bool bold_ = false, blink_ = false, reverse_ = false;
    Repeats repeats_;
    std::uint64_t mapped_ = 0;  // colours beyond the 16 given the nearest of them
    std::uint64_t erased_ = 0;  // cells erased so far
};

// The sequence at `i`, which moves past it; false when the file ends inside it.
bool AnsiReader::sequence(std::size_t& i) {
    const std::size_t start = i;
    if (i + 1 >= end_) {
        warnings_.push_back("offset " + std::to_string(start) + ": the file ends inside an escape sequence; it is ignored");
        return false;
    }
    if (d_[i + 1] != '[') {  // ESC and one character: nothing DOS art needs
        i += 2;
        return true;
    }
    i += 2;
    std::vector<long> params;
    // -1 stands for a number left out, so that command can tell it from a written 0: ESC[;5H gives
    // -1 and 5, and the row takes its default.
    long current = -1;
    bool privateMode = false;
    while (i < end_ && (d_[i] < 0x40 || d_[i] > 0x7E)) {
        const std::uint8_t p = d_[i++];
        // Capping after each digit keeps a long string of digits from overflowing.
        if (p >= '0' && p <= '9') current = std::min((current < 0 ? 0 : current) * 10 + (p - '0'), kFar);
        else if (p == ';') {
            // Parameters past the sixteenth are dropped, so a long sequence cannot make the list
            // grow without end.
            if (params.size() < 16) params.push_back(current);
            current = -1;
        } else if (p == '?' || p == '=' || p == '>' || p == '<') privateMode = true;
        else if (p < 0x20) break;  // a control inside the sequence ends it
    }
    if (i >= end_) {
        warnings_.push_back("offset " + std::to_string(start) + ": the file ends inside an escape sequence; it is ignored");
        return false;
    }
    if (d_[i] < 0x40 || d_[i] > 0x7E) {  // broken off by a control character, which is then read as text
        repeats_.add("an escape sequence broken off; it is ignored", start);
        return true;
    }
    // The last number has no semicolon after it and is added here. ESC[m thus arrives as a single
    // -1, which sgr reads as 0, a reset.
    if (params.size() < 16) params.push_back(current);
    const std::uint8_t final = d_[i++];
    if (!privateMode) command(final, params, start);  // ESC[?7h and the like: terminal modes
    return true;
}

void AnsiReader::command(std::uint8_t final, const std::vector<long>& params, std::size_t at) {
    // `n` falls back when a parameter is missing or left out; `count` also turns a written 0 into
    // 1, so each cursor move goes at least one step where there is room.
    auto n = [&](std::size_t k, long otherwise) { return k < params.size() && params[k] >= 0 ? params[k] : otherwise; };
    auto count = [&](std::size_t k) { return std::max(n(k, 1), 1L); };
    switch (final) {
        case 'A': y_ = std::max(y_ - count(0), 0L); break;
        case 'B': y_ += count(0); break;
        // Moves to the right stop at the last column and do not wrap; only text and tabs go on to
        // the next row.
        case 'C': x_ = std::min(x_ + count(0), width_ - 1); break;
        case 'D': x_ = std::max(x_ - count(0), 0L); break;
        case 'H':
        case 'f':
            // Positions in the file count from 1 and a 0 is taken as 1: ESC[5;10H puts the cursor
            // at y 4, x 9. The column is held inside the width, the row is not.
            y_ = std::max(n(0, 1), 1L) - 1;
            x_ = std::min(std::max(n(1, 1), 1L) - 1, width_ - 1);
            break;
        case 's': savedX_ = x_; savedY_ = y_; break;
        case 'u': x_ = savedX_; y_ = savedY_; break;
        case 'J':
            if (n(0, 0) == 0) erase(x_, y_, width_ - 1, lastScreenRow(), at);
            else if (n(0, 0) == 1) erase(0, 0, x_, y_, at);
            else if (n(0, 0) == 2) {
                erase(0, 0, width_ - 1, lastScreenRow(), at);
                x_ = y_ = 0;  // as DOS's ANSI.SYS does
            }
            break;
        case 'K':
            if (n(0, 0) == 0) erase(x_, y_, width_ - 1, y_, at);
            else if (n(0, 0) == 1) erase(0, y_, x_, y_, at);
            else if (n(0, 0) == 2) erase(0, y_, width_ - 1, y_, at);
            break;
        case 'm': sgr(params); break;
        case 't':  // a 24-bit colour as PabloDraw writes it: 0 (background) or 1 (foreground), R, G, B
            if (params.size() == 4 && (params[0] == 0 || params[0] == 1)) {
                // Rewritten as the SGR form 38;2;R;G;B or 48;2;R;G;B, so both spellings go through
                // the same colour mapping and the same count.
                std::vector<long> rgb = {params[0] == 1 ? 38 : 48, 2, params[1], params[2], params[3]};
                sgr(rgb);
                break;
            }
            [[fallthrough]];
        default:
            repeats_.add("escape sequence ending in " + text::hexByte(final) + " is not one DOS art uses; it is ignored", at);
    }
}

// The colour of an extended SGR colour at `k` (38 or 48, then 5;N or 2;R;G;B), which moves
// past it; -1 when it is incomplete.
int AnsiReader::colourOf(const std::vector<long>& params, std::size_t& k, bool background) {
    // Values missing at the end of the sequence read as 0, and those above 255 are held at 255.
    auto at = [&](std::size_t j) { return j < params.size() && params[j] >= 0 ? std::min(params[j], 255L) : 0L; };
    // Without iCE colours, bit 7 of the attribute means blink, so a background can only be one of
    // the eight dark colours.
    const int count = background && !sauce_.info.iceColours ? 8 : 16;
    if (k + 1 < params.size() && params[k + 1] == 5) {
        const long n = at(k + 2);
        // `k` is left on the last value used, because the loop in sgr adds one more.
        k += 2;
        // The first 16 need no search, only the change of bit order: 38;5;9 has low bits 1, which
        // map to 4, and with the bright bit gives 12. As a background without iCE colours the same
        // number gives 4. These do not count as mapped.
        if (n < 16) return kAnsiColour[n & 7] | (n >= 8 && count == 16 ? 8 : 0);
        ++mapped_;
        auto rgb = rgbOf256(n);
        return nearestColour(rgb[0], rgb[1], rgb[2], count, defaultPalette());
    }
    if (k + 1 < params.size() && params[k + 1] == 2) {
        const long r = at(k + 2), g = at(k + 3), b = at(k + 4);
        k += 4;
        ++mapped_;
        return nearestColour(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), count, defaultPalette());
    }
    k = params.size();  // an unknown form: its values cannot be told from what follows
    return -1;
}

void AnsiReader::sgr(const std::vector<long>& params) {
    for (std::size_t k = 0; k < params.size(); ++k) {
        long v = params[k] < 0 ? 0 : params[k];
        // Bold, blink and reverse are kept apart from the colours and combined only in
        // attribute(), so 1;31 and 31;1 give the same result.
        if (v == 0) { foreground_ = 7; background_ = 0; bold_ = blink_ = reverse_ = false; }
        else if (v == 1) bold_ = true;
        else if (v == 5 || v == 6) blink_ = true;
        else if (v == 7) reverse_ = true;
        else if (v == 21 || v == 22) bold_ = false;
        else if (v == 25) blink_ = false;
        else if (v == 27) reverse_ = false;
        else if (v >= 30 && v <= 37) foreground_ = kAnsiColour[v - 30];
        else if (v == 39) foreground_ = 7;
        else if (v >= 40 && v <= 47) background_ = kAnsiColour[v - 40];
        else if (v == 49) background_ = 0;
        else if (v == 38 || v == 48) {
            int colour = colourOf(params, k, v == 48);
            // -1 leaves the colour as it was; colourOf has then moved `k` to the end, so the rest
            // of this sequence is passed over.
            if (colour >= 0) (v == 38 ? foreground_ : background_) = colour;
        }
    }
}

// --- .bin and XBin cells ---------------------------------------------------------------------

// Character 0 on attribute 0 is a cell left out.
void putCell(Canvas& canvas, long x, long y, std::uint8_t character, std::uint8_t attribute, std::size_t offset) {
    // A cell skipped here does not make the canvas grow either, so the importers pass the size
    // they know to finish. A zero character on any other attribute is drawn as a blank in that
    // colour.
    if (character != 0 || attribute != 0) canvas.put(x, y, character, attribute, offset);
}

SceneDrawing importBin(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
                       std::vector<std::string>& warnings) {
    // The width: as given, else as SAUCE gives it, else the convention's 160 columns, which
    // the messages name, since a wrong width garbles the picture.
    long width = 160;
    std::size_t widthAt = 0;
    std::string note;
    if (options.binWidth > 0) {
        width = options.binWidth;
    } else if (sauce.present && sauce.dataType == 5 && sauce.fileType > 0) {
        // SAUCE keeps half the width in the file type byte, so 40 means 80 columns and odd widths
        // cannot be given.
        width = sauce.fileType * 2L;
        widthAt = sauce.at + 95;
    } else {
        note = "read as 160 columns (no SAUCE record gives the width; --width N gives it): ";
    }
    std::size_t end = std::min(sauce.dataEnd, d.size());
    if (end % 2 == 1) {
        // A cell takes two bytes, so the end marker written before a SAUCE record makes the count
        // odd. That byte is dropped silently; any other odd byte is worth a warning.
        if (d[end - 1] != kEof)
            warnings.push_back("offset " + std::to_string(end - 1) + ": half a cell at the end of the file; it is ignored");
        --end;
    }
    if (end == 0) throw SceneError(0, "the file holds no cells");
    const long cells = static_cast<long>(end / 2);
    // Up to 80 cells fit in the first screen row whatever the width is, so a short file is not
    // refused for the assumed 160 columns.
    if (cells > kScreenColumns) checkWidth(width, widthAt, options, note);
    // Rounded up, so a last row that is only partly filled counts: 2001 cells at 80 columns make
    // 26 rows.
    const long rows = (cells + width - 1) / width;
    if (rows > kScreenRows && !options.whole)
        throw SceneError(2 * kScreenRows * width, note + "the picture has " + std::to_string(rows) + " rows, past the 80x25 screen: " +
                                                      kLargerHint);
    // Read whole, the assumed width does not stop the import, so it is reported as a warning
    // instead, without the colon and space that end the note.
    if (options.whole && cells > kScreenColumns && !note.empty()) warnings.push_back(note.substr(0, note.size() - 2));
    Canvas canvas(width, options);
    for (long i = 0; i < cells; ++i) putCell(canvas, i % width, i / width, d[2 * i], d[2 * i + 1], 2 * i);
    // A file shorter than one row gives a drawing as wide as its cells: 60 cells at the assumed
    // 160 columns become 60 by 1.
    return canvas.finish(std::min(width, cells), rows, sauce.info);
}

// The palette and font of an XBin file, after its header; `p` moves past them.
void readXbinExtras(std::span<const std::uint8_t> d, std::size_t end, std::size_t& p, Info& info,
                    std::vector<std::string>& warnings) {
    const std::uint8_t flags = d[10];
    const int fontHeight = d[9];
    const bool hasPalette = flags & 1, hasFont = flags & 2, twoFonts = flags & 16;
    if (hasPalette) {
        // `p` does not pass `end`, so the unsigned subtraction cannot wrap. The same holds for the
        // font check below.
        if (end - p < 48) throw SceneError(end, "the file ends inside the XBin palette (48 bytes from offset 11)");
        std::array<std::uint8_t, 48> palette{};
        for (int k = 0; k < 48; ++k) {
            if (d[p + k] > 63)
                warnings.push_back("offset " + std::to_string(p + k) + ": palette value over 63; its low 6 bits are kept");
            palette[k] = d[p + k] & 0x3F;
        }
        // A palette equal to the default is not stored, so exporting to a format without palettes
        // does not warn of a loss that changes nothing.
        if (palette != defaultPalette()) info.palette = palette;
        p += 48;
    }
    if (hasFont) {
        if (fontHeight < 1 || fontHeight > 32)
            throw SceneError(9, "the XBin font is " + std::to_string(fontHeight) + " rows high: 1 to 32 are possible");
        // One byte for each row of each glyph: 16 rows and 256 glyphs take 4096 bytes, two fonts
        // 8192.
        const std::size_t bytes = static_cast<std::size_t>(fontHeight) * (twoFonts ? 512 : 256);
        if (end - p < bytes)
            throw SceneError(end, "the file ends inside the XBin font (" + std::to_string(bytes) + " bytes from offset " +
                                      std::to_string(p) + ")");
        if (fontHeight != 16) {
            warnings.push_back("offset 9: the file's font is " + std::to_string(fontHeight) +
                               " rows high; the card's glyphs are 16, so it is not kept");
        } else {
            for (int code = 0; code < 256; ++code) {
                std::array<std::uint8_t, 16> g{};
                std::copy_n(&d[p + code * 16], 16, g.begin());
                // Only glyphs that differ from the card's are kept, so a file carrying the plain
                // ROM font comes in with none redefined.
                if (!emu::isRomGlyph(static_cast<std::uint8_t>(code), g)) info.glyphs[code] = g;
            }
            if (twoFonts) warnings.push_back("offset 10: the file's second 256 glyphs are not kept");
        }
        // The font is stepped over even when it is not kept, since the cells start after it.
        p += bytes;
    }
    if (twoFonts) warnings.push_back("offset 10: attribute bit 3 selects the second font in this file; it is read as bright");
}

// The cells of an XBin file, plain or in runs; a run past the last cell is cut there, as
// the art scene's viewers do, with a warning.
void readXbinCells(std::span<const std::uint8_t> d, std::size_t end, std::size_t p, long width, long height,
                   bool compressed, Canvas& canvas, std::vector<std::string>& warnings) {
    const std::uint64_t total = static_cast<std::uint64_t>(width) * height;
    std::uint64_t cell = 0, past = 0;
    std::size_t pastAt = 0;
    auto put = [&](std::uint8_t character, std::uint8_t attribute, std::size_t at) {
        // Cells past the end are counted but not drawn; `pastAt` keeps the offset of the first of
        // them for the warning.
        if (cell >= total) {
            if (!past++) pastAt = at;
            return;
        }
        putCell(canvas, static_cast<long>(cell % width), static_cast<long>(cell / width), character, attribute, at);
        ++cell;
    };
    // A lambda, so that the message is built with the value `cell` has when the error is thrown.
    auto cutShort = [&] {
        return SceneError(end, "the file ends at cell " + std::to_string(cell) + " of the " + std::to_string(total) +
                                   " the XBin header gives");
    };
    while (cell < total) {
        if (!compressed) {
            if (end - p < 2) throw cutShort();
            put(d[p], d[p + 1], p);
            p += 2;
            continue;
        }
        if (p >= end) throw cutShort();
        const std::size_t at = p;
        // The top two bits give the kind: 0 plain cells, 1 one character with many attributes, 2
        // one attribute with many characters, 3 one cell repeated. The low six hold the length
        // less one, so C4h is a cell repeated 5 times.
        const int kind = d[p] >> 6, n = (d[p] & 0x3F) + 1;
        ++p;
        // Bytes after the lead byte: for a run of 10 they are 20 for plain cells, 11 when one half
        // is shared and 2 for a repeated cell.
        const std::size_t need = kind == 0 ? 2u * n : kind == 3 ? 2u : 1u + n;
        const std::size_t have = std::min(need, end - p);
        // The run's cells the file holds: all of them, or those before it ends.
        const std::size_t held = have == need ? n : kind == 0 ? have / 2 : kind == 3 ? 0 : have > 0 ? have - 1 : 0;
        for (std::size_t k = 0; k < held; ++k) {
            switch (kind) {
                case 0: put(d[p + 2 * k], d[p + 2 * k + 1], at); break;
                case 1: put(d[p], d[p + 1 + k], at); break;
                case 2: put(d[p + 1 + k], d[p], at); break;
                default: put(d[p], d[p + 1], at); break;
            }
        }
        // Thrown after the cells at hand are put, so the message names the cell at which the data
        // really stops.
        if (have < need) throw cutShort();
        p += need;
    }
    if (past)
        warnings.push_back("offset " + std::to_string(pastAt) + ": a run goes " + std::to_string(past) +
                           " cells past the picture's last cell; they are ignored");
}

SceneDrawing importXbin(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
                        std::vector<std::string>& warnings) {
    if (d.size() < 5 || std::memcmp(d.data(), "XBIN\x1A", 5) != 0)
        throw SceneError(0, "not an XBin file: it does not start with \"XBIN\" and 1Ah");
    // A SAUCE record or comment block may start inside the header: the picture's bytes end there.
    const std::size_t end = std::min(sauce.dataEnd, d.size());
    // Ensures that the header bytes up to offset 10 can be read below.
    if (end < 11) throw SceneError(end, "the file ends inside the XBin header (11 bytes)");
    const long width = d[5] | d[6] << 8, height = d[7] | d[8] << 8;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0) throw SceneError(5, "the XBin picture is " + size + ": no cells");
    if ((width > kScreenColumns || height > kScreenRows) && !options.whole)
        throw SceneError(5, "the picture is " + size + ", past the 80x25 screen: " + kLargerHint);
    // Applies to pictures read whole as well, and comes before the canvas is made, since the two
    // header fields alone could ask for billions of cells.
    if (width * height > kMostCells)
        throw SceneError(5, "the XBin picture is " + size + ": more than the " + grouped(kMostCells) +
                                " cells a picture may have");
    std::size_t p = 11;
    Info info = sauce.info;
    // The XBin header has its own bit for bright backgrounds, which replaces what SAUCE says.
    info.iceColours = d[10] & 8;
    readXbinExtras(d, end, p, info, warnings);
    Canvas canvas(width, options);
    readXbinCells(d, end, p, width, height, d[10] & 4, canvas, warnings);
    // The header's size is passed on, so left-out cells at the right and bottom edges do not
    // shrink the picture.
    return canvas.finish(width, height, std::move(info));
}


// --- writing ---------------------------------------------------------------------------------

// Code page 437 bytes of UTF-8 text that the art parser has checked.
std::string cp437Of(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the value bits of the lead byte: 5, 4 or 3 of them for 2, 3 or 4 bytes.
        // C3h A9h gives 3 and 29h, together E9h. A character that code page 437 lacks becomes a
        // question mark.
        char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        auto code = text::unicodeToCp437(cp);
        out += static_cast<char>(code ? *code : '?');
    }
    return out;
}

void putField(std::vector<std::uint8_t>& out, const std::string& value, std::size_t width, char pad) {
    // Cutting and padding to the exact width keeps all later fields at their fixed offsets. The
    // width counts bytes, so UTF-8 text has to go through cp437Of first.
    std::string v = value.substr(0, width);
    v.resize(width, pad);
    out.insert(out.end(), v.begin(), v.end());
}

// The end-of-file marker, the comment block (the notes) and the SAUCE record.
void appendSauce(std::vector<std::uint8_t>& out, const Info& info, int dataType, int fileType, int tinfo1,
                 int tinfo2, bool withFlags) {
    // Taken before the end marker is added, so the size stored in the record covers the picture's
    // bytes alone.
    const std::size_t dataSize = out.size();
    out.push_back(kEof);
    // The record holds the number of lines in a single byte.
    if (info.notes.size() > 255)
        throw ExportError("the picture has " + std::to_string(info.notes.size()) + " note lines: SAUCE holds 255");
    if (!info.notes.empty()) {
        putField(out, "COMNT", 5, ' ');
        for (const std::string& note : info.notes) {
            std::string line = cp437Of(note);
            if (line.size() > kCommentLine)
                throw ExportError("the note " + text::quoted(note, 64) + " is longer than a SAUCE comment line (64 characters): wrap it");
            putField(out, line, kCommentLine, ' ');
        }
    }
    putField(out, "SAUCE00", 7, ' ');
    putField(out, cp437Of(info.title), 35, ' ');
    putField(out, cp437Of(info.author), 20, ' ');
    putField(out, cp437Of(info.group), 20, ' ');
    putField(out, info.date, 8, ' ');
    // Four bytes, lowest first: a size of 4000 is written as A0h 0Fh 00h 00h.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(dataSize >> (8 * k)));
    out.push_back(static_cast<std::uint8_t>(dataType));
    out.push_back(static_cast<std::uint8_t>(fileType));
    for (int v : {tinfo1, tinfo2, 0, 0}) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    out.push_back(static_cast<std::uint8_t>(info.notes.size()));
    std::uint8_t flags = 0;
    if (withFlags) {
        // The reverse of readFlags: 8 dots give 1, 9 give 2, and no preference gives 0.
        const int spacing = info.dots == 8 ? 1 : info.dots == 9 ? 2 : 0;
        flags = static_cast<std::uint8_t>((info.iceColours ? 1 : 0) | spacing << 1 | (info.aspect & 3) << 3);
    }
    out.push_back(flags);
    // Padded with NULs rather than spaces; these 22 bytes bring the record to its 128.
    putField(out, withFlags ? info.font : std::string(), 22, '\0');
}


const Cell& cellAt(const SceneDrawing& s, int r, int c) { return s.cells[static_cast<std::size_t>(r) * s.columns + c]; }

std::vector<std::uint8_t> exportAnsi(const SceneDrawing& s) {
    std::vector<std::uint8_t> out;
    auto text = [&](const std::string& t) { out.insert(out.end(), t.begin(), t.end()); };
    // Rows after the last written cell are not spelled out as empty lines; the height in the SAUCE
    // record still tells of them. A drawing with no written cell gives the record alone.
    int lastRow = -1;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c)
            if (cellAt(s, r, c).written) lastRow = r;
    // The colours a reader starts with, grey on black, as AnsiReader does. The attribute last sent
    // is tracked so that a sequence goes out only when it changes.
    std::uint8_t current = 0x07;
    for (int r = 0; r <= lastRow; ++r) {
        int end = s.columns;
        while (end > 0 && !cellAt(s, r, end - 1).written) --end;
        for (int c = 0; c < end; ++c) {
            const Cell& cell = cellAt(s, r, c);
            auto at = [&] { return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1); };
            // Gaps at the end of a row were trimmed above, so only a gap inside a row gets here.
            // Writing a space for it would turn it into a drawn cell.
            if (!cell.written) throw ExportError(at() + ": a left-out cell before a written one has no form in ANSI");
            const std::uint8_t ch = cell.character;
            if (ch == '\t' || ch == '\n' || ch == '\r' || ch == kEof || ch == kEsc)
                throw ExportError(at() + ": character " + text::hexByte(ch) + " is a control in ANSI files: export as .bin or .xb");
            const std::uint8_t a = cell.attribute;
            if (a != current) {
                const bool bold = a & 0x08, blink = a & 0x80;
                std::string sgr;
                auto add = [&](int v) { sgr += (sgr.empty() ? "" : ";") + std::to_string(v); };
                // Bold and blink are switched off by a reset, which also loses the colours, so
                // those that differ from grey on black are sent again. Going from 0Ch to 04h
                // writes 0;31.
                if ((!bold && (current & 0x08)) || (!blink && (current & 0x80))) {
                    add(0);
                    if (bold) add(1);
                    if (blink) add(5);
                    if ((a & 7) != 7) add(30 + kAnsiColour[a & 7]);
                    if ((a >> 4 & 7) != 0) add(40 + kAnsiColour[a >> 4 & 7]);
                } else {
                    // Nothing has to be switched off here, so only the differences are sent: from
                    // 07h to 1Fh writes 1;44. As the attributes differ, at least one number is
                    // added; an empty list would mean a reset.
                    if (bold && !(current & 0x08)) add(1);
                    if (blink && !(current & 0x80)) add(5);
                    if ((a & 7) != (current & 7)) add(30 + kAnsiColour[a & 7]);
                    if ((a >> 4 & 7) != (current >> 4 & 7)) add(40 + kAnsiColour[a >> 4 & 7]);
                }
                text("\x1b[" + sgr + "m");
                current = a;
            }
            out.push_back(ch);
        }
        // A row that reaches column 80 wraps by itself. One as wide as a narrower picture
        // wraps in readers that take the width from SAUCE and not in others: the next row
        // is reached by position, the same in both.
        if (r < lastRow && end < kScreenColumns) {
            // Positions count from 1 and `r` from 0, so r + 2 is the next row, and the column left
            // out means the first.
            if (end == s.columns) text("\x1b[" + std::to_string(r + 2) + "H");
            else text("\r\n");
        }
    }
    if (current != 0x07) text("\x1b[0m");
    appendSauce(out, s.info, 1, 1, s.columns, s.rows, true);
    return out;
}

std::vector<std::uint8_t> exportBin(const SceneDrawing& s) {
    std::vector<std::uint8_t> out;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < kScreenColumns; ++c) {
            if (c < s.columns && cellAt(s, r, c).written) {
                out.push_back(cellAt(s, r, c).character);
                out.push_back(cellAt(s, r, c).attribute);
            } else {
                out.push_back(0);
                out.push_back(0);
            }
        }
    appendSauce(out, s.info, 5, kScreenColumns / 2, 0, 0, true);
    return out;
}

// One row of cells (character, attribute pairs) in XBin's run-length form.
void compressRow(std::vector<std::uint8_t>& out, const std::uint8_t* row, int width) {
    auto ch = [&](int i) { return row[2 * i]; };
    auto at = [&](int i) { return row[2 * i + 1]; };
    auto same = [&](int i, int j) { return ch(i) == ch(j) && at(i) == at(j); };
    int i = 0;
    while (i < width) {
        int n = 1;
        while (i + n < width && n < 64 && same(i, i + n)) ++n;
        // Two like cells already pay off: three bytes instead of four. A run holds at most 64
        // cells, since its length less one has six bits.
        if (n >= 2) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 | (n - 1)), ch(i), at(i)});
            i += n;
            continue;
        }
        int nc = 1, na = 1;
        while (i + nc < width && nc < 64 && ch(i + nc) == ch(i)) ++nc;
        while (i + na < width && na < 64 && at(i + na) == at(i)) ++na;
        // Sharing one value pays only from three cells on: two take 4 bytes either way, three take
        // 5 instead of 6. When both kinds of run are possible the longer is taken, and the
        // character run on a tie.
        if (nc >= 3 && nc >= na) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x40 | (nc - 1)), ch(i)});
            for (int k = 0; k < nc; ++k) out.push_back(at(i + k));
            i += nc;
        } else if (na >= 3) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | (na - 1)), at(i)});
            for (int k = 0; k < na; ++k) out.push_back(ch(i + k));
            i += na;
        } else {
            // Plain cells up to where a run of two like cells starts.
            int m = 1;
            while (i + m < width && m < 64 && !(i + m + 1 < width && same(i + m, i + m + 1))) ++m;
            out.push_back(static_cast<std::uint8_t>(m - 1));
            out.insert(out.end(), row + 2 * i, row + 2 * (i + m));
            i += m;
        }
    }
}

std::vector<std::uint8_t> xbinBytes(int width, int height, const std::vector<std::uint8_t>& cells,
                                    const std::array<std::uint8_t, 48>& palette, std::span<const std::uint8_t> font,
                                    bool iceColours) {
    std::vector<std::uint8_t> out = {'X', 'B', 'I', 'N', kEof};
    // Width and height go low byte first, then the font height of 16. The flag bits announce a
    // palette (1), a font (2), compressed cells (4) and bright backgrounds (8), so palette and
    // font must follow in this order. `font` has to hold 4096 bytes to match.
    out.insert(out.end(), {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 16,
                           static_cast<std::uint8_t>(1 | 2 | 4 | (iceColours ? 8 : 0))});
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), font.begin(), font.end());
    // Each row is compressed by itself, so no run crosses from one row into the next.
    for (int r = 0; r < height; ++r) compressRow(out, &cells[static_cast<std::size_t>(r) * width * 2], width);
    return out;
}

std::vector<std::uint8_t> exportXbin(const SceneDrawing& s) {
    std::vector<std::uint8_t> cells;
    for (const Cell& c : s.cells) {
        cells.push_back(c.written ? c.character : 0);
        cells.push_back(c.written ? c.attribute : 0);
    }
    std::array<std::uint8_t, 4096> font;
    std::copy(emu::romFont8x16().begin(), emu::romFont8x16().end(), font.begin());
    // The drawing stores only the glyphs that differ, while the file needs all 256; the changed
    // ones are laid over the ROM font, 16 bytes for each code.
    for (const auto& [code, rows] : s.info.glyphs) std::copy(rows.begin(), rows.end(), font.begin() + code * 16);
    std::vector<std::uint8_t> out =
        xbinBytes(s.columns, s.rows, cells, s.info.palette.value_or(defaultPalette()), font, s.info.iceColours);
    appendSauce(out, s.info, 6, 0, 0, 0, true);
    return out;
}

}  // namespace

SceneError::SceneError(std::size_t at, const std::string& what)
    : std::runtime_error("offset " + std::to_string(at) + ": " + what), offset(at) {}

std::optional<SceneFormat> sceneFormatOf(const std::filesystem::path& file) {
    // Only the extension decides, in upper or lower case; the file is not opened. An unknown
    // extension gives nothing.
    std::string ext = text::lowerAscii(file.extension().string());
    if (ext == ".ans" || ext == ".asc" || ext == ".nfo" || ext == ".diz") return SceneFormat::Ansi;
    if (ext == ".bin") return SceneFormat::Bin;
    if (ext == ".xb") return SceneFormat::XBin;
    return std::nullopt;
}

const std::array<std::uint8_t, 48>& defaultPalette() {
    // Each colour is three 6-bit values, the scale XBin palettes use, so readXbinExtras can
    // compare the two directly.
    static const std::array<std::uint8_t, 48> palette = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A, 0x2A, 0x00, 0x00, 0x2A,
        0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A, 0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F,
        0x15, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F};
    return palette;
}

SceneDrawing importScene(std::span<const std::uint8_t> bytes, SceneFormat format, const ImportOptions& options,
                         std::vector<std::string>& warnings) {
    if (bytes.empty()) throw SceneError(0, "the file is empty");
    // `sauce` must stay alive until the reader is done, as AnsiReader keeps a reference to it.
    Sauce sauce = readSauce(bytes, warnings);
    switch (format) {
        case SceneFormat::Ansi: return AnsiReader(bytes, sauce, options, warnings).run();
        case SceneFormat::Bin: return importBin(bytes, sauce, options, warnings);
        case SceneFormat::XBin: return importXbin(bytes, sauce, options, warnings);
    }
    throw SceneError(0, "unknown format");
}

SceneDrawing screenOf(const SceneDrawing& drawing, int row, int column) {
    SceneDrawing out;
    // Near the right or bottom edge the part is smaller than a screen: from column 60 of a drawing
    // 100 wide it has 40 columns.
    out.columns = std::clamp(drawing.columns - column, 0, kScreenColumns);
    out.rows = std::clamp(drawing.rows - row, 0, kScreenRows);
    out.cells.resize(static_cast<std::size_t>(out.columns) * out.rows);
    for (int r = 0; r < out.rows; ++r)
        std::copy_n(drawing.cells.begin() + static_cast<std::size_t>(row + r) * drawing.columns + column, out.columns,
                    out.cells.begin() + static_cast<std::size_t>(r) * out.columns);
    out.info = drawing.info;
    return out;
}

std::vector<std::uint8_t> exportScene(const SceneDrawing& source, SceneFormat format,
                                      std::vector<std::string>& warnings) {
    if (format == SceneFormat::XBin) return exportXbin(source);
    // What only XBin carries.
    std::vector<std::string> lost;
    if (source.info.palette) lost.push_back("the palette");
    // At most two things can be lost, the palette and the glyphs, so joining the first and the
    // last with "and" names them all.
    if (const std::size_t n = source.info.glyphs.size())
        lost.push_back(std::to_string(n) + (n == 1 ? " redefined glyph" : " redefined glyphs"));
    if (!lost.empty())
        warnings.push_back(std::string(format == SceneFormat::Ansi ? "an ANSI" : "a .bin") + " file cannot carry " +
                           lost.front() + (lost.size() > 1 ? " and " + lost.back() : "") +
                           ": they are left out (an XBin file keeps them)");
    return format == SceneFormat::Ansi ? exportAnsi(source) : exportBin(source);
}

std::vector<std::uint8_t> screenXbin(std::span<const std::uint8_t, 4000> screen,
                                     const std::array<std::uint8_t, 48>& palette,
                                     std::span<const std::uint8_t, 4096> font, bool iceColours) {
    // The 4000 bytes are 25 rows of 80 character and attribute pairs, the layout compressRow
    // reads, so they are copied unchanged and a zero pair stays a zero pair.
    std::vector<std::uint8_t> cells(screen.begin(), screen.end());
    std::vector<std::uint8_t> out = xbinBytes(kScreenColumns, kScreenRows, cells, palette, font, iceColours);
    // The record carries no title, author or notes, only the defaults of Info and the meaning of
    // attribute bit 7.
    Info info;
    info.iceColours = iceColours;
    appendSauce(out, info, 6, 0, 0, 0, true);
    return out;
}

}  // namespace formats
