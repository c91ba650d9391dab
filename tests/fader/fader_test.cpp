#include <gtest/gtest.h>

#include "platform/console.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "reader/palette.h"
#include "platform/video.h"

namespace {

using namespace reader;

class Fader : public ::testing::Test {
protected:
    void SetUp() override { platform::consoleStartup(); }
    emu::Rgb dac(int i) { return m.vga().dacEntry(i); }
    emu::Machine m;
    platform::MachineBinding bind{m};
};

TEST_F(Fader, ScalingDropsTheRemainder) {
    // One entry with the components of interest; the fader scales every entry alike.
    platform::writeDac(100, 1, 62, 63);
    platform::writeDac(101, 40, 0, 0);
    capturePalette();
    struct Case {
        int level;
        int r1, g62, b63, r40;
    } cases[] = {
        {63, 1, 62, 63, 40}, {62, 0, 61, 62, 39}, {61, 0, 60, 61, 38}, {32, 0, 31, 32, 20}, {1, 0, 0, 1, 0}, {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        setPaletteLevel(c.level);
        EXPECT_EQ(dac(100).r, c.r1) << c.level;
        EXPECT_EQ(dac(100).g, c.g62) << c.level;
        EXPECT_EQ(dac(100).b, c.b63) << c.level;
        EXPECT_EQ(dac(101).r, c.r40) << c.level;
    }
}

TEST_F(Fader, FadeTakesSixtyFourStepsOfDelayPlusPortTime) {
    capturePalette();
    auto t0 = m.now();
    fadeOut(5);
    // 64 steps: 5 ms each plus 256 entries x 4 port writes of 1 us.
    EXPECT_EQ(m.now() - t0, 64 * (5 * emu::kMillisecond + 1024 * emu::kPortAccessCost));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(dac(i).r + dac(i).g + dac(i).b, 0) << i;
    t0 = m.now();
    fadeIn(0);  // no pauses at all
    EXPECT_EQ(m.now() - t0, 64 * 1024 * emu::kPortAccessCost);
    EXPECT_EQ(dac(7).r, 0x2A);
    EXPECT_EQ(dac(63).b, 0x3F);
}

TEST_F(Fader, FadeInRightAfterCaptureStartsFromBlack) {
    capturePalette();
    std::vector<int> levels;
    // Watch entry 15 (white) after every step by running the steps by hand.
    for (int level = 0; level <= 63; ++level) {
        setPaletteLevel(level);
        levels.push_back(dac(63).r);
    }
    EXPECT_EQ(levels.front(), 0);
    EXPECT_EQ(levels.back(), 63);
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
}

}  // namespace
