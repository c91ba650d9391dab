// The cell-to-terminal rendering: block elements for redefined glyphs, colours through the DAC,
// blink, minimal diffs (checked by playing the output on a small terminal model), and what is
// left in the terminal after the program.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "text/cp437.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "host/terminal/screen_render.h"
#include "platform/video.h"

namespace {

using host::terminal::blockElementFor;
using host::terminal::cellCharacter;
using host::terminal::composeFrame;
using host::terminal::Frame;
using host::terminal::Glyph;
using host::terminal::renderFrame;
using host::terminal::TermCell;

// --- a small terminal: enough of CUP, SGR truecolour, cursor visibility and UTF-8 -------------

struct TerminalModel {
    Frame screen;
    int row = 0, column = 0;
    bool cursorShown = true;
    emu::Rgb fg{1, 2, 3}, bg{4, 5, 6};  // deliberately no colour the frames use
    int cursorPositionings = 0;

    void play(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char b = static_cast<unsigned char>(s[i]);
            if (b == 0x1b) {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[');
                std::size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
                ASSERT_LT(j, s.size());
                control(s.substr(i + 2, j - i - 2), s[j]);
                i = j + 1;
                continue;
            }
            std::optional<text::Utf8Char> decoded = text::decodeUtf8(std::string_view(s).substr(i));
            ASSERT_TRUE(decoded) << "not valid UTF-8 at byte " << i;
            char32_t cp = decoded->codePoint;
            i += decoded->length;
            ASSERT_LT(row, emu::kTextRows);
            ASSERT_LT(column, emu::kTextColumns) << "wrote past the right edge";
            TermCell& c = screen.at(column, row);
            c.ch = cp;
            c.fg = fg;
            c.bg = bg;
            ++column;
            if (column == emu::kTextColumns) column = 99;  // pending wrap: only a CUP gets out of it
        }
    }

    void control(const std::string& params, char final) {
        if (final == 'H') {
            int r = 1, c = 1;
            std::sscanf(params.c_str(), "%d;%d", &r, &c);
            row = r - 1;
            column = c - 1;
            ++cursorPositionings;
        } else if (final == 'C') {
            int n = params.empty() ? 1 : std::atoi(params.c_str());
            column = std::min(emu::kTextColumns - 1, column + std::max(1, n));
        } else if (final == 'm') {
            std::vector<int> v;
            std::size_t p = 0;
            while (p <= params.size()) {
                std::size_t e = params.find(';', p);
                if (e == std::string::npos) e = params.size();
                v.push_back(std::atoi(params.substr(p, e - p).c_str()));
                p = e + 1;
            }
            for (std::size_t k = 0; k < v.size(); ++k) {
                if ((v[k] == 38 || v[k] == 48) && k + 4 < v.size() && v[k + 1] == 2) {
                    emu::Rgb c{static_cast<std::uint8_t>(v[k + 2]), static_cast<std::uint8_t>(v[k + 3]),
                               static_cast<std::uint8_t>(v[k + 4])};
                    (v[k] == 38 ? fg : bg) = c;
                    k += 4;
                }
            }
        } else if (params == "?25" && final == 'l') {
            cursorShown = false;
        } else if (params == "?25" && final == 'h') {
            cursorShown = true;
        }
    }

    // Shown alike: same character and background, same foreground where it can be seen.
    void expectShows(const Frame& f) const {
        for (int r = 0; r < emu::kTextRows; ++r) {
            for (int c = 0; c < emu::kTextColumns; ++c) {
                const TermCell& want = f.at(c, r);
                const TermCell& got = screen.at(c, r);
                ASSERT_EQ(got.ch, want.ch) << "cell " << c << "," << r;
                ASSERT_TRUE(got.bg.r == want.bg.r && got.bg.g == want.bg.g && got.bg.b == want.bg.b)
                    << "background of cell " << c << "," << r;
                if (want.ch != U' ') {
                    ASSERT_TRUE(got.fg.r == want.fg.r && got.fg.g == want.fg.g && got.fg.b == want.fg.b)
                        << "foreground of cell " << c << "," << r;
                }
            }
        }
        EXPECT_EQ(cursorShown, f.cursorVisible);
        if (f.cursorVisible) {
            EXPECT_EQ(row, f.cursorRow);
            EXPECT_EQ(column, f.cursorColumn);
        }
    }
};

Frame patternFrame(unsigned seed) {
    std::mt19937 rng(seed);
    Frame f;
    const emu::Rgb colours[] = {{0, 0, 0}, {170, 0, 0}, {85, 255, 85}, {255, 255, 255}};
    for (auto& c : f.cells) {
        c.ch = U"ab ─█▌"[rng() % 6];
        c.fg = colours[rng() % 4];
        c.bg = colours[rng() % 4];
        if (c.ch == U' ') c.fg = c.bg;
    }
    f.cursorVisible = seed % 2 == 0;
    f.cursorColumn = static_cast<int>(rng() % 80);
    f.cursorRow = static_cast<int>(rng() % 25);
    return f;
}

Glyph rows(std::initializer_list<std::pair<int, std::uint8_t>> set) {
    Glyph g{};
    for (auto [r, v] : set) g[static_cast<std::size_t>(r)] = v;
    return g;
}

// --- block elements ------------------------------------------------------------------------------

TEST(BlockElement, BarGlyphsAndOtherShapes) {
    const std::uint8_t masks[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    const char32_t lefts[8] = {U' ', U'▏', U'▎', U'▍', U'▌', U'▋', U'▊', U'▉'};
    // The reading bar: the full cell (stripe and line across the width) and the partial cells.
    EXPECT_EQ(blockElementFor(rows({{3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {9, 0xFF}})), U'█');
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(blockElementFor(rows({{3, masks[r]}, {4, masks[r]}, {5, masks[r]}, {9, masks[r]}})), lefts[r])
            << "mask " << r;

    struct Case {
        Glyph glyph;
        char32_t want;
    };
    Glyph all;
    all.fill(0xFF);
    Glyph right;
    right.fill(0x0F);
    const Case cases[] = {
        {all, U'█'},
        {rows({{14, 0xFF}, {15, 0xFF}}), U'▁'},
        {rows({{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}), U'▄'},
        {rows({{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}}), U'▀'},
        {right, U'▐'},
        {Glyph{}, U' '},
        // Not a block shape at all: the nearest one; a few dots are nearest to a blank.
        {rows({{7, 0x18}, {8, 0x18}}), U' '},
    };
    for (const Case& c : cases) EXPECT_EQ(blockElementFor(c.glyph), c.want);
}

TEST(BlockElement, RomGlyphsShowTheirCodePageForm) {
    const auto& rom = emu::romFont8x16();
    auto romGlyph = [&](int code) {
        Glyph g;
        std::copy_n(rom.begin() + code * 16, 16, g.begin());
        return g;
    };
    EXPECT_EQ(cellCharacter(0xC4, romGlyph(0xC4)), U'─');
    EXPECT_EQ(cellCharacter('A', romGlyph('A')), U'A');
    for (int code : {0, 32, 255}) EXPECT_EQ(cellCharacter(static_cast<std::uint8_t>(code), romGlyph(code)), U' ');
    // A redefined glyph is judged by its shape, whatever the code page says the code is.
    EXPECT_EQ(cellCharacter(0xC6, rows({{3, 0xF0}, {4, 0xF0}, {5, 0xF0}, {9, 0xF0}})), U'▌');
}

// --- frames from the card ---------------------------------------------------------------------------

class MachineScreen : public testing::Test {
protected:
    emu::Machine machine;
    platform::MachineBinding binding{machine};

    void put(int column, int row, std::uint8_t ch, std::uint8_t attr) {
        machine.textScreen()[row * 160 + column * 2] = ch;
        machine.textScreen()[row * 160 + column * 2 + 1] = attr;
    }
    static bool rgbIs(const emu::Rgb& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }
};

TEST_F(MachineScreen, ColoursFollowTheDacSoFadesShow) {
    put(0, 0, 'X', 0x1E);  // yellow on blue
    Frame before = composeFrame(machine.vga(), machine.now());
    EXPECT_TRUE(rgbIs(before.at(0, 0).fg, 255, 255, 85));
    EXPECT_TRUE(rgbIs(before.at(0, 0).bg, 0, 0, 170));
    // Yellow (colour 14) is DAC entry 3Eh; blue is entry 1. Dim both halfway.
    platform::writeDac(0x3E, 31, 31, 10);
    platform::writeDac(0x01, 0, 0, 21);
    Frame after = composeFrame(machine.vga(), machine.now());
    EXPECT_TRUE(rgbIs(after.at(0, 0).fg, 31 << 2 | 31 >> 4, 31 << 2 | 31 >> 4, 10 << 2 | 10 >> 4));
    EXPECT_TRUE(rgbIs(after.at(0, 0).bg, 0, 0, 21 << 2 | 21 >> 4));
    // The whole palette black: nothing to see, so the cell is a blank.
    std::uint8_t black[768] = {};
    platform::writeDacBlock(black);
    Frame dark = composeFrame(machine.vga(), machine.now());
    EXPECT_EQ(dark.at(0, 0).ch, U' ');
    EXPECT_TRUE(rgbIs(dark.at(0, 0).bg, 0, 0, 0));
}

TEST_F(MachineScreen, BlinkHidesForegroundInTheOffPhaseAndLimitsBackground) {
    put(0, 0, 'B', 0x8C);  // blinking light red on black
    put(1, 0, 'C', 0xCF);  // blink bit with background 4 (red) under blink
    emu::Nanos on = 0, off = 16 * emu::kFrameNanos;
    ASSERT_TRUE(emu::Vga::blinkOn(on));
    ASSERT_FALSE(emu::Vga::blinkOn(off));
    Frame a = composeFrame(machine.vga(), on), b = composeFrame(machine.vga(), off);
    EXPECT_EQ(a.at(0, 0).ch, U'B');
    EXPECT_EQ(b.at(0, 0).ch, U' ');
    EXPECT_TRUE(rgbIs(a.at(1, 0).bg, 170, 0, 0));
    EXPECT_EQ(a.at(1, 0).ch, U'C');
}

TEST_F(MachineScreen, RedefinedBarGlyphsShowAsBlocksAndCursorFollowsCard) {
    const std::uint8_t full[16] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0};
    const std::uint8_t part[16] = {0, 0, 0, 0xF8, 0xF8, 0xF8, 0, 0, 0, 0xF8, 0, 0, 0, 0, 0, 0};
    platform::uploadGlyph(198, full);
    platform::uploadGlyph(199, part);
    put(52, 22, 198, 0x0A);
    put(53, 22, 199, 0x0A);
    put(54, 22, 0xC5, 0x0A);  // not redefined: stays a box-drawing cross
    Frame f = composeFrame(machine.vga(), machine.now());
    // A full block is drawn as the cell's background in the bar's colour.
    EXPECT_EQ(f.at(52, 22).ch, U' ');
    EXPECT_TRUE(rgbIs(f.at(52, 22).bg, 85, 255, 85));
    EXPECT_EQ(f.at(53, 22).ch, U'▋');
    EXPECT_EQ(f.at(54, 22).ch, U'┼');

    platform::setCursorShape(0x2607);
    EXPECT_FALSE(composeFrame(machine.vga(), 0).cursorVisible);
    platform::setCursorShape(0x0506);
    machine.vga().setCursorPosition(3, 22);
    Frame g = composeFrame(machine.vga(), 0);
    EXPECT_TRUE(g.cursorVisible);
    EXPECT_EQ(g.cursorColumn, 3);
    EXPECT_EQ(g.cursorRow, 22);
    EXPECT_FALSE(g.cursorBlock);
}

// A composer kept from frame to frame redoes only what changed: after each kind of change it
// must show what a frame made afresh shows.
TEST_F(MachineScreen, AComposerKeptAcrossChangesAgreesWithAFreshFrame) {
    const std::uint8_t bar[16] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0};
    const emu::Nanos blinkOff = 16 * emu::kFrameNanos, blinkOnAgain = 32 * emu::kFrameNanos;
    struct Step {
        const char* what;
        emu::Nanos at;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"text", 0, [&] { put(0, 0, 'X', 0x1E); put(79, 24, 'Y', 0x07); }},
        {"attribute only", 0, [&] { put(0, 0, 'X', 0x2F); }},
        {"DAC", 0, [&] { platform::writeDac(0x3F, 20, 30, 40); }},
        {"glyph of a shown code", 0, [&] { platform::uploadGlyph('X', bar); }},
        {"blinking cell", 0, [&] { put(5, 5, 'B', 0x8C); }},
        {"blink phase off", blinkOff, [] {}},
        {"blink phase on", blinkOnAgain, [] {}},
        {"nothing", blinkOnAgain, [] {}},
        {"cursor", blinkOnAgain, [&] { machine.vga().setCursorPosition(7, 9); }},
    };
    host::terminal::FrameComposer composer;
    for (const Step& step : steps) {
        step.change();
        const Frame& kept = composer.compose(machine.vga(), step.at);
        const Frame fresh = composeFrame(machine.vga(), step.at);
        EXPECT_TRUE(kept.cells == fresh.cells) << "after: " << step.what;
        EXPECT_EQ(kept.cursorColumn, fresh.cursorColumn) << step.what;
        EXPECT_EQ(kept.cursorRow, fresh.cursorRow) << step.what;
    }
}

// --- diffs ---------------------------------------------------------------------------------------------

TEST(RenderFrame, PlayedOnATerminalTheOutputShowsTheNextFrame) {
    for (unsigned seed = 0; seed < 6; ++seed) {
        TerminalModel term;
        Frame first = patternFrame(seed);
        term.play(renderFrame(nullptr, first));
        term.expectShows(first);
        // A few scattered changes, then a wholly different frame.
        Frame second = first;
        std::mt19937 rng(seed + 100);
        for (int k = 0; k < 40; ++k) {
            TermCell& c = second.cells[rng() % second.cells.size()];
            c.ch = U'z';
            c.fg = {255, 255, 85};
        }
        second.cursorVisible = !first.cursorVisible;
        term.play(renderFrame(&first, second));
        term.expectShows(second);
        Frame third = patternFrame(seed + 1000);
        term.play(renderFrame(&second, third));
        term.expectShows(third);
    }
}

TEST(RenderFrame, OnlyChangedCellsAreSent) {
    Frame f = patternFrame(1);  // cursor hidden
    EXPECT_EQ(renderFrame(&f, f), "");

    // One changed cell: one cursor move, one colour change, the character.
    Frame g = f;
    g.at(10, 5) = TermCell{U'Q', {255, 0, 0}, {0, 0, 170}};
    EXPECT_EQ(renderFrame(&f, g), "\x1b[6;11H\x1b[38;2;255;0;0;48;2;0;0;170mQ");

    // A run of changes on one row needs one move; same colours need no new colour setting.
    Frame h = f;
    for (int c = 20; c < 25; ++c) h.at(c, 7) = TermCell{U'─', {170, 170, 170}, {0, 0, 0}};
    std::string out = renderFrame(&f, h);
    EXPECT_EQ(out, "\x1b[8;21H\x1b[38;2;170;170;170;48;2;0;0;0m─────");

    // The cursor moving alone is only a move.
    Frame k = f;
    k.cursorVisible = true;
    Frame m = k;
    m.cursorColumn = (k.cursorColumn + 1) % 80;
    EXPECT_EQ(renderFrame(&k, m), "\x1b[" + std::to_string(m.cursorRow + 1) + ";" + std::to_string(m.cursorColumn + 1) + "H");
}

// --- after the program ---------------------------------------------------------------------------------

Frame textFrame(std::initializer_list<std::pair<int, const char*>> lines, emu::Rgb fg, int cursorRow) {
    Frame f;
    for (auto& c : f.cells) c = TermCell{U' ', {0, 0, 0}, {0, 0, 0}};
    for (auto [row, text] : lines)
        for (int i = 0; text[i]; ++i) f.at(i, row) = TermCell{static_cast<char32_t>(text[i]), fg, {0, 0, 0}};
    f.cursorRow = cursorRow;
    f.cursorVisible = true;
    return f;
}

TEST(FinalScreen, KeepsRowsUpToTheCursorAndTrimsBlanks) {
    const emu::Rgb grey{170, 170, 170};
    // Picture rows 0 and 2, cursor on blank row 4: rows 0..3 printed, the cursor row left for
    // the shell's prompt.
    Frame f = textFrame({{0, "top"}, {2, "mid  "}}, grey, 4);
    EXPECT_EQ(host::terminal::renderFinalScreen(f),
              "\x1b[38;2;170;170;170;48;2;0;0;0mtop\x1b[0m\n\n\x1b[38;2;170;170;170;48;2;0;0;0mmid\x1b[0m\n\n");
    // Something below the cursor stays.
    Frame g = textFrame({{20, "low"}}, grey, 0);
    std::string out = host::terminal::renderFinalScreen(g);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 21);
    EXPECT_NE(out.find("low"), std::string::npos);
}

TEST(FinalScreen, StandardOutputCountsAsShownOnlyWhenReadable) {
    const std::string error = "Runtime error 002 at 0000:0042.\r\n";
    Frame shown = textFrame({{1, "C:\\>READER"}, {2, "Runtime error 002 at 0000:0042."}}, {170, 170, 170}, 3);
    EXPECT_TRUE(host::terminal::textLegibleOnScreen(error, shown));
    Frame faint = textFrame({{2, "Runtime error 002 at 0000:0042."}}, {20, 20, 20}, 3);
    EXPECT_FALSE(host::terminal::textLegibleOnScreen(error, faint));
    Frame other = textFrame({{2, "something else"}}, {170, 170, 170}, 3);
    EXPECT_FALSE(host::terminal::textLegibleOnScreen(error, other));
    EXPECT_TRUE(host::terminal::textLegibleOnScreen("", other));
    EXPECT_EQ(host::terminal::standardOutputAsText("a\xC4\r\nb"), "a─\nb");
}

}  // namespace
