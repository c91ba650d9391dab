#include <gtest/gtest.h>

#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"

namespace {

using emu::Machine;

TEST(Dac, WriteIndexAdvancesAfterBlueAndWraps) {
    Machine m;
    m.out(0x3C8, 0xFF);
    for (int v : {1, 2, 3, 4, 5, 6}) m.out(0x3C9, static_cast<std::uint8_t>(v));
    EXPECT_EQ(m.vga().dacEntry(0xFF).r, 1);
    EXPECT_EQ(m.vga().dacEntry(0xFF).b, 3);
    EXPECT_EQ(m.vga().dacEntry(0x00).r, 4);  // wrapped to entry 0
    EXPECT_EQ(m.vga().dacEntry(0x00).b, 6);
}

TEST(Dac, EntryChangesOnlyWhenBlueArrives) {
    Machine m;
    auto before = m.vga().dacEntry(7);
    m.out(0x3C8, 7);
    m.out(0x3C9, 0x3F);
    m.out(0x3C9, 0x3F);
    EXPECT_EQ(m.vga().dacEntry(7).r, before.r);
    m.out(0x3C9, 0x3F);
    EXPECT_EQ(m.vga().dacEntry(7).r, 0x3F);
}

TEST(Dac, ReadAndWriteIndicesAreSeparate) {
    Machine m;
    m.out(0x3C8, 5);   // write index 5
    m.out(0x3C7, 1);   // read index 1
    EXPECT_EQ(m.in(0x3C7), 3);  // read mode
    m.out(0x3C9, 0x10);
    m.out(0x3C9, 0x11);
    m.out(0x3C9, 0x12);  // lands at 5, not 1
    // Entry 1 is the default blue: 0, 0, 2Ah.
    EXPECT_EQ(m.in(0x3C9), 0x00);
    EXPECT_EQ(m.in(0x3C9), 0x00);
    EXPECT_EQ(m.in(0x3C9), 0x2A);
    EXPECT_EQ(m.in(0x3C9), 0x00);  // entry 2 (green) follows
    EXPECT_EQ(m.in(0x3C9), 0x2A);
    EXPECT_EQ(m.vga().dacEntry(5).g, 0x11);
    m.out(0x3C8, 0);
    EXPECT_EQ(m.in(0x3C7), 0);  // write mode
}

TEST(Dac, ValuesAreMaskedToSixBits) {
    Machine m;
    m.out(0x3C8, 9);
    for (int i = 0; i < 3; ++i) m.out(0x3C9, 0xFF);
    EXPECT_EQ(m.vga().dacEntry(9).g, 0x3F);
}

TEST(Dac, DefaultModeThreeColours) {
    Machine m;
    struct Case {
        int colour;
        emu::Rgb expected;  // 8-bit
    } cases[] = {
        {0, {0, 0, 0}},        {1, {0, 0, 0xAA}},       {6, {0xAA, 0x55, 0x00}},
        {7, {0xAA, 0xAA, 0xAA}}, {8, {0x55, 0x55, 0x55}}, {15, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        auto rgb = m.vga().colour(c.colour);
        EXPECT_EQ(rgb.r, c.expected.r) << c.colour;
        EXPECT_EQ(rgb.g, c.expected.g) << c.colour;
        EXPECT_EQ(rgb.b, c.expected.b) << c.colour;
    }
    EXPECT_EQ(m.vga().dacIndexForColour(6), 0x14);
    EXPECT_EQ(m.vga().dacIndexForColour(8), 0x38);
    EXPECT_EQ(m.vga().dacIndexForColour(15), 0x3F);
}

class GlyphUpload : public ::testing::Test {
protected:
    Machine m;
    platform::MachineBinding bind{m};
};

TEST_F(GlyphUpload, ChangesExactlyThatGlyph) {
    std::uint8_t rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = static_cast<std::uint8_t>(0x11 * i);
    std::array<std::array<std::uint8_t, 16>, 256> before;
    for (int c = 0; c < 256; ++c) before[c] = m.vga().glyph(static_cast<std::uint8_t>(c));
    auto text = std::vector<std::uint8_t>(m.textScreen(), m.textScreen() + 4000);

    platform::uploadGlyph(198, rows);

    for (int c = 0; c < 256; ++c) {
        auto g = m.vga().glyph(static_cast<std::uint8_t>(c));
        if (c == 198) {
            for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], rows[i]);
        } else {
            EXPECT_EQ(g, before[c]) << c;
        }
    }
    // The slot's bytes 16..31 are untouched, text mode is back, the text is intact.
    EXPECT_EQ(m.vga().plane(2)[198 * 32 + 16], 0);
    EXPECT_EQ(m.vga().sequencerRegister(2), 0x03);
    EXPECT_EQ(m.vga().sequencerRegister(4), 0x03);
    EXPECT_EQ(m.vga().graphicsRegister(4), 0x00);
    EXPECT_EQ(m.vga().graphicsRegister(5), 0x10);
    EXPECT_EQ(m.vga().graphicsRegister(6), 0x0E);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), m.textScreen()));
    EXPECT_TRUE(m.interruptsEnabled());
}

TEST_F(GlyphUpload, PaletteAndGlyphAccessKeepTheCallersInterruptFlag) {
    std::uint8_t rows[16] = {};
    std::uint8_t palette[768];
    for (bool on : {true, false}) {
        m.setInterruptsEnabled(on);
        platform::uploadGlyph(199, rows);
        EXPECT_EQ(m.interruptsEnabled(), on);
        platform::readDacBlock(palette);
        EXPECT_EQ(m.interruptsEnabled(), on);
        platform::writeDacBlock(palette);
        EXPECT_EQ(m.interruptsEnabled(), on);
    }
}

TEST_F(GlyphUpload, WriteUnderTextModeRegistersLeavesFontAlone) {
    // In text mode A000h is not mapped (memory map B8000h), so the write goes nowhere.
    auto before = m.vga().glyph('A');
    m.writeByte(0xA000, 'A' * 32, 0xFF);
    EXPECT_EQ(m.vga().glyph('A'), before);
    // With A000h mapped but odd/even addressing and planes 0/1 enabled, the bytes land in
    // the text planes, not the font.
    m.outWord(0x3CE, 0x0406);  // A000h-AFFFFh, odd/even chaining still on
    m.outWord(0x3C4, 0x0302);  // planes 0 and 1
    m.writeByte(0xA000, 0x0000, 'Z');
    m.writeByte(0xA000, 0x0001, 0x4E);
    EXPECT_EQ(m.vga().glyph('A'), before);
    EXPECT_EQ(m.textScreen()[0], 'Z');
    EXPECT_EQ(m.textScreen()[1], 0x4E);
}

// Writes through the sequencer and graphics controller in planar mode (window at A0000h,
// odd/even off): the plane bytes a CPU write leaves, by write mode, function, rotation, bit
// mask, set/reset, map mask and chain 4. Every case starts from planes (and latches) holding
// 0Fh, F0h, 55h, AAh at the written offset.
struct PlanarWrite {
    const char* name;
    int mode, function, rotate;
    std::uint8_t bitMask, setReset, enableSetReset, mapMask;
    bool chain4;
    std::uint8_t value;
    std::array<std::uint8_t, 4> planes;
};

class PlanarWrites : public ::testing::TestWithParam<PlanarWrite> {
protected:
    static constexpr std::uint16_t kOffset = 0x0100;
    static constexpr std::array<std::uint8_t, 4> kLatches = {0x0F, 0xF0, 0x55, 0xAA};
    void sequencer(int index, int value) { m.outWord(0x3C4, static_cast<std::uint16_t>(value << 8 | index)); }
    void graphics(int index, int value) { m.outWord(0x3CE, static_cast<std::uint16_t>(value << 8 | index)); }
    std::uint8_t planeByte(int plane) {
        graphics(0x04, plane);
        return m.readByte(0xA000, kOffset);
    }
    Machine m;
};

TEST_P(PlanarWrites, LeaveThePlaneBytesOfTheirCase) {
    const PlanarWrite& c = GetParam();
    sequencer(0x04, 0x06);  // odd/even off
    graphics(0x06, 0x04);   // A0000h, 64 KB
    graphics(0x05, 0x00);
    for (int p = 0; p < 4; ++p) {
        sequencer(0x02, 1 << p);
        m.writeByte(0xA000, kOffset, kLatches[p]);
    }
    for (int p = 0; p < 4; ++p) ASSERT_EQ(planeByte(p), kLatches[p]) << p;  // the last read fills the latches

    sequencer(0x02, c.mapMask);
    sequencer(0x04, c.chain4 ? 0x0E : 0x06);
    graphics(0x00, c.setReset);
    graphics(0x01, c.enableSetReset);
    graphics(0x03, c.function << 3 | c.rotate);
    graphics(0x08, c.bitMask);
    graphics(0x05, c.mode);
    // With chain 4 the CPU offset's low two bits pick the plane: 4 * offset + 2 is plane 2's byte.
    m.writeByte(0xA000, c.chain4 ? 4 * kOffset + 2 : kOffset, c.value);

    sequencer(0x04, 0x06);
    graphics(0x05, 0x00);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(planeByte(p), c.planes[p]) << "plane " << p;
}

enum { kMove = 0, kAnd = 1, kOr = 2, kXor = 3 };
INSTANTIATE_TEST_SUITE_P(
    Table, PlanarWrites,
    ::testing::Values(
        // name, write mode, function, rotate, bit mask, set/reset, enable set/reset, map mask,
        // chain 4, the value written, the plane bytes after
        PlanarWrite{"Mode0Moves",                 0, kMove, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x3C, {0x3C, 0x3C, 0x3C, 0x3C}},
        PlanarWrite{"Mode0BitMaskKeepsLatchBits", 0, kMove, 0, 0xF0, 0x00, 0x00, 0x0F, false, 0x3C, {0x3F, 0x30, 0x35, 0x3A}},
        PlanarWrite{"Mode0Rotates",               0, kMove, 4, 0xFF, 0x00, 0x00, 0x0F, false, 0x12, {0x21, 0x21, 0x21, 0x21}},
        PlanarWrite{"Mode0SetResetOnEnabledPlanes", 0, kMove, 0, 0xFF, 0x05, 0x03, 0x0F, false, 0x3C, {0xFF, 0x00, 0x3C, 0x3C}},
        PlanarWrite{"Mode0And",                   0, kAnd, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x3C, {0x0C, 0x30, 0x14, 0x28}},
        PlanarWrite{"Mode0Or",                    0, kOr, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x3C, {0x3F, 0xFC, 0x7D, 0xBE}},
        PlanarWrite{"Mode0Xor",                   0, kXor, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x3C, {0x33, 0xCC, 0x69, 0x96}},
        PlanarWrite{"MapMaskLimitsThePlanes",     0, kMove, 0, 0xFF, 0x00, 0x00, 0x06, false, 0x3C, {0x0F, 0x3C, 0x3C, 0xAA}},
        PlanarWrite{"Mode1CopiesTheLatches",      1, kXor, 3, 0x00, 0x0F, 0x0F, 0x0F, false, 0x99, {0x0F, 0xF0, 0x55, 0xAA}},
        PlanarWrite{"Mode2FillsPlanesFromColour", 2, kMove, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
        PlanarWrite{"Mode2UnderBitMask",          2, kMove, 0, 0x0F, 0x00, 0x00, 0x0F, false, 0x06, {0x00, 0xFF, 0x5F, 0xA0}},
        PlanarWrite{"Mode2Xor",                   2, kXor, 0, 0xFF, 0x00, 0x00, 0x0F, false, 0x03, {0xF0, 0x0F, 0x55, 0xAA}},
        PlanarWrite{"Mode3ValueMasksSetReset",    3, kMove, 0, 0xFF, 0x09, 0x00, 0x0F, false, 0xF0, {0xFF, 0x00, 0x05, 0xFA}},
        PlanarWrite{"Mode3RotatedValueAndBitMask", 3, kMove, 1, 0x0F, 0x0F, 0x00, 0x0F, false, 0x0F, {0x0F, 0xF7, 0x57, 0xAF}},
        PlanarWrite{"Chain4PicksThePlaneByAddress", 0, kMove, 0, 0xFF, 0x00, 0x00, 0x0F, true, 0x3C, {0x0F, 0xF0, 0x3C, 0xAA}}),
    [](const ::testing::TestParamInfo<PlanarWrite>& info) { return std::string(info.param.name); });

TEST(Cursor, BiosShapesAndEmulation) {
    struct Case {
        std::uint16_t cx;
        bool hidden;
        int start, end;
    } cases[] = {
        {0x2607, true, 0, 0}, {0x0607, false, 0x0D, 0x0E}, {0x0007, false, 0, 15},
        {0x0506, false, 0x0C, 0x0D}, {0x0800, true, 0, 0}, {0x0808, false, 8, 8},
        {0x6607, true, 0, 0},  // bit 5 hides whatever bit 6 holds
    };
    for (const auto& c : cases) {
        Machine m;
        Machine::Regs r;
        r.ax = 0x0100;
        r.cx = c.cx;
        m.int10(r);
        EXPECT_EQ(m.vga().cursorDisabled(), c.hidden) << std::hex << c.cx;
        if (!c.hidden) {
            EXPECT_EQ(m.vga().cursorStart(), c.start) << std::hex << c.cx;
            EXPECT_EQ(m.vga().cursorEnd(), c.end) << std::hex << c.cx;
        }
        EXPECT_EQ(m.vga().biosCursorShape(), c.cx);
    }
}

TEST(Retrace, SeventyHertzFramesOfMachineTime) {
    emu::Nanos t = 0;
    std::vector<emu::Nanos> starts;
    for (int i = 0; i < 71; ++i) {
        t = emu::Vga::nextRetraceStart(t);
        EXPECT_TRUE(emu::Vga::inVerticalRetrace(t));
        EXPECT_FALSE(emu::Vga::inVerticalRetrace(t - 1));
        starts.push_back(t);
    }
    double hz = 70.0 / (static_cast<double>(starts.back() - starts.front()) / 1e9);
    EXPECT_NEAR(hz, 70.086, 0.01);
    // The retrace lasts three lines, about 95 us.
    emu::Nanos end = emu::Vga::nextStatusChange(starts[3]);
    while (emu::Vga::inVerticalRetrace(end)) end = emu::Vga::nextStatusChange(end);
    EXPECT_NEAR(static_cast<double>(end - starts[3]), 3 * 31778.0, 200.0);
}

// Input status 1 as the program reads it: bit 3 vertical retrace, bit 0 display blank.
int statusAt(emu::Nanos t) { return (emu::Vga::inVerticalRetrace(t) ? 8 : 0) | (emu::Vga::inDisplayBlank(t) ? 1 : 0); }

TEST(Retrace, StatusChangesTwiceADrawnLineAndAtTheRetracesEdges) {
    // From the middle of a frame, through two whole frames: every answer is a moment at which
    // the status differs from the moment before, and nothing changes between answers (the
    // blank bit holds for 25.4 us drawn and 6.4 us blank, the retrace for three lines).
    const emu::Nanos from = 7 * emu::kFrameNanos + emu::kFrameNanos / 3;
    const emu::Nanos frame8 = 8 * emu::kFrameNanos, frame10 = 10 * emu::kFrameNanos;
    std::vector<emu::Nanos> changes;
    for (emu::Nanos t = from; t < frame10 + emu::kFrameNanos;) {
        const emu::Nanos next = emu::Vga::nextStatusChange(t);
        ASSERT_GT(next, t);
        ASSERT_NE(statusAt(next), statusAt(next - 1)) << next;
        ASSERT_EQ(statusAt(next - 1), statusAt(t)) << t;
        changes.push_back(t = next);
    }
    const auto inFrames = [&](emu::Nanos a, emu::Nanos b) {
        return std::count_if(changes.begin(), changes.end(), [&](emu::Nanos c) { return c >= a && c < b; });
    };
    // 400 drawn lines with two changes each, then the retrace's start and end.
    EXPECT_EQ(inFrames(frame8, frame8 + emu::kFrameNanos), 802);
    EXPECT_EQ(inFrames(frame8 + emu::kFrameNanos, frame10), 802);
    // A poll from anywhere is answered with the next change of the walk; while drawing, that
    // is within the line's 720 drawn dots.
    for (emu::Nanos t = from; t < frame10; t += 997) {
        const emu::Nanos next = *std::upper_bound(changes.begin(), changes.end(), t);
        ASSERT_EQ(emu::Vga::nextStatusChange(t), next) << t;
        if (statusAt(t) == 0) {
            ASSERT_LE(next - t, 25422u) << t;
        }
    }
}

TEST(Retrace, RetraceBitChangesOnlyAtTheRetracesEdges) {
    // Every change of the status value, from one poll to the next, and the ones that flip bit 3:
    // a poll of the retrace bit from anywhere is answered with the next of those.
    const emu::Nanos from = 7 * emu::kFrameNanos + emu::kFrameNanos / 3, to = 10 * emu::kFrameNanos;
    std::vector<emu::Nanos> flips;
    for (emu::Nanos t = from; t < to + emu::kFrameNanos; t = emu::Vga::nextStatusChange(t))
        if (emu::Vga::inVerticalRetrace(t) != emu::Vga::inVerticalRetrace(t - 1)) flips.push_back(t);
    ASSERT_EQ(flips.size(), 8u);  // start and end in each of the four frames the walk passes
    for (emu::Nanos t = from; t < to; t += 997) {
        const emu::Nanos next = *std::upper_bound(flips.begin(), flips.end(), t);
        ASSERT_EQ(emu::Vga::nextRetraceChange(t), next) << t;
    }
    for (emu::Nanos flip : flips) EXPECT_EQ(emu::Vga::nextRetraceChange(flip - 1), flip);
}

TEST(Retrace, WaitRetraceReturnsAtItsStart) {
    Machine m;
    platform::MachineBinding bind(m);
    m.advanceTo(5 * emu::kMillisecond);
    platform::waitRetrace();
    EXPECT_TRUE(emu::Vga::inVerticalRetrace(m.now()));
    emu::Nanos first = m.now();
    platform::waitRetrace();
    EXPECT_NEAR(static_cast<double>(m.now() - first), static_cast<double>(emu::kFrameNanos), 5000.0);
}

TEST(Render, NinthDotRepeatsForLineCharactersOnly) {
    Machine m;
    std::uint8_t* t = m.textScreen();
    t[0] = 0xC4;  // horizontal line: its eighth column is set
    t[1] = 0x0F;
    t[2] = '_';   // underscore: eighth column set too, but not a line character
    t[3] = 0x0F;
    auto rgb = m.vga().render(0);
    auto pixel = [&](int x, int y) { return rgb[(static_cast<std::size_t>(y) * 720 + x) * 3]; };
    auto rowsC4 = m.vga().glyph(0xC4);
    int line = 0;
    while (!(rowsC4[line] & 1)) ++line;
    EXPECT_EQ(pixel(7, line), 0xFF);
    EXPECT_EQ(pixel(8, line), 0xFF);  // ninth dot repeated
    auto rowsU = m.vga().glyph('_');
    int uline = 0;
    while (uline < 15 && !(rowsU[uline] & 1)) ++uline;
    EXPECT_EQ(pixel(9 + 7, uline), 0xFF);
    EXPECT_EQ(pixel(9 + 8, uline), 0x00);  // background in the ninth column
}

TEST(Render, BlinkHidesForegroundInOffPhase) {
    Machine m;
    std::uint8_t* t = m.textScreen();
    t[0] = 0xDB;  // full block
    t[1] = 0x9F;  // blink, white on blue
    auto on = m.vga().render(0);
    auto off = m.vga().render(16 * emu::kFrameNanos + 1);
    EXPECT_EQ(on[0], 0xFF);
    EXPECT_EQ(off[0], 0x00);      // blue background: red component 0
    EXPECT_EQ(off[2], 0xAA);
}

TEST(Font, RomFontLoadRestoresRedefinedGlyph) {
    Machine m;
    platform::MachineBinding bind(m);
    std::uint8_t rows[16] = {0xFF};
    platform::uploadGlyph('A', rows);
    ASSERT_NE(m.vga().glyph('A')[0], m.vga().glyph('B')[0] + 1);
    platform::loadFont8x16();
    auto g = m.vga().glyph('A');
    EXPECT_TRUE(std::equal(g.begin(), g.end(), emu::romFont8x16().begin() + 'A' * 16));
    EXPECT_NE(g, (std::array<std::uint8_t, 16>{}));
}

TEST(FreshMachine, ShowsDosPromptWithProgramName) {
    emu::MachineConfig cfg;
    cfg.programName = "READER";
    Machine m(cfg);
    std::string row1(reinterpret_cast<const char*>(m.textScreen()), 20);
    std::string shown;
    for (int i = 0; i < 10; ++i) shown += static_cast<char>(m.textScreen()[i * 2]);
    EXPECT_EQ(shown, "C:\\>READER");
    EXPECT_EQ(m.vga().cursorRow(), 1);
    EXPECT_EQ(m.vga().cursorColumn(), 0);
}

}  // namespace
