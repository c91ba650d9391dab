// Rendering only the rows that changed: the rows the watch names, drawn again over the old
// picture with Vga::renderRows, must give the whole new picture as Vga::render draws it, pixel
// for pixel; and a change in one place names only the rows it reaches. The watch must never
// miss a change that shows, and must name nothing for a still screen, which is what keeps an
// idle host idle.
#include "machine/vga_row_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "machine/machine.h"

namespace {

using emu::Machine;

constexpr int kBlinkRow = 10, kColourRow = 7, kGlyphRow = 12, kCursorRow = 5, kLineRow = 18;

// A screen with something of each kind in a row of its own: yellow on blue (colours 14 and 1)
// only in row 7, a blinking cell in row 10, character 01h only in row 12, the cursor in row 5,
// a line-drawing character in row 18.
void mixedScreen(Machine& m) {
    std::uint8_t* t = m.textScreen();
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            t[row * 160 + col * 2] = static_cast<std::uint8_t>('A' + (row + col) % 26);
            t[row * 160 + col * 2 + 1] = row == kColourRow ? 0x1E : 0x07;
        }
    t[kBlinkRow * 160 + 10] = 0xDB;
    t[kBlinkRow * 160 + 11] = 0x8C;
    t[kGlyphRow * 160] = 0x01;
    t[kLineRow * 160 + 20] = 0xC4;
    m.vga().setCursorShapeBios(0x0607);
    m.vga().setCursorPosition(3, kCursorRow);
}

// Byte `offset` of the font in plane 2, through the sequencer and graphics registers as a
// program that loads glyphs sets them.
void writeGlyphByte(Machine& m, std::uint32_t offset, std::uint8_t value) {
    m.outWord(0x3C4, 0x0402);  // map mask: plane 2
    m.outWord(0x3C4, 0x0704);  // sequential addressing
    m.outWord(0x3CE, 0x0204);  // read plane 2
    m.outWord(0x3CE, 0x0005);
    m.outWord(0x3CE, 0x0406);  // A000h, 64 KB
    m.writeByte(0xA000, offset, value);
}

// A still screen: the cursor off, nothing blinking.
void stillScreen(Machine& m) { m.vga().setCursorShapeBios(0x2000); }

std::vector<std::uint32_t> wholePicture(const Machine& m) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(emu::kPixelWidth) * emu::kPixelHeight);
    m.vga().renderRows(m.now(), 0, emu::kTextRows, px, emu::kPixelWidth);
    return px;
}

// The 32-bit picture as render()'s RGB bytes.
std::vector<std::uint8_t> asRgb(const std::vector<std::uint32_t>& px) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t p : px) rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
    return rgb;
}

std::uint32_t rows(std::initializer_list<int> list) {
    std::uint32_t bits = 0;
    for (int r : list) bits |= 1u << r;
    return bits;
}

TEST(VgaRowWatch, RedrawingTheNamedRowsGivesTheWholePicture) {
    struct Case {
        const char* what;
        std::function<void(Machine&)> change;
        std::uint32_t expected;  // the rows named
    };
    const Case cases[] = {
        {"a character", [](Machine& m) { m.textScreen()[3 * 160 + 40] = '#'; }, rows({3})},
        {"an attribute", [](Machine& m) { m.textScreen()[24 * 160 + 159] = 0x4F; }, rows({24})},
        {"the DAC entry of colour 14", [](Machine& m) {
             m.out(0x3C8, 0x3E);
             for (int i = 0; i < 3; ++i) m.out(0x3C9, 0x10);
         }, rows({kColourRow})},
        {"the attribute palette's colour 1", [](Machine& m) {
             m.in(0x3DA);
             m.out(0x3C0, 0x01);
             m.out(0x3C0, 0x3F);
         }, rows({kColourRow})},
        {"glyph 01h in plane 2", [](Machine& m) { writeGlyphByte(m, 0x01 * 32 + 3, 0xFF); }, rows({kGlyphRow})},
        {"the cursor moved", [](Machine& m) { m.vga().setCursorPosition(70, 20); }, rows({kCursorRow, 20})},
        {"the cursor's lines", [](Machine& m) { m.vga().setCursorShapeBios(0x0007); }, rows({kCursorRow})},
        {"the cursor hidden", [](Machine& m) { m.vga().setCursorShapeBios(0x2000); }, rows({kCursorRow})},
        {"the cursor's phase", [](Machine& m) { m.advanceBy(8 * emu::kFrameNanos); }, rows({kCursorRow})},
        {"the blink phase", [](Machine& m) { m.advanceBy(16 * emu::kFrameNanos); }, rows({kBlinkRow})},
        {"blink off: bright backgrounds", [](Machine& m) {
             m.in(0x3DA);
             m.out(0x3C0, 0x10);
             m.out(0x3C0, 0x04);  // line graphics only
         }, emu::VgaRowWatch::kAllRows},
        {"8-dot characters", [](Machine& m) { m.outWord(0x3C4, 0x0101); }, emu::VgaRowWatch::kAllRows},
        {"the cell height", [](Machine& m) { m.outWord(0x3D4, 0x0709); }, emu::VgaRowWatch::kAllRows},
        {"a DAC entry written as it was", [](Machine& m) {
             m.out(0x3C8, 0x3E);
             for (std::uint8_t v : {0x3F, 0x3F, 0x15}) m.out(0x3C9, v);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.advanceTo(32 * emu::kFrameNanos);  // both phases on, for a frame of 16 and 8 at least
        mixedScreen(m);
        emu::VgaRowWatch watch;
        EXPECT_EQ(watch.changedRows(m.vga(), m.now()), emu::VgaRowWatch::kAllRows) << "the first look names all";
        std::vector<std::uint32_t> picture = wholePicture(m);
        EXPECT_EQ(asRgb(picture), m.vga().render(m.now())) << "rows drawn one by one differ from the whole";

        c.change(m);
        std::uint32_t named = watch.changedRows(m.vga(), m.now());
        EXPECT_EQ(named, c.expected);
        for (int r = 0; r < emu::kTextRows; ++r)
            if (named >> r & 1)
                m.vga().renderRows(m.now(), r, r + 1,
                                   std::span(picture).subspan(static_cast<std::size_t>(r) * 16 * emu::kPixelWidth),
                                   emu::kPixelWidth);
        EXPECT_EQ(asRgb(picture), m.vga().render(m.now())) << "the rows drawn again do not make the new picture";
        EXPECT_EQ(watch.changedRows(m.vga(), m.now()), 0u) << "seen once is enough";
    }
}

TEST(VgaRowWatch, ForgetNamesEveryRowAgain) {
    Machine m;
    emu::VgaRowWatch watch;
    watch.changedRows(m.vga(), m.now());
    watch.forget();
    EXPECT_EQ(watch.changedRows(m.vga(), m.now()), emu::VgaRowWatch::kAllRows);
}

TEST(VgaRowWatch, EveryKindOfVisibleChangeIsSeen) {
    struct Case {
        const char* what;
        std::function<void(Machine&)> change;
    };
    const Case cases[] = {
        {"a character written straight into the text buffer", [](Machine& m) { m.textScreen()[0] = 'X'; }},
        {"an attribute byte", [](Machine& m) { m.textScreen()[3999] = 0x1F; }},
        {"a DAC entry", [](Machine& m) {
             m.out(0x3C8, 0);
             for (int i = 0; i < 3; ++i) m.out(0x3C9, 0x3F);
         }},
        {"the attribute palette", [](Machine& m) {
             m.in(0x3DA);
             m.out(0x3C0, 0x01);
             m.out(0x3C0, 0x3F);
         }},
        {"a glyph in plane 2", [](Machine& m) { writeGlyphByte(m, 'A' * 32, 0xFF); }},
        {"the cursor shown", [](Machine& m) { m.vga().setCursorShapeBios(0x0607); }},
        {"the font reloaded", [](Machine& m) { m.vga().loadRomFont(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        // A still screen on which each change shows: an "A" in colour 1 in the first cell, in
        // a glyph that is not the ROM's (so that reloading the font changes it).
        stillScreen(m);
        m.textScreen()[0] = 'A';
        m.textScreen()[1] = 0x01;
        writeGlyphByte(m, 'A' * 32 + 8, 0x5A);
        emu::VgaRowWatch watch;
        EXPECT_NE(watch.changedRows(m.vga(), m.now()), 0u) << "the first look always draws";
        m.advanceBy(emu::kFrameNanos);
        EXPECT_EQ(watch.changedRows(m.vga(), m.now()), 0u);
        c.change(m);
        m.advanceBy(emu::kFrameNanos);
        EXPECT_NE(watch.changedRows(m.vga(), m.now()), 0u);
        EXPECT_EQ(watch.changedRows(m.vga(), m.now()), 0u) << "seen once is enough";
    }
}

TEST(VgaRowWatch, PhasesCountOnlyWhenSomethingBlinks) {
    Machine m;
    stillScreen(m);
    emu::VgaRowWatch watch;
    watch.changedRows(m.vga(), m.now());
    // A still screen stays still for a minute of frames, and has nothing due.
    for (int f = 0; f < 70 * 60; ++f) {
        m.advanceBy(emu::kFrameNanos);
        ASSERT_EQ(watch.changedRows(m.vga(), m.now()), 0u) << "frame " << f;
    }
    EXPECT_EQ(emu::VgaRowWatch::nextDue(m.vga(), m.now()), emu::kForever);

    // A blinking cell: the character phase (16 frames on, 16 off) shows, at the time said.
    m.textScreen()[1] = 0x87;
    watch.changedRows(m.vga(), m.now());
    emu::Nanos due = emu::VgaRowWatch::nextDue(m.vga(), m.now());
    ASSERT_GT(due, m.now());
    EXPECT_EQ(due % (16 * emu::kFrameNanos), 0u);
    m.advanceTo(due - 1);
    EXPECT_EQ(watch.changedRows(m.vga(), m.now()), 0u);
    m.advanceTo(due);
    EXPECT_NE(watch.changedRows(m.vga(), m.now()), 0u);

    // The cursor shown: its phase (8 and 8) comes first.
    m.textScreen()[1] = 0x07;
    m.vga().setCursorShapeBios(0x0607);
    watch.changedRows(m.vga(), m.now());
    due = emu::VgaRowWatch::nextDue(m.vga(), m.now());
    EXPECT_EQ(due - m.now(), 8 * emu::kFrameNanos);
    m.advanceTo(due);
    EXPECT_NE(watch.changedRows(m.vga(), m.now()), 0u);
}

TEST(RenderRows, DrawsIntoAWiderBufferAndRefusesWhatDoesNotFit) {
    Machine m;
    mixedScreen(m);
    // Rows 6 and 7 into a buffer of 1000-pixel lines: each line lands at its pitch.
    const std::size_t pitch = 1000;
    std::vector<std::uint32_t> wide(pitch * 32 - (pitch - emu::kPixelWidth), 0xDEADBEEF);
    m.vga().renderRows(m.now(), 6, 8, wide, pitch);
    std::vector<std::uint32_t> whole = wholePicture(m);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < emu::kPixelWidth; ++x)
            ASSERT_EQ(wide[y * pitch + x], whole[(6 * 16 + y) * emu::kPixelWidth + x]) << x << "," << y;
    EXPECT_EQ(wide[pitch - 1], 0xDEADBEEFu) << "drawn past the picture's width";

    EXPECT_THROW(m.vga().renderRows(m.now(), 6, 8, std::span(wide).first(wide.size() - 1), pitch),
                 std::invalid_argument);
    EXPECT_THROW(m.vga().renderRows(m.now(), 6, 8, wide, emu::kPixelWidth - 1), std::invalid_argument);
    EXPECT_THROW(m.vga().renderRows(m.now(), 24, 26, wide, pitch), std::invalid_argument);
    EXPECT_THROW(m.vga().renderRows(m.now(), -1, 1, wide, pitch), std::invalid_argument);
    EXPECT_NO_THROW(m.vga().renderRows(m.now(), 25, 25, {}, pitch)) << "no rows: nothing to hold";
}

}  // namespace
