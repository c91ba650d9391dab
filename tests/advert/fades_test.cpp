// The palette step fades: 64 frames each, one unit a frame, back to the captured palette.
#include <gtest/gtest.h>

#include <memory>

#include "advert/fades.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"

namespace {

using advert::fadePalettes;

struct FadeTest : ::testing::Test {
    std::unique_ptr<emu::Machine> machine = std::make_unique<emu::Machine>();
    platform::MachineBinding binding{*machine};

    void setDac(const std::array<std::uint8_t, 768>& values) {
        machine->out(0x3C8, 0);
        for (std::uint8_t v : values) machine->out(0x3C9, v);
    }
    // Frames (retrace starts) that pass while `fade` runs.
    template <class F>
    long framesOf(F fade) {
        emu::Nanos before = machine->now();
        fade();
        long frames = 0;
        for (emu::Nanos t = emu::Vga::nextRetraceStart(before); t <= machine->now(); t = emu::Vga::nextRetraceStart(t))
            ++frames;
        return frames;
    }
};

TEST_F(FadeTest, FadesTakeSixtyFourFramesAndComeBackExactly) {
    struct Case {
        const char* what;
        std::uint8_t top;  // the largest component
    } cases[] = {{"all black", 0}, {"brightest 42", 42}, {"full range", 63}};
    for (const Case& c : cases) {
        std::array<std::uint8_t, 768> palette{};
        for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(c.top == 0 ? 0 : (i * 7) % (c.top + 1));
        palette[5] = c.top;
        setDac(palette);
        advert::captureFadePalettes();
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), fadePalettes.target)) << c.what;
        EXPECT_EQ(framesOf(advert::fadeToBlack), 64) << c.what;
        EXPECT_EQ(machine->vga().dacTable(), (std::array<std::uint8_t, 768>{})) << c.what;
        EXPECT_EQ(framesOf(advert::fadeToTarget), 64) << c.what;
        EXPECT_EQ(machine->vga().dacTable(), palette) << c.what;
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), fadePalettes.current)) << c.what;
        // Written once more as a whole, without waiting for a retrace.
        EXPECT_EQ(framesOf(advert::writeTargetPalette), 0) << c.what;
        EXPECT_EQ(machine->vga().dacTable(), palette) << c.what;
    }
}

// Sees every palette the DAC shows while time passes.
struct DacRecorder : emu::Pacer {
    std::vector<std::array<std::uint8_t, 768>> shown;
    void idle(emu::Machine& m, emu::IdleKind, emu::Nanos deadline) override {
        if (deadline != emu::kForever) m.advanceTo(deadline);
        auto dac = m.vga().dacTable();
        if (shown.empty() || shown.back() != dac) shown.push_back(dac);
    }
};

TEST_F(FadeTest, EveryComponentMovesOneUnitAFrame) {
    std::array<std::uint8_t, 768> palette{};
    palette[0] = 42, palette[1] = 10, palette[2] = 1;
    setDac(palette);
    advert::captureFadePalettes();
    DacRecorder recorder;
    machine->setPacer(&recorder);
    recorder.shown.clear();
    advert::fadeToBlack();
    recorder.idle(*machine, emu::IdleKind::Delay, machine->now());
    // The first state seen is the palette before the first step; then one step a frame,
    // each component down by one until it is 0: 42 frames for 42, 10 for 10.
    ASSERT_EQ(recorder.shown.size(), 43u);
    for (int step = 0; step <= 42; ++step) {
        EXPECT_EQ(recorder.shown[step][0], 42 - step) << step;
        EXPECT_EQ(recorder.shown[step][1], std::max(0, 10 - step)) << step;
        EXPECT_EQ(recorder.shown[step][2], std::max(0, 1 - step)) << step;
    }
    recorder.shown.clear();
    advert::fadeToTarget();
    recorder.idle(*machine, emu::IdleKind::Delay, machine->now());
    ASSERT_EQ(recorder.shown.size(), 43u);
    for (int step = 0; step <= 42; ++step) {
        EXPECT_EQ(recorder.shown[step][0], step) << step;
        EXPECT_EQ(recorder.shown[step][1], std::min(10, step)) << step;
    }
    machine->setPacer(nullptr);

    // A component above its target comes down to it instead of wrapping past 63.
    fadePalettes.current[3] = 5;
    advert::fadeToTarget();
    EXPECT_EQ(fadePalettes.current[3], 0);
    EXPECT_EQ(machine->vga().dacTable()[3], 0);
}

}  // namespace
