#include "host/terminal/screen_render.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "text/cp437.h"

namespace host::terminal {

bool operator==(const TermCell& a, const TermCell& b) {
    return a.ch == b.ch && a.fg.r == b.fg.r && a.fg.g == b.fg.g && a.fg.b == b.fg.b && a.bg.r == b.bg.r &&
           a.bg.g == b.bg.g && a.bg.b == b.bg.b;
}

namespace {

bool sameRgb(const emu::Rgb& a, const emu::Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
bool isBlack(const emu::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kUpperHalf = U'\u2580';
constexpr char32_t kRightHalf = U'\u2590';
// Left blocks by width in eighths (1..8): ▏▎▍▌▋▊▉█
constexpr char32_t kLeftBlocks[9] = {U' ', U'\u258F', U'\u258E', U'\u258D', U'\u258C',
                                     U'\u258B', U'\u258A', U'\u2589', U'\u2588'};
// Lower blocks by height in eighths (1..8): ▁▂▃▄▅▆▇█
constexpr char32_t kLowerBlocks[9] = {U' ', U'\u2581', U'\u2582', U'\u2583', U'\u2584',
                                      U'\u2585', U'\u2586', U'\u2587', U'\u2588'};

std::uint8_t leftMask(int width) { return static_cast<std::uint8_t>(0xFF00 >> width); }

struct Candidate {
    char32_t ch;
    Glyph shape;
};

const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = [] {
        std::vector<Candidate> c;
        c.push_back({U' ', {}});
        for (int w = 1; w <= 8; ++w) {
            Glyph g;
            g.fill(leftMask(w));
            c.push_back({kLeftBlocks[w], g});
        }
        for (int h = 1; h <= 7; ++h) {
            Glyph g{};
            for (int r = 16 - 2 * h; r < 16; ++r) g[r] = 0xFF;
            c.push_back({kLowerBlocks[h], g});
        }
        Glyph upper{};
        for (int r = 0; r < 8; ++r) upper[r] = 0xFF;
        c.push_back({kUpperHalf, upper});
        Glyph right;
        right.fill(0x0F);
        c.push_back({kRightHalf, right});
        return c;
    }();
    return list;
}

char32_t nearestCandidate(const Glyph& glyph) {
    char32_t best = U' ';
    int bestDistance = 1 << 30;
    for (const Candidate& c : candidates()) {
        int d = 0;
        for (int r = 0; r < 16; ++r) d += std::popcount(static_cast<unsigned>(glyph[r] ^ c.shape[r]));
        if (d < bestDistance) {
            bestDistance = d;
            best = c.ch;
        }
    }
    return best;
}

void appendNumber(std::string& out, int n) {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// The SGR parameters for the colour of `code` (reduceColour) as foreground or background.
void appendColour(std::string& out, std::uint32_t code, bool background, ColourDepth depth) {
    const int n = static_cast<int>(code);
    switch (depth) {
        case ColourDepth::Indexed256:
            out += background ? "48;5;" : "38;5;";
            appendNumber(out, n);
            return;
        case ColourDepth::Basic16:
        case ColourDepth::Basic8:
            appendNumber(out, (background ? 40 : 30) + (n >= 8 ? 60 : 0) + (n & 7));
            return;
        case ColourDepth::Direct:
            break;
    }
    out += background ? "48;2;" : "38;2;";
    appendNumber(out, n >> 16);
    out += ';';
    appendNumber(out, (n >> 8) & 0xFF);
    out += ';';
    appendNumber(out, n & 0xFF);
}

// Writes cells as a terminal would see them, keeping track of the colours in force so that
// only changes are sent.
struct ColourState {
    explicit ColourState(const RenderStyle& s) : style(s) {}

    const RenderStyle& style;
    bool knownFg = false, knownBg = false;
    emu::Rgb fgRgb{}, bgRgb{};     // the colours last asked for
    std::uint32_t fg = 0, bg = 0;  // the colour codes in force for them

    void write(std::string& out, const TermCell& cell) {
        // A blank shows no foreground: it needn't be set for one. Colours that differ may
        // still come out as the same parameters at a lower depth: only a change is sent.
        bool needFg = false, needBg = false;
        if (cell.ch != U' ' && (!knownFg || !sameRgb(fgRgb, cell.fg))) {
            std::uint32_t want = reduceColour(cell.fg, style.colours);
            needFg = !knownFg || want != fg;
            fg = want;
            fgRgb = cell.fg;
        }
        if (!knownBg || !sameRgb(bgRgb, cell.bg)) {
            std::uint32_t want = reduceColour(cell.bg, style.colours);
            needBg = !knownBg || want != bg;
            bg = want;
            bgRgb = cell.bg;
        }
        if (needFg || needBg) {
            out += "\x1b[";
            if (needFg) appendColour(out, fg, false, style.colours);
            if (needFg && needBg) out += ';';
            if (needBg) appendColour(out, bg, true, style.colours);
            out += 'm';
            knownFg = knownFg || needFg;
            knownBg = knownBg || needBg;
        }
        if (style.utf8) appendUtf8(out, cell.ch);
        else out += asciiFor(cell.ch);
    }
};

bool blankCell(const TermCell& c) { return c.ch == U' ' && isBlack(c.bg); }

bool rowBlank(const Frame& f, int row) {
    for (int c = 0; c < emu::kTextColumns; ++c)
        if (!blankCell(f.at(c, row))) return false;
    return true;
}

// Clearly different colours: a dim fade level or a near-background colour does not count.
bool readable(const TermCell& c) {
    int d = std::max({std::abs(c.fg.r - c.bg.r), std::abs(c.fg.g - c.bg.g), std::abs(c.fg.b - c.bg.b)});
    return d >= 64;
}

std::u32string unicodeOf(const std::string& line) {
    std::u32string s;
    for (char ch : line) {
        auto b = static_cast<std::uint8_t>(ch);
        s += (b == 0 || b == 32 || b == 255) ? U' ' : text::cp437ToUnicode(b);
    }
    return s;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) { text::appendUtf8(out, cp); }

std::string colourParameters(const emu::Rgb& c, bool background, ColourDepth depth) {
    std::string out;
    appendColour(out, reduceColour(c, depth), background, depth);
    return out;
}

char asciiFor(char32_t ch) {
    if (ch < 0x80) return ch < 0x20 ? ' ' : static_cast<char>(ch);
    if (auto code = text::unicodeToCp437(ch)) return text::asciiStandIn(*code);
    // The block elements redefined glyphs are shown as.
    if (ch >= U'\u2581' && ch <= U'\u2584') return '_';
    if (ch >= U'\u2585' && ch <= U'\u2588') return '#';
    if (ch >= U'\u2589' && ch <= U'\u258F') return '|';
    if (ch == kRightHalf) return '|';
    if (ch == kUpperHalf) return '~';
    return '?';
}

char32_t blockElementFor(const Glyph& glyph) {
    int firstRow = -1, lastRow = -1, setRows = 0;
    bool rowsAlike = true;  // every row with dots has the same dots
    std::uint8_t rowShape = 0;
    for (int r = 0; r < 16; ++r) {
        if (glyph[r] == 0) continue;
        if (firstRow < 0) {
            firstRow = r;
            rowShape = glyph[r];
        } else if (glyph[r] != rowShape) {
            rowsAlike = false;
        }
        lastRow = r;
        ++setRows;
    }
    if (setRows == 0) return U' ';
    if (rowsAlike) {
        for (int w = 1; w <= 8; ++w) {
            if (rowShape != leftMask(w)) continue;
            if (w < 8) return kLeftBlocks[w];
            // Across the whole width: filled from the bottom, the top half, or a stripe.
            bool contiguous = lastRow - firstRow + 1 == setRows;
            if (contiguous && lastRow == 15 && firstRow > 0) return kLowerBlocks[std::clamp((setRows + 1) / 2, 1, 8)];
            if (contiguous && firstRow == 0 && lastRow < 15) return kUpperHalf;
            return kFullBlock;
        }
        // Right-aligned columns.
        for (int w = 2; w <= 7; ++w)
            if (rowShape == static_cast<std::uint8_t>(0xFF >> (8 - w))) return kRightHalf;
    }
    return nearestCandidate(glyph);
}

char32_t cellCharacter(std::uint8_t code, const Glyph& glyph) {
    if (emu::isRomGlyph(code, glyph)) {
        if (code == 0 || code == 32 || code == 255) return U' ';
        return text::cp437ToUnicode(code);
    }
    return blockElementFor(glyph);
}

namespace {

// One cell as the terminal shows it, from its text bytes.
TermCell composeCell(std::uint8_t code, std::uint8_t attr, const std::array<char32_t, 256>& forms,
                     const std::array<emu::Rgb, 16>& palette, bool blink, bool blinkVisible) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
    if (blink) {
        bg &= 7;
        if ((attr & 0x80) && !blinkVisible) fg = bg;
    }
    TermCell c;
    c.ch = forms[code];
    c.fg = palette[static_cast<std::size_t>(fg)];
    c.bg = palette[static_cast<std::size_t>(bg)];
    // Cells that look alike are made alike, so that nothing is redrawn for a change that
    // cannot be seen, and a full block is drawn as background (no font needed for it).
    if (c.ch == kFullBlock) {
        c.ch = U' ';
        c.bg = c.fg;
    }
    if (sameRgb(c.fg, c.bg)) c.ch = U' ';
    if (c.ch == U' ') c.fg = c.bg;
    return c;
}

}  // namespace

const Frame& FrameComposer::compose(const emu::Vga& vga, emu::Nanos now) {
    const TextSnapshot& s = watch_.take(vga, now);
    if (s.lookChanged) {
        // A glyph's form depends only on its code while the frame is made.
        for (int code = 0; code < 256; ++code)
            forms_[static_cast<std::size_t>(code)] =
                cellCharacter(static_cast<std::uint8_t>(code), s.glyphs[static_cast<std::size_t>(code)]);
    }
    // A cell looks as the card draws it: the rows the card may draw differently are composed
    // again (the watch names every row whose glyphs, colours or blinking cells changed).
    for (int row = 0; row < emu::kTextRows; ++row) {
        if (!(s.changedRows >> row & 1)) continue;
        for (int i = row * emu::kTextColumns; i < (row + 1) * emu::kTextColumns; ++i)
            frame_.cells[static_cast<std::size_t>(i)] =
                composeCell(s.code(i), s.attribute(i), forms_, s.colours, s.blink, s.blinkVisible);
    }
    frame_.cursorVisible = s.cursorVisible;
    frame_.cursorColumn = s.cursorColumn;
    frame_.cursorRow = s.cursorRow;
    frame_.cursorBlock = s.cursorBlock;
    return frame_;
}

Frame composeFrame(const emu::Vga& vga, emu::Nanos now) {
    FrameComposer composer;
    return composer.compose(vga, now);
}

std::string renderFrame(const Frame* previous, const Frame& next, const RenderStyle& style) {
    std::string out;
    CursorTrack cursor(out, previous ? previous->cursorVisible : true, style.left, style.top);
    ColourState colours(style);
    for (int row = 0; row < emu::kTextRows; ++row) {
        for (int column = 0; column < emu::kTextColumns; ++column) {
            const TermCell& cell = next.at(column, row);
            if (previous && previous->at(column, row) == cell) continue;
            cursor.moveTo(column, row);
            colours.write(out, cell);
            cursor.written(column, row);
        }
    }
    bool cursorChanged = !previous || previous->cursorVisible != next.cursorVisible ||
                         previous->cursorColumn != next.cursorColumn || previous->cursorRow != next.cursorRow ||
                         previous->cursorBlock != next.cursorBlock;
    bool shape = next.cursorVisible && (!previous || previous->cursorBlock != next.cursorBlock || !previous->cursorVisible);
    if (shape) out += next.cursorBlock ? "\x1b[1 q" : "\x1b[3 q";  // blinking block or underline
    cursor.finish(next.cursorVisible, next.cursorColumn, next.cursorRow, cursorChanged || shape);
    return out;
}

std::string renderFinalScreen(const Frame& frame, const RenderStyle& style) {
    int last = -1;
    for (int row = emu::kTextRows - 1; row >= 0; --row) {
        if (!rowBlank(frame, row)) {
            last = row;
            break;
        }
    }
    last = std::max(last, frame.cursorRow - 1);
    std::string out;
    for (int row = 0; row <= last; ++row) {
        int end = emu::kTextColumns;
        while (end > 0 && blankCell(frame.at(end - 1, row))) --end;
        ColourState colours(style);
        for (int column = 0; column < end; ++column) colours.write(out, frame.at(column, row));
        if (end > 0) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

bool textLegibleOnScreen(const std::string& text, const Frame& frame) {
    std::vector<std::u32string> rows;
    for (int row = 0; row < emu::kTextRows; ++row) {
        std::u32string s;
        for (int column = 0; column < emu::kTextColumns; ++column) {
            const TermCell& c = frame.at(column, row);
            // A character too faint to read counts as not there.
            s += (c.ch != U' ' && !readable(c)) ? U'\0' : c.ch;
        }
        rows.push_back(std::move(s));
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        while (!line.empty() && (line.back() == ' ')) line.pop_back();
        std::u32string wanted = unicodeOf(line);
        // A long line wraps on screen: each screen row's share must be found.
        for (std::size_t at = 0; at < wanted.size(); at += emu::kTextColumns) {
            std::u32string piece = wanted.substr(at, emu::kTextColumns);
            bool found = std::any_of(rows.begin(), rows.end(),
                                     [&](const std::u32string& r) { return r.find(piece) != std::u32string::npos; });
            if (!found) return false;
        }
        start = end + 1;
    }
    return true;
}

std::string standardOutputAsText(const std::string& dosText, bool utf8) {
    std::string out;
    for (char ch : dosText) {
        auto b = static_cast<std::uint8_t>(ch);
        if (b == '\n' || b == '\t') out += static_cast<char>(b);
        else if (b < 32) continue;  // CR and the other controls move the DOS cursor, not text
        else if (!utf8) out += text::asciiStandIn(b);
        else appendUtf8(out, b == 255 ? U' ' : text::cp437ToUnicode(b));
    }
    return out;
}

}  // namespace host::terminal
