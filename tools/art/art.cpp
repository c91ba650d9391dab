/*
 * Reads a drawing kept as UTF-8 text into a grid of cells, writes such a grid back as text, and
 * packs it into a byte stream. The parser takes header lines up to the first "---" line, files the
 * rest under their layers, and checks kind, size and required layers before it fills the cells. It
 * reads text, fg, bg and fields in that order, as bg and fields lean on what fg has set. Faults of
 * single lines and rows are gathered and thrown as one error. The packer remembers the colours
 * last sent, so equal neighbours cost no colour codes.
 */
#include "tools/art/art.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "files/read_file.h"
#include "text/cp437.h"
#include "text/quote.h"
#include "text/strings.h"

namespace art {
namespace {

// The text is a view into the parser's input, without the line end; the number counts from 1, so
// that 0 can mean "not seen" elsewhere.
struct Line {
    int number;
    std::string_view text;
};

std::string utf8(char32_t cp) { return text::toUtf8(cp); }

// Takes a whole code point, so a character beyond ASCII gives -1 rather than being cut down to a
// byte that might look like a digit.
int hexDigit(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    if (cp >= 'A' && cp <= 'F') return static_cast<int>(cp - 'A' + 10);
    if (cp >= 'a' && cp <= 'f') return static_cast<int>(cp - 'a' + 10);
    return -1;
}

// True for an empty text as well, so callers test the length first.
bool isHexText(std::string_view v) {
    for (char c : v)
        if (hexDigit(static_cast<unsigned char>(c)) < 0) return false;
    return true;
}

// Needs two characters that isHexText has passed: a -1 from hexDigit would spoil the byte. "3F"
// gives 3 << 4 | 15 = 63.
std::uint8_t hexByte(std::string_view v) { return static_cast<std::uint8_t>(hexDigit(v[0]) << 4 | hexDigit(v[1])); }

// Reads one text, once: run() fills the members as it goes and nothing resets them. Rows and
// columns count from 0 inside and from 1 in the messages.
class Parser {
public:
    Parser(std::string_view text, const std::string& sourceName) : text_(text), file_(sourceName) {}

    // The art of the text; every fault found is in the one ArtError thrown, a line each.
    ArtSource run();

private:
    ArtSource read();
    // Runs `step`, keeping its fault, so that reading goes on with the next line or row.
    template <class Step>
    void collect(Step&& step) {
        // Only ArtError is caught; any other exception ends the run. What the step had already
        // stored stays, but run() then throws instead of returning the art.
        try {
            step();
        } catch (const ArtError& e) {
            errors_.push_back(e.what());
        }
    }

    // Inside collect this ends just the one line or row; called from anywhere else it ends read().
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw ArtError(file_ + ":" + std::to_string(line) + ": " + what);
    }
    [[noreturn]] void fail(int line, int column, const std::string& what) const {
        fail(line, "column " + std::to_string(column) + ": " + what);
    }

    std::vector<Line> splitLines() const;
    void headerLine(const Line& line);
    bool infoLine(const Line& line);
    bool drawnLine(const Line& line);
    void paletteLine(int line, const std::vector<std::string_view>& w);
    void glyphLine(int line, const std::vector<std::string_view>& w);
    std::vector<char32_t> decode(const Line& line) const;
    std::vector<Line> rowsOf(int layer, const char* name);
    void readText(ArtSource& out);
    void readTextRow(ArtSource& out, int r, const Line& given);
    void readForeground(ArtSource& out);
    void readForegroundRow(ArtSource& out, int r, const Line& given, bool allWritten, const char* kindName);
    void readBackground(ArtSource& out);
    void readBackgroundRow(ArtSource& out, int r, const Line& given);
    void readFields(ArtSource& out);

    // A view, not a copy: the text must outlive the parser. In loadArt the temporary string lives
    // until parseArt has returned.
    std::string_view text_;
    std::string file_;
    std::optional<ArtKind> kind_;
    std::string name_;
    int kindLine_ = 0;
    int columns_ = 0, rows_ = 0;
    int sizeLine_ = 0;
    int lastLine_ = 0;
    // The layers: text, fg, bg, fields. `start` is the line of the "---" header, 0 when absent.
    struct Layer {
        int start = 0;
        std::vector<Line> lines;
    };
    // Indexed as kLayerNames: 0 text, 1 fg, 2 bg, 3 fields. The readers use these numbers
    // directly, so the two must change together.
    std::array<Layer, 4> layers_;
    ArtInfo info_;
    // In the order title, author, group, font, date, flags, palette; 0 means not given yet. glyph
    // has no slot, as it may come once for each code.
    std::array<int, 7> seen_{};  // lines of the info keywords given once
    // The `field` lines: mark -> value, line.
    std::map<char, std::pair<std::string, int>> fieldMarks_;
    std::vector<ArtDrawn> drawn_;
    std::vector<std::string> errors_;  // the faults found so far, each "FILE:LINE: ..."
};

constexpr std::array<const char*, 4> kLayerNames = {"text", "fg", "bg", "fields"};

// Runs of spaces and tabs separate, and no empty word comes out. The words are views into s, valid
// as long as its characters are.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// KEY or KEY:FORM, as fieldText reads them.
bool validFieldValue(std::string_view v) {
    // With no colon, substr takes the whole text as the key. "number:2" has the key "number" and
    // hands "2" to validFieldForms.
    std::size_t colon = v.find(':');
    std::string_view key = v.substr(0, colon);
    if (key.empty()) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    if (colon == std::string_view::npos) return true;
    return validFieldForms(v.substr(colon + 1));
}

// The dashes must stand alone or be followed by a space: "----" and "---x" are not layer lines,
// nor is a line indented before the dashes.
bool isLayerHeader(std::string_view s) { return s == "---" || s.starts_with("--- "); }

// A text row that would read as a layer line is written with a '\' in front ("\--- by x");
// one that starts with '\'s and "---" gets one more, so every row reads back as it was.
bool escapedDashes(std::string_view s) {
    // n is the count of leading backslashes: 1 for "\--- by x", 0 for plain dashes, npos for an
    // empty row or one of backslashes alone.
    std::size_t n = s.find_first_not_of('\\');
    return n > 0 && n != std::string_view::npos && s.substr(n).starts_with("---");
}

std::vector<Line> Parser::splitLines() const {
    std::vector<Line> lines;
    std::string_view rest = text_;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a byte-order mark some editors add
    int number = 1;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({number++, line});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

void Parser::headerLine(const Line& line) {
    std::string_view s = line.text;
    // Before the kind line a '#' in the first column starts a note, kept for writeArt, which puts
    // back the one space removed here. After the kind line it is a comment and is dropped.
    if (!kind_ && s.starts_with("#")) {
        s.remove_prefix(1);
        if (s.starts_with(" ")) s.remove_prefix(1);
        info_.notes.emplace_back(text::trimEnd(s));
        return;
    }
    // Tried on the uncut line, because a title or font may hold a '#'; the cut below would lose
    // the rest.
    if (infoLine(line) || drawnLine(line)) return;
    if (std::size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
    s = text::trim(s);
    if (s.empty()) return;
    auto w = words(s);
    auto needName = [&](const char* keyword) {
        if (w.size() != 2)
            fail(line.number, std::string("write '") + keyword + " NAME' (one name, letters, digits and '_')");
        for (char c : w[1])
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                fail(line.number, "name '" + text::escapedControls(w[1]) + "' may hold only letters, digits and '_'");
        name_ = std::string(w[1]);
    };
    if (w[0] == "picture" || w[0] == "template" || w[0] == "screen") {
        if (kind_) fail(line.number, "a second kind line (the first is on line " + std::to_string(kindLine_) + "): remove one");
        if (w[0] == "picture") {
            kind_ = ArtKind::Picture;
            needName("picture");
        } else if (w[0] == "template") {
            kind_ = ArtKind::Template;
            needName("template");
        } else {
            kind_ = ArtKind::Screen;
            if (w.size() > 2) fail(line.number, "write 'screen' or 'screen NAME'");
            if (w.size() == 2) needName("screen");
        }
        kindLine_ = line.number;
        return;
    }
    if (w[0] == "field") {
        if (w.size() != 3 || w[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(w[1][0])))
            fail(line.number, "write 'field LETTER VALUE', e.g. 'field n number:2': one letter marks the field's "
                              "cells in the fields layer");
        char mark = w[1][0];
        if (auto it = fieldMarks_.find(mark); it != fieldMarks_.end())
            fail(line.number, "a second 'field " + std::string(1, mark) + "' line (the first is on line " +
                                  std::to_string(it->second.second) + "): use another letter");
        if (!validFieldValue(w[2]))
            fail(line.number, "field value " + text::quoted(w[2]) +
                                  ": write KEY or KEY:FORM, KEY letters, digits and '_', FORM a digit 1-9 or "
                                  "'words', or 'upper', 'lower' or 'spaced' one after another");
        fieldMarks_[mark] = {std::string(w[2]), line.number};
        return;
    }
    if (w[0] == "size") {
        if (sizeLine_) fail(line.number, "a second 'size' line (the first is on line " + std::to_string(sizeLine_) + "): remove one");
        // bad() throws, so the code after a call to it is reached only when the test before it has
        // passed.
        auto bad = [&] { fail(line.number, "write the size as 'size COLUMNSxROWS', e.g. 'size 80x25'"); };
        if (w.size() != 2) bad();
        std::string_view v = w[1];
        std::size_t x = v.find('x');
        if (x == std::string_view::npos) bad();
        auto number = [&](std::string_view digits, int& out) {
            // The whole piece must be used up: "80x25x" leaves "25x" and is refused, as is a
            // number too large for int. A minus sign passes here and is caught by the range test
            // below.
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
            if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) bad();
        };
        number(v.substr(0, x), columns_);
        number(v.substr(x + 1), rows_);
        if (columns_ < 1 || columns_ > 80 || rows_ < 1 || rows_ > 25)
            fail(line.number, "size " + text::escapedControls(v) + " does not fit the 80x25 screen: use 1-80 columns and 1-25 rows");
        // Set only once the size has passed, so a refused size line does not make the next one a
        // "second" line.
        sizeLine_ = line.number;
        return;
    }
    fail(line.number, "unknown line '" + text::escapedControls(s) +
                          "': expected 'picture NAME', 'template NAME', 'screen', 'size COLUMNSxROWS', "
                          "'field LETTER VALUE', 'drawn KEY VALUE', 'title', 'author', 'group', 'date', 'font', 'flags', "
                          "'palette', 'glyph', a '--- text', '--- fg', '--- bg' or '--- fields' layer, "
                          "or a '#' comment");
}

// `drawn name VALUE` or `drawn number VALUE`: what the drawing draws of the issue as art. The
// value is the rest of the line, up to a '#' comment.
bool Parser::drawnLine(const Line& line) {
    std::string_view s = text::trim(line.text);
    if (!s.starts_with("drawn ")) return false;
    // The '#' is cut here, as headerLine has not done it yet: "drawn number 5 # big" leaves the
    // key "number" and the value "5".
    if (std::size_t hash = s.find('#'); hash != std::string_view::npos) s = text::trim(s.substr(0, hash));
    // "drawn #..." leaves only the keyword once the comment is cut.
    std::string_view rest = s.size() > 6 ? text::trim(s.substr(6)) : std::string_view{};
    std::size_t space = rest.find(' ');
    std::string_view key = rest.substr(0, space);
    // The value runs to the end and may hold spaces; only the first space separates it from the
    // key.
    std::string_view value = space == std::string_view::npos ? std::string_view{} : text::trim(rest.substr(space + 1));
    if ((key != "name" && key != "number") || value.empty())
        fail(line.number, "write 'drawn name VALUE' or 'drawn number VALUE': the name or number the drawing "
                          "draws as art, e.g. 'drawn number 5'");
    for (const ArtDrawn& d : drawn_)
        if (d.key == key)
            fail(line.number, "a second 'drawn " + std::string(key) + "' line (the first is on line " +
                                  std::to_string(d.line) + "): remove one");
    drawn_.push_back({std::string(key), std::string(value), line.number});
    return true;
}

// The info lines. title, author, group and font take the rest of the line as it is ('#'
// included); the others end at a '#' comment.
bool Parser::infoLine(const Line& line) {
    std::string_view s = text::trim(line.text);
    std::size_t space = s.find(' ');
    std::string_view keyword = s.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view{} : text::trim(s.substr(space + 1));
    auto once = [&](int& seen) {
        if (seen) fail(line.number, "a second '" + std::string(keyword) + "' line (the first is on line " +
                                        std::to_string(seen) + "): remove one");
        seen = line.number;
    };
    // Named like the namespace, yet text:: in its body still finds the namespace: a name before ::
    // is not looked up among variables.
    auto text = [&](std::string& out, std::size_t limit, int& seen) {
        once(seen);
        std::vector<char32_t> cps = decode(Line{line.number, value});
        // The limit counts characters: an accented letter is one here though it takes two bytes.
        if (cps.size() > limit)
            fail(line.number, "the " + std::string(keyword) + " is " + std::to_string(cps.size()) +
                                  " characters long: art tools keep " + std::to_string(limit));
        // The control test is separate since the ASCII controls do have codes, 0..31.
        for (char32_t cp : cps)
            if (cp < 0x20 || !text::unicodeToCp437(cp))
                fail(line.number, "character " + text::codePointName(cp) + " in the " + std::string(keyword) +
                                      " has no code page 437 form: replace it");
        out = std::string(value);
    };
    if (keyword == "title") { text(info_.title, 35, seen_[0]); return true; }
    if (keyword == "author") { text(info_.author, 20, seen_[1]); return true; }
    if (keyword == "group") { text(info_.group, 20, seen_[2]); return true; }
    if (keyword == "font") {
        text(info_.font, 22, seen_[3]);
        // Stricter than the shared check, which lets through accented letters that the code page
        // has.
        for (char c : info_.font)
            if (static_cast<unsigned char>(c) >= 0x80) fail(line.number, "write the font name in ASCII");
        return true;
    }
    // The four keywords above have returned, so their '#' is untouched. For an unknown keyword
    // only this local copy is cut, and headerLine goes on with the line itself.
    if (std::size_t hash = value.find('#'); hash != std::string_view::npos) value = text::trim(value.substr(0, hash));
    auto w = words(value);
    if (keyword == "date") {
        once(seen_[4]);
        if (w.size() != 1 || w[0].size() != 8 || w[0].find_first_not_of("0123456789") != std::string_view::npos)
            fail(line.number, "write the date as 'date CCYYMMDD', e.g. 'date 19961224'");
        info_.date = std::string(w[0]);
        return true;
    }
    if (keyword == "flags") {
        once(seen_[5]);
        // Of 'ice' and 'blink', and of the three dot flags, the last one given holds. The aspect
        // flags are bits that add up: 1 for stretch, 2 for square.
        for (std::string_view f : w) {
            if (f == "ice") info_.iceColours = true;
            else if (f == "blink") info_.iceColours = false;
            else if (f == "8dot") info_.dots = 8;
            else if (f == "9dot") info_.dots = 9;
            else if (f == "anydots") info_.dots = 0;
            else if (f == "stretch") info_.aspect |= 1;
            else if (f == "square") info_.aspect |= 2;
            else fail(line.number, "unknown flag '" + text::escapedControls(f) +
                                       "': use 'ice' or 'blink'; '8dot', '9dot' or 'anydots'; 'stretch' or 'square'");
        }
        return true;
    }
    if (keyword == "palette") {
        once(seen_[6]);
        paletteLine(line.number, w);
        return true;
    }
    // No once() here: a file may give many glyphs, and glyphLine refuses a repeated code.
    if (keyword == "glyph") {
        glyphLine(line.number, w);
        return true;
    }
    return false;
}

void Parser::paletteLine(int line, const std::vector<std::string_view>& w) {
    if (w.size() != 16) fail(line, "write the palette as 16 colours RRGGBB in hexadecimal, colour 0 first");
    // Filled on the side and stored at the end, so a bad colour leaves info_.palette as it was.
    std::array<std::uint8_t, 48> palette{};
    for (int i = 0; i < 16; ++i) {
        if (w[i].size() != 6 || !isHexText(w[i]))
            fail(line, "colour " + std::to_string(i) + " '" + text::escapedControls(w[i]) + "' is not RRGGBB in hexadecimal");
        for (int k = 0; k < 3; ++k) {
            // AA is 170: 170 >> 2 is 42, and 42 * 4 + 2 is 170 again, so it is stored as 42. FC,
            // 252, becomes 63, which stands for 63 * 4 + 3 = 255, and is refused.
            std::uint8_t v = hexByte(w[i].substr(2 * k, 2));
            // The card's DAC holds 6 bits; 8-bit values are the 6 repeated into the low bits.
            if (((v >> 2) << 2 | v >> 6) != v)
                fail(line, "colour " + std::to_string(i) + " '" + std::string(w[i]) +
                               "' has no 6-bit form: each component is a 6-bit value v written as v*4 + v/16");
            palette[3 * i + k] = static_cast<std::uint8_t>(v >> 2);
        }
    }
    info_.palette = palette;
}

void Parser::glyphLine(int line, const std::vector<std::string_view>& w) {
    if (w.size() != 2 || w[0].size() != 2 || !isHexText(w[0]) || w[1].size() != 32 || !isHexText(w[1]))
        fail(line, "write 'glyph CODE ROWS': the code in two hexadecimal digits, then its 16 rows in 32");
    int code = hexByte(w[0]);
    std::array<std::uint8_t, 16> rows{};
    for (int r = 0; r < 16; ++r) rows[r] = hexByte(w[1].substr(2 * r, 2));
    // emplace leaves the first entry in place and answers false when the code is already there.
    if (!info_.glyphs.emplace(code, rows).second) fail(line, "glyph " + std::string(w[0]) + " is given twice: remove one");
}

std::vector<char32_t> Parser::decode(const Line& line) const {
    std::vector<char32_t> out;
    std::string_view s = line.text;
    while (!s.empty()) {
        std::optional<text::Utf8Char> c = text::decodeUtf8(s);
        // The characters decoded so far give the column: a bad byte after three good characters is
        // at column 4.
        if (!c)
            fail(line.number, static_cast<int>(out.size()) + 1, "the file is not valid UTF-8 here: save it as UTF-8");
        out.push_back(c->codePoint);
        s.remove_prefix(c->length);
    }
    return out;
}

// A layer's lines, with blank lines past the last row dropped; more rows than the size has is
// an error.
std::vector<Line> Parser::rowsOf(int layer, const char* name) {
    // A copy, so the layer keeps its lines. Blank lines go only from beyond the size: with 3 rows,
    // five lines of which the last two are blank leave three, while a blank row inside the size
    // stays.
    std::vector<Line> lines = layers_[layer].lines;
    while (static_cast<int>(lines.size()) > rows_ && text::trimEnd(lines.back().text).empty()) lines.pop_back();
    // The readers call this outside collect, so too many rows ends the reading, at the first extra
    // row.
    if (static_cast<int>(lines.size()) > rows_)
        fail(lines[rows_].number, std::string("the ") + name + " layer has more rows than 'size' gives (" +
                                      std::to_string(rows_) + " on line " + std::to_string(sizeLine_) +
                                      "): remove the extra lines or change the size");
    return lines;
}

void Parser::readText(ArtSource& out) {
    std::vector<Line> lines = rowsOf(0, "text");
    // rowsOf has capped the lines at rows_, which keeps the cell index in range; rows not given
    // leave their cells as they were.
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) collect([&] { readTextRow(out, r, lines[r]); });
}

void Parser::readTextRow(ArtSource& out, int r, const Line& given) {
    // Trailing blanks are dropped first, so spaces past the right edge are no fault.
    Line line{given.number, text::trimEnd(given.text)};
    // One backslash is taken off, the one layers() adds when it writes such a row.
    if (escapedDashes(line.text)) line.text.remove_prefix(1);
    std::vector<char32_t> cps = decode(line);
    if (static_cast<int>(cps.size()) > columns_)
        fail(line.number, columns_ + 1, "the text row is " + std::to_string(cps.size()) +
                                            " characters wide but 'size' gives " + std::to_string(columns_) +
                                            " columns: shorten the row or change the size");
    for (int c = 0; c < static_cast<int>(cps.size()); ++c) {
        char32_t cp = cps[c];
        if (cp == '\t') fail(line.number, c + 1, "a tab character: use spaces, a tab has no fixed width here");
        // Controls must be stopped here: unicodeToCp437 accepts them and would give codes 0..31.
        if (cp < 0x20 || cp == 0x7F) {
            std::uint8_t code = static_cast<std::uint8_t>(cp);
            char32_t form = text::cp437ToUnicode(code);
            fail(line.number, c + 1,
                 "control character " + text::codePointName(cp) + ": write its code page 437 form " +
                     (code == 0 ? std::string("' ' (code 0 shows blank)") : "'" + utf8(form) + "' (" + text::codePointName(form) + ")") +
                     " instead");
        }
        std::optional<std::uint8_t> code = text::unicodeToCp437(cp);
        if (!code)
            fail(line.number, c + 1,
                 "character " + text::codePointName(cp) + (cp < 0xA0 ? std::string() : " '" + utf8(cp) + "'") +
                     " has no code page 437 form: replace it");  // C1 controls are shown by code only
        // Only the character is set; the attribute and the written mark come from the fg layer.
        out.cells[r * columns_ + c].character = *code;
    }
}


std::string shown(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return text::codePointName(cp);
    return "'" + utf8(cp) + "'";
}

void Parser::readForeground(ArtSource& out) {
    std::vector<Line> lines = rowsOf(1, "fg");
    // Only a picture may leave cells out. kindName says "screen" for a picture too, but it is used
    // just in messages that need allWritten.
    bool allWritten = out.kind != ArtKind::Picture;
    const char* kindName = out.kind == ArtKind::Template ? "template" : "screen";
    for (int r = 0; r < rows_; ++r) {
        if (r >= static_cast<int>(lines.size())) {
            // Outside collect: one missing row ends the reading instead of giving a fault for each
            // of the rest. For a picture the rows not given stay left out.
            if (allWritten)
                fail(lastLine_, std::string("the fg layer stops before row ") + std::to_string(r + 1) + ": a " +
                                    kindName + " has every cell written, so give all " + std::to_string(rows_) +
                                    " rows");
            break;
        }
        collect([&] { readForegroundRow(out, r, lines[r], allWritten, kindName); });
    }
}

void Parser::readForegroundRow(ArtSource& out, int r, const Line& given, bool allWritten, const char* kindName) {
    Line line{given.number, text::trimEnd(given.text)};
    std::vector<char32_t> cps = decode(line);
    if (static_cast<int>(cps.size()) > columns_)
        fail(line.number, columns_ + 1, "the fg row is " + std::to_string(cps.size()) + " cells wide but 'size' gives " +
                                            std::to_string(columns_) + " columns: shorten the row or change the size");
    // Trailing blanks are cut already, so padding a row with spaces does not fill it.
    if (allWritten && static_cast<int>(cps.size()) < columns_)
        fail(line.number, static_cast<int>(cps.size()) + 1,
             std::string("the fg row ends early: a ") + kindName + " has every cell written, so give all " +
                 std::to_string(columns_) + " colours");
    // Column of the first '.', counted from 1 so that 0 means none. "77.." passes; in "7.7" it is
    // 2 when the third cell arrives, which is refused.
    int firstLeftOut = 0;
    for (int c = 0; c < static_cast<int>(cps.size()); ++c) {
        char32_t cp = cps[c];
        ArtCell& cell = out.cells[r * columns_ + c];
        if (cp == '.') {
            if (allWritten)
                fail(line.number, c + 1, std::string("'.' (left out): a ") + kindName +
                                             " has every cell written, so give a colour 0-9 or A-F");
            if (!firstLeftOut) firstLeftOut = c + 1;
            continue;
        }
        int colour = hexDigit(cp);
        if (colour < 0)
            fail(line.number, c + 1, shown(cp) + " is not a foreground colour: use 0-9, A-F, or '.' for a cell left out");
        if (firstLeftOut)
            fail(line.number, c + 1, "a written cell after a left-out one (the '.' at column " +
                                         std::to_string(firstLeftOut) +
                                         "): a picture may leave out cells only at the end of a row, so "
                                         "give colours up to the row's last written cell");
        // The attribute is assigned whole, with background 0, so this must run before
        // readBackground, which adds its bits with an or.
        cell.written = true;
        cell.attribute = static_cast<std::uint8_t>(colour);
    }
}

void Parser::readBackground(ArtSource& out) {
    if (!layers_[2].start) return;  // no bg layer: background 0 everywhere
    std::vector<Line> lines = rowsOf(2, "bg");
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) collect([&] { readBackgroundRow(out, r, lines[r]); });
}

void Parser::readBackgroundRow(ArtSource& out, int r, const Line& given) {
    Line line{given.number, text::trimEnd(given.text)};
    std::vector<char32_t> cps = decode(line);
    if (static_cast<int>(cps.size()) > columns_)
        fail(line.number, columns_ + 1, "the bg row is " + std::to_string(cps.size()) + " cells wide but 'size' gives " +
                                            std::to_string(columns_) + " columns: shorten the row or change the size");
    for (int c = 0; c < static_cast<int>(cps.size()); ++c) {
        char32_t cp = cps[c];
        if (cp == '.') continue;
        int value = hexDigit(cp);
        if (value < 0)
            fail(line.number, c + 1,
                 shown(cp) + " is not a background: use 0-7, 8-F for background (digit - 8) blinking, or '.' for 0");
        ArtCell& cell = out.cells[r * columns_ + c];
        // 'C' is 12: 12 & 7 is 4, giving 40h, and 12 >= 8 adds the blink bit 80h, so foreground F
        // becomes CFh. Left-out cells get bits too, until read() clears them.
        cell.attribute = static_cast<std::uint8_t>(cell.attribute | ((value & 7) << 4) | (value >= 8 ? 0x80 : 0));
    }
}

// Marks the cells of each field: a run of one declared letter in a row is one field; '.' and
// blanks mark no field.
void Parser::readFields(ArtSource& out) {
    if (!layers_[3].start) {
        if (!fieldMarks_.empty())
            fail(fieldMarks_.begin()->second.second,
                 "a 'field' line but no '--- fields' layer: add the layer and mark the field's cells with '" +
                     std::string(1, fieldMarks_.begin()->first) + "'");
        return;
    }
    std::vector<Line> lines = rowsOf(3, "fields");
    std::map<char, bool> used;
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        collect([&] {
            Line line{lines[r].number, text::trimEnd(lines[r].text)};
            std::vector<char32_t> cps = decode(line);
            if (static_cast<int>(cps.size()) > columns_)
                fail(line.number, columns_ + 1, "the fields row is " + std::to_string(cps.size()) +
                                                    " cells wide but 'size' gives " + std::to_string(columns_) +
                                                    " columns: shorten the row or change the size");
            for (int c = 0; c < static_cast<int>(cps.size());) {
                char32_t cp = cps[c];
                if (cp == '.' || cp == ' ') {
                    ++c;
                    continue;
                }
                // Anything beyond ASCII becomes NUL, which no 'field' line can declare, so it is
                // not mistaken for the letter that shares its low byte.
                auto mark = fieldMarks_.find(cp < 0x80 ? static_cast<char>(cp) : '\0');
                if (mark == fieldMarks_.end())
                    fail(line.number, c + 1, shown(cp) + " marks no field: declare it with a 'field LETTER VALUE' "
                                                         "line above the layers, or use '.' for no field");
                // In "..nnn." the run starts at 2 and ends with c at 5: column 2, width 3. The
                // same letter again, after a gap or in another row, is a further field with the
                // same value.
                int start = c;
                while (c < static_cast<int>(cps.size()) && cps[c] == cp) {
                    // Needs the fg layer to be in already; fields read first would find no written
                    // cell.
                    if (!out.cells[r * columns_ + c].written)
                        fail(line.number, c + 1, "field '" + std::string(1, mark->first) +
                                                     "' covers a cell the picture leaves out: give it a colour in "
                                                     "the fg layer or end the field before it");
                    ++c;
                }
                out.fields.push_back({mark->first, mark->second.first, r, start, c - start, line.number});
                used[mark->first] = true;
            }
        });
    }
    for (const auto& [mark, declared] : fieldMarks_)
        if (!used.count(mark))
            fail(declared.second, "field '" + std::string(1, mark) + "' marks no cell in the fields layer: mark its "
                                                                      "cells with '" + std::string(1, mark) +
                                      "' or remove this line");
}

ArtSource Parser::run() {
    ArtSource out{};
    // A fault that ended read() joins those collected before it, so the person sees them together.
    try {
        out = read();
    } catch (const ArtError& e) {
        errors_.push_back(e.what());
    }
    if (errors_.empty()) return out;
    std::string all;
    for (const std::string& e : errors_) all += (all.empty() ? "" : "\n") + e;
    throw ArtError(all);
}

// Faults of header lines and of layer rows are kept and reading goes on; a fault that leaves
// the rest without a meaning (no kind, no size, a bad layer line) ends it.
ArtSource Parser::read() {
    std::vector<Line> lines = splitLines();
    lastLine_ = lines.empty() ? 1 : lines.back().number;
    int current = -1;  // the layer being read, -1 in the header
    for (const Line& line : lines) {
        if (isLayerHeader(line.text)) {
            if (!errors_.empty()) return {};  // the layers mean nothing without a sound header
            // A bare "---" gives an empty name, which matches no layer and is refused.
            std::string_view name = text::trim(line.text.substr(3));
            int layer = -1;
            for (int k = 0; k < 4; ++k)
                if (name == kLayerNames[k]) layer = k;
            if (layer < 0)
                fail(line.number, "unknown layer '" + text::escapedControls(name) +
                                      "': use '--- text', '--- fg', '--- bg' or '--- fields'");
            if (layers_[layer].start)
                fail(line.number, "a second '" + std::string(name) + "' layer (the first starts on line " +
                                      std::to_string(layers_[layer].start) + "): remove one");
            // Checked at the layer line rather than at the end, so the fault names the layer that
            // came too early. Past this point kind and size are fixed, as later lines no longer go
            // to headerLine.
            if (!kind_)
                fail(line.number, "a layer before the kind line: start the file with 'picture NAME', "
                                  "'template NAME' or 'screen'");
            if (!sizeLine_) fail(line.number, "a layer before the 'size COLUMNSxROWS' line: add it above the layers");
            layers_[layer].start = line.number;
            current = layer;
            continue;
        }
        // Once a layer has begun there is no way back to the header: a line that starts with '#'
        // or a keyword is then a row of the layer.
        if (current < 0)
            collect([&] { headerLine(line); });
        else
            layers_[current].lines.push_back(line);
    }
    if (!errors_.empty()) return {};
    if (!kind_) fail(1, "no kind line: start the file with 'picture NAME', 'template NAME' or 'screen'");
    if (!sizeLine_) fail(kindLine_, "no 'size COLUMNSxROWS' line: add one after this line");
    if (*kind_ == ArtKind::Screen && (columns_ != 80 || rows_ != 25))
        fail(sizeLine_, "a screen covers the whole 80x25 screen: write 'size 80x25'");
    if (*kind_ == ArtKind::Template && name_ == "popup" && (columns_ != 47 || rows_ != 15))
        fail(sizeLine_, "the pop-up template is 47 columns by 15 rows: write 'size 47x15'");
    // k stops at 2: text and fg are required, bg and fields may be absent.
    for (int k = 0; k < 2; ++k)
        if (!layers_[k].start)
            fail(lastLine_, std::string("no '--- ") + kLayerNames[k] + "' layer: add one" +
                                (k == 0 ? " (one line of characters per row)" : " (one colour digit per cell, '.' left out)"));

    ArtSource out{*kind_, name_, columns_, rows_, {}, kindLine_, info_};
    out.drawn = drawn_;
    out.cells.assign(static_cast<std::size_t>(columns_) * rows_, ArtCell{});
    readText(out);
    readForeground(out);
    readBackground(out);
    // A left-out cell carries nothing: the reader never draws it.
    for (ArtCell& cell : out.cells)
        if (!cell.written) cell = ArtCell{};
    if (errors_.empty()) readFields(out);  // fields lie on written cells: the layers must be sound
    return out;
}

// --- packing ---

struct Packer {
    std::vector<std::uint8_t> out;
    // -1 equals no colour, so the first attribute sends both codes. blink starts off, and as its
    // code only toggles, the reader must start with it off as well.
    int foreground = -1, background = -1;
    bool blink = false;

    // Sends only what changes: after 1Fh, 9Fh costs one byte, the blink toggle, and another 9Fh
    // none.
    void attribute(std::uint8_t a) {
        if ((a & 0x0F) != foreground) {
            foreground = a & 0x0F;
            out.push_back(static_cast<std::uint8_t>(kForeground + foreground));
        }
        if (((a >> 4) & 7) != background) {
            background = (a >> 4) & 7;
            out.push_back(static_cast<std::uint8_t>(kBackground + background));
        }
        if (((a & 0x80) != 0) != blink) {
            blink = !blink;
            out.push_back(kBlinkToggle);
        }
    }

    // `count` cells (1 to 256) of one character, in the cheapest form.
    void run(std::uint8_t character, int count) {
        // Bytes below kFirstLiteral are not sent as literals, so such a character takes the
        // three-byte run even for one cell.
        if (character < kFirstLiteral) {
            // count - 1 brings 1..256 into a byte; a count of 0 would turn into 255.
            out.insert(out.end(), {kCharRun, static_cast<std::uint8_t>(count - 1), character});
        } else if (character == ' ' && count >= 3) {
            // Two bytes, so it pays from the third blank on.
            out.insert(out.end(), {kBlankRun, static_cast<std::uint8_t>(count - 1)});
        } else if (count >= 4) {
            // Three bytes against one for each literal: four cells are the first to gain.
            out.insert(out.end(), {kCharRun, static_cast<std::uint8_t>(count - 1), character});
        } else {
            out.insert(out.end(), static_cast<std::size_t>(count), character);
        }
    }
};

}  // namespace

ArtSource parseArt(std::string_view text, const std::string& sourceName) { return Parser(text, sourceName).run(); }

std::string readArtInput(const std::filesystem::path& file, std::size_t limit, const std::string& tooLarge) {
    std::string text, why;
    const std::string name = text::quotedName(file.string());
    // One byte past the limit is allowed for, so that a text just too long can be told by its size
    // and get the caller's own message.
    if (files::readBounded(file, limit + 1, text, why)) {
        if (text.size() > limit) throw ArtError(name + ":1: " + tooLarge);
        return text;
    }
    throw ArtError(name + ":1: cannot read the file (" + why + "): check its name and that it is readable");
}

ArtSource loadArt(const std::filesystem::path& file) {
    // Art files are one screen of text; anything much larger is not an art file.
    return parseArt(readArtInput(file, 1 << 20, "the file is over 1 MiB: this is not an art file"),
                    text::quotedName(file.string()));
}

std::vector<std::uint8_t> packPicture(const ArtSource& picture) {
    const std::string who = picture.name.empty() ? std::string("picture") : "picture '" + picture.name + "'";
    // The caller may pass an art that did not come from the parser, so size, cell count and gaps
    // are checked here; the loops below index by them.
    if (picture.columns < 1 || picture.columns > 80 || picture.rows < 1 || picture.rows > 25)
        throw ArtError(who + ": size " + std::to_string(picture.columns) + "x" + std::to_string(picture.rows) +
                       " does not fit the 80x25 screen");
    if (picture.cells.size() != static_cast<std::size_t>(picture.columns) * picture.rows)
        throw ArtError(who + ": holds " + std::to_string(picture.cells.size()) + " cells, its size gives " +
                       std::to_string(picture.columns * picture.rows));

    Packer p;
    // The stream sets both colours first, so nothing is drawn in the decoder's start attribute.
    std::uint8_t first = 0x07;
    // Starting with the first written cell's colours means that cell needs no codes of its own
    // unless it blinks. An art with nothing written keeps 07h.
    for (const ArtCell& cell : picture.cells)
        if (cell.written) {
            first = cell.attribute;
            break;
        }
    // The blink bit is masked off, so a toggle comes only at the first cell that needs it.
    p.attribute(first & 0x7F);

    for (int r = 0; r < picture.rows; ++r) {
        const ArtCell* row = &picture.cells[static_cast<std::size_t>(r) * picture.columns];
        int end = 0;
        while (end < picture.columns && row[end].written) ++end;
        for (int c = end; c < picture.columns; ++c)
            if (row[c].written)
                throw ArtError(who + ": row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) +
                               " is written after a left-out cell; only the end of a row may be left out");
        // Cells join a run while character and attribute both match: AAAABB in one colour gives a
        // run of 4 and one of 2. The cap of 256 is what a run's count byte can hold.
        for (int c = 0; c < end;) {
            int count = 1;
            while (c + count < end && count < 256 && row[c + count].character == row[c].character &&
                   row[c + count].attribute == row[c].attribute)
                ++count;
            p.attribute(row[c].attribute);
            p.run(row[c].character, count);
            c += count;
        }
        // Sent for empty rows as well, so the rows after them keep their places.
        p.out.push_back(kNextRow);
    }
    // The rest of the 100 rows of the page: nothing drawn, the row start moves on past row 25.
    p.out.insert(p.out.end(), static_cast<std::size_t>(kRowCodes - picture.rows), kNextRow);
    if (p.out.size() > 0xFFFF)
        throw ArtError(who + ": the packed stream is " + std::to_string(p.out.size()) + " bytes, over 65535");
    return p.out;
}

namespace {

std::string hexDigits(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// The info lines that differ from their defaults.
std::string infoLines(const ArtInfo& info) {
    std::string out;
    if (!info.title.empty()) out += "title " + info.title + "\n";
    if (!info.author.empty()) out += "author " + info.author + "\n";
    if (!info.group.empty()) out += "group " + info.group + "\n";
    if (!info.date.empty()) out += "date " + info.date + "\n";
    if (info.font != ArtInfo::kDefaultFont) out += "font " + info.font + "\n";
    // Each flag brings its own leading space, so the list can follow "flags" directly, and an
    // empty list means no line.
    std::string flags = info.iceColours ? " ice" : "";
    if (info.dots != 9) flags += info.dots == 8 ? " 8dot" : " anydots";
    if (info.aspect & 1) flags += " stretch";
    if (info.aspect & 2) flags += " square";
    if (!flags.empty()) out += "flags" + flags + "\n";
    if (info.palette) {
        out += "palette";
        for (int i = 0; i < 16; ++i) {
            unsigned rgb = 0;
            for (int k = 0; k < 3; ++k) {
                unsigned v = (*info.palette)[3 * i + k] & 0x3F;
                // The reverse of paletteLine: 42 gives 168 | 2 = 170, written AA. The shift moves
                // the components before it up by two digits.
                rgb = rgb << 8 | (v << 2 | v >> 4);
            }
            out += " " + hexDigits(rgb, 6);
        }
        out += "\n";
    }
    for (const auto& [code, rows] : info.glyphs) {
        out += "glyph " + hexDigits(static_cast<unsigned>(code), 2) + " ";
        for (std::uint8_t r : rows) out += hexDigits(r, 2);
        out += "\n";
    }
    return out;
}

// One line a field letter, in the order of the letters' first cells (rows, then columns).
std::string fieldLines(const std::vector<ArtField>& fields) {
    // One pointer a letter, to its earliest field; they point into the caller's vector, which is
    // not changed here.
    std::vector<const ArtField*> firsts;
    for (const ArtField& field : fields) {
        auto same = [&](const ArtField* f) { return f->mark == field.mark; };
        auto earlier = [](const ArtField* a, const ArtField& b) {
            return a->row < b.row || (a->row == b.row && a->column < b.column);
        };
        auto it = std::find_if(firsts.begin(), firsts.end(), same);
        if (it == firsts.end())
            firsts.push_back(&field);
        else if (!earlier(*it, field))
            *it = &field;
    }
    // Fields b at row 0, column 5, a at row 0, column 2 and b at row 1, column 0 keep the first b,
    // and the sort then puts a before b.
    std::sort(firsts.begin(), firsts.end(), [](const ArtField* a, const ArtField* b) {
        return a->row < b->row || (a->row == b->row && a->column < b->column);
    });
    std::string out;
    for (const ArtField* field : firsts) out += "field " + std::string(1, field->mark) + " " + field->value + "\n";
    return out;
}

// The text and fg layers, then the bg and fields layers where they hold anything.
std::string layers(const ArtSource& source) {
    std::string out;
    auto cell = [&](int r, int c) -> const ArtCell& {
        return source.cells[static_cast<std::size_t>(r) * source.columns + c];
    };
    out += "--- text\n";
    for (int r = 0; r < source.rows; ++r) {
        std::string row;
        for (int c = 0; c < source.columns; ++c) {
            const ArtCell& x = cell(r, c);
            // Code 0 and left-out cells become spaces: U+0000 would be refused by readTextRow.
            row += x.written && x.character != 0 ? utf8(text::cp437ToUnicode(x.character)) : " ";
        }
        std::string_view visible = text::trimEnd(row);
        if (isLayerHeader(visible) || escapedDashes(visible)) out += "\\";
        out += std::string(visible) + "\n";
    }
    out += "--- fg\n";
    for (int r = 0; r < source.rows; ++r) {
        int end = source.columns;
        while (end > 0 && !cell(r, end - 1).written) --end;
        std::string row;
        for (int c = 0; c < end; ++c) row += cell(r, c).written ? hexDigits(cell(r, c).attribute & 0x0F, 1) : ".";
        // One '.' is enough for the whole tail: with 3 of 5 cells written in colour 7 the row is
        // "777.", and a row with none is ".".
        if (end < source.columns) row += ".";
        out += row + "\n";
    }
    std::vector<std::string> bg;
    bool anyBackground = false;
    for (int r = 0; r < source.rows; ++r) {
        std::string row;
        for (int c = 0; c < source.columns; ++c) {
            std::uint8_t a = cell(r, c).written ? cell(r, c).attribute : 0;
            // The digit readBackgroundRow takes: CFh gives 4 + 8 = 12, written C.
            row += hexDigits(((a >> 4) & 7) + (a & 0x80 ? 8 : 0), 1);
        }
        while (!row.empty() && row.back() == '0') row.pop_back();
        // An empty row is still stored in bg, for it holds the place of the rows after it.
        anyBackground = anyBackground || !row.empty();
        bg.push_back(row);
    }
    // anyBackground promises a row that is not empty, so dropping the empty ones at the end stops
    // before the vector runs out.
    if (anyBackground) {
        while (bg.back().empty()) bg.pop_back();
        out += "--- bg\n";
        for (const std::string& row : bg) out += row + "\n";
    }
    // Each field is taken to lie in the grid and to be at least one wide: its row indexes marks,
    // and a row that is not empty is what ends the loop that drops the empty ones.
    if (!source.fields.empty()) {
        std::vector<std::string> marks(static_cast<std::size_t>(source.rows));
        for (const ArtField& field : source.fields) {
            std::string& row = marks[static_cast<std::size_t>(field.row)];
            // The row is filled with '.' up to the field's end, then the field's part is
            // overwritten: column 2, width 3 gives "..nnn". Fields may therefore come in any
            // order.
            if (static_cast<int>(row.size()) < field.column + field.width)
                row.resize(static_cast<std::size_t>(field.column + field.width), '.');
            row.replace(static_cast<std::size_t>(field.column), static_cast<std::size_t>(field.width),
                        static_cast<std::size_t>(field.width), field.mark);
        }
        while (marks.back().empty()) marks.pop_back();
        out += "--- fields\n";
        for (const std::string& row : marks) out += (row.empty() ? std::string(".") : row) + "\n";
    }
    return out;
}

}  // namespace

std::string writeArt(const ArtSource& source) {
    std::string out;
    // Notes go above the kind line, as headerLine keeps '#' lines only there. An empty note is a
    // bare '#', without a trailing space.
    for (const std::string& note : source.info.notes) out += note.empty() ? "#\n" : "# " + note + "\n";
    switch (source.kind) {
        case ArtKind::Picture: out += "picture " + source.name; break;
        case ArtKind::Template: out += "template " + source.name; break;
        case ArtKind::Screen: out += source.name.empty() ? std::string("screen") : "screen " + source.name; break;
    }
    out += "\nsize " + std::to_string(source.columns) + "x" + std::to_string(source.rows) + "\n";
    for (const ArtDrawn& d : source.drawn) out += "drawn " + d.key + " " + d.value + "\n";
    // The header parts must come before layers(): once a layer has begun, the parser takes lines
    // as rows.
    return out + infoLines(source.info) + fieldLines(source.fields) + layers(source);
}

}  // namespace art
