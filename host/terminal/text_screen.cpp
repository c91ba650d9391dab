#include "host/terminal/text_screen.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace host::terminal {
namespace {

void appendNumber(std::string& out, int n) {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

int squaredDistance(const emu::Rgb& a, int r, int g, int b) {
    return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

// The nearest of xterm's 256 colours above the first 16 (whose values each terminal sets).
int nearest256(const emu::Rgb& c) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
        return best;
    };
    int r = level(c.r), g = level(c.g), b = level(c.b);
    int cube = 16 + 36 * r + 6 * g + b;
    int cubeDistance = squaredDistance(c, kLevels[r], kLevels[g], kLevels[b]);
    int grey = std::clamp(((c.r + c.g + c.b) / 3 - 8 + 5) / 10, 0, 23);
    int greyValue = 8 + 10 * grey;
    return squaredDistance(c, greyValue, greyValue, greyValue) < cubeDistance ? 232 + grey : cube;
}

// How far `c` is from standard colour `i` (in SGR order), weighted as the eye weighs the
// channels, so that a dim grey does not turn blue.
int standardDistance(const emu::Rgb& c, int i) {
    const emu::Rgb& s = standardColours()[static_cast<std::size_t>(i)];
    int dr = c.r - s.r, dg = c.g - s.g, db = c.b - s.b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// The nearest of the first `count` standard colours (8 or 16), in SGR order.
int nearestStandard(const emu::Rgb& c, int count) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < count; ++i) {
        int d = standardDistance(c, i);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

void TextScreenWatch::forget() {
    valid_ = false;
    watch_.forget();
}

const TextSnapshot& TextScreenWatch::take(const emu::Vga& vga, emu::Nanos now) {
    TextSnapshot& s = snapshot_;
    s.lookChanged = !valid_ || changes_ != vga.changeCount();
    if (s.lookChanged) {
        for (int i = 0; i < 16; ++i) s.colours[static_cast<std::size_t>(i)] = vga.colour(i);
        for (int code = 0; code < 256; ++code) {
            auto c = static_cast<std::uint8_t>(code);
            s.glyphs[c] = vga.glyph(c);
            s.redefined[c] = !emu::isRomGlyph(c, s.glyphs[c]);
        }
        s.blink = vga.blinkEnabled();
        valid_ = true;
        changes_ = vga.changeCount();
    }
    s.changedRows = watch_.changedRows(vga, now);
    const std::uint8_t* text = vga.textMemory();
    constexpr int kRowBytes = emu::kTextColumns * 2;
    for (int row = 0; row < emu::kTextRows; ++row)
        if (s.changedRows >> row & 1) std::copy_n(text + row * kRowBytes, kRowBytes, s.text.begin() + row * kRowBytes);
    s.blinkVisible = emu::Vga::blinkOn(now);
    int column = vga.cursorColumn(), row = vga.cursorRow();
    s.cursorVisible = !vga.cursorDisabled() && column >= 0 && column < emu::kTextColumns && row >= 0 &&
                      row < emu::kTextRows;
    s.cursorColumn = std::clamp(column, 0, emu::kTextColumns - 1);
    s.cursorRow = std::clamp(row, 0, emu::kTextRows - 1);
    s.cursorBlock = vga.cursorEnd() - vga.cursorStart() + 1 >= 8;
    return s;
}

const std::array<emu::Rgb, 16>& standardColours() {
    static const std::array<emu::Rgb, 16> colours = [] {
        std::array<emu::Rgb, 16> c{};
        for (int i = 0; i < 16; ++i) {
            // SGR order: bit 0 red, bit 1 green, bit 2 blue, bit 3 bright.
            auto level = [&](int bit) {
                return static_cast<std::uint8_t>(((i >> bit) & 1) * 0xAA + ((i >> 3) & 1) * 0x55);
            };
            c[static_cast<std::size_t>(i)] = {level(0), level(1), level(2)};
        }
        c[3] = {0xAA, 0x55, 0x00};  // brown, as the card shows its colour 6
        return c;
    }();
    return colours;
}

std::uint32_t reduceColour(const emu::Rgb& c, ColourDepth depth) {
    switch (depth) {
        case ColourDepth::Indexed256: return static_cast<std::uint32_t>(nearest256(c));
        case ColourDepth::Basic16: return static_cast<std::uint32_t>(nearestStandard(c, 16));
        case ColourDepth::Basic8: return static_cast<std::uint32_t>(nearestStandard(c, 8));
        case ColourDepth::Direct: break;
    }
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

std::uint32_t reduceColourHeld(const emu::Rgb& c, ColourDepth depth, std::uint32_t shown) {
    const int count = depth == ColourDepth::Basic8 ? 8 : 16;
    const int nearest = nearestStandard(c, count);
    if (shown >= static_cast<std::uint32_t>(count) || static_cast<int>(shown) == nearest) return static_cast<std::uint32_t>(nearest);
    // Held while no more than 9/8 as far as the nearest.
    constexpr int kHeldEighths = 9;
    const int best = standardDistance(c, nearest), held = standardDistance(c, static_cast<int>(shown));
    return static_cast<std::uint32_t>(held * 8 <= best * kHeldEighths ? static_cast<int>(shown) : nearest);
}

int sgrColour(int c) { return (c & 2) | (c & 1) << 2 | (c & 4) >> 2; }

void CursorTrack::position(int column, int row) {
    out_ += "\x1b[";
    appendNumber(out_, top_ + row + 1);
    out_ += ';';
    appendNumber(out_, left_ + column + 1);
    out_ += 'H';
}

namespace {

// CSI n <final>, n left out when it is 1.
std::string relative(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) appendNumber(s, n);
    s += final;
    return s;
}

}  // namespace

// The shortest way from where the cursor stands, which is known, to (column, row) below or
// beside it, with the relative moves every ANSI terminal has; empty when there is none. With
// `lineStarts` also backspaces and carriage returns: a left move and the start of a row.
std::string CursorTrack::shortMove(int column, int row) const {
    if (row == row_ && column_ >= 0 && column > column_) return relative(column - column_, 'C');
    if (!lineStarts_ || row < row_ || row_ < 0) return {};
    // Across the row: back from where the cursor is, or on from the row's start.
    auto across = [&](int from) {
        if (column == from) return std::string();
        if (column > from) return relative(column - from, 'C');
        std::string back = relative(from - column, 'D');
        std::string backspaces(static_cast<std::size_t>(from - column), '\b');
        std::string restart = "\r" + (column > 0 ? relative(column, 'C') : std::string());
        for (const std::string* s : {&backspaces, &restart})
            if (s->size() < back.size()) back = *s;
        return back;
    };
    if (row == row_) return column_ >= 0 ? across(column_) : std::string();
    // Down: CSI B stops at the bottom and never scrolls; CR LF to the next row's start.
    std::string fromStart = (row == row_ + 1 ? std::string("\r\n") : "\r" + relative(row - row_, 'B')) +
                            (column > 0 ? relative(column, 'C') : std::string());
    if (column_ < 0) return fromStart;
    std::string down = relative(row - row_, 'B') + across(column_);
    return down.size() < fromStart.size() ? down : fromStart;
}

void CursorTrack::moveTo(int column, int row) {
    if (!hidden_ && wasVisible_) {
        out_ += "\x1b[?25l";  // no cursor flying over the screen while it is drawn
        hidden_ = true;
    }
    if (row == row_ && column == column_) return;
    std::string shorter = shortMove(column, row);
    std::string full;
    full += "\x1b[";
    appendNumber(full, top_ + row + 1);
    if (left_ + column > 0 || !lineStarts_) {
        full += ';';
        appendNumber(full, left_ + column + 1);
    }
    full += 'H';
    out_ += !shorter.empty() && shorter.size() < full.size() ? shorter : full;
}

void CursorTrack::written(int column, int row) {
    row_ = row;
    // After the last column the terminal may wait to wrap: where it stands is unclear.
    column_ = column + 1 < emu::kTextColumns ? column + 1 : -1;
}

void CursorTrack::finish(bool visible, int column, int row, bool moved) {
    if (visible) {
        if (moved || drew()) position(column, row);
        if (hidden_ || !wasVisible_) out_ += "\x1b[?25h";
    } else if (!hidden_ && wasVisible_) {
        out_ += "\x1b[?25l";
    }
}

}  // namespace host::terminal
