// The chip on the bus: writes at their machine time, timers and status, the sample stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "machine/fm_chip.h"
#include "machine/machine.h"
#include "tests/opl/opl_helpers.h"

namespace {

using emu::FmChip;
using emu::Nanos;

// Selects the register, then writes its data, both stamped with the same time t, so one call is
// one register write at one instant.
void write(FmChip& chip, Nanos t, int reg, int value) {
    chip.writeAddress(t, static_cast<std::uint8_t>(reg));
    chip.writeData(t, static_cast<std::uint8_t>(value));
}

// Channel 0's carrier, loud and instant; the modulator stays silent.
void loudVoice(FmChip& chip, Nanos t) {
    // 21h sets the sustain bit and multiplier 1, level 00h is no attenuation, F0h is the fastest
    // attack with no decay, and 0Fh holds the sustain at full level. B0h is left to the caller, as
    // its bit 5 is the key: nothing sounds until then.
    write(chip, t, 0x23, 0x21);
    write(chip, t, 0x43, 0x00);
    write(chip, t, 0x63, 0xF0);
    write(chip, t, 0x83, 0x0F);
    write(chip, t, 0xA0, 0x00);
}

TEST(FmChipTime, SamplesLieAtTheChipsClock) {
    EXPECT_EQ(FmChip::sampleTime(0), 0u);
    // The exact value is 1000001955.55 ns; times are cut down to whole nanoseconds.
    EXPECT_EQ(FmChip::sampleTime(49716), 1000001955u);  // 49716 * 72 / 3579545 s
    for (std::uint64_t n : {1ull, 2ull, 1000ull, 123456789ull}) {
        Nanos t = FmChip::sampleTime(n);
        EXPECT_EQ(FmChip::samplesBefore(t), n);          // sample n lies at t: not before it
        EXPECT_EQ(FmChip::samplesBefore(t + 1), n + 1);
    }
}

// Samples are about 20114 ns apart, so the offsets 0, 1 and 20000 all lie before sample 1001.
// Offset 0 takes effect at sample 1000 and is heard from 1001; the other two take effect at 1001
// and are heard from 1002.
TEST(FmChipTime, AWriteTakesEffectAtTheFirstSampleAtOrAfterItsTime) {
    for (Nanos offset : {Nanos{0}, Nanos{1}, Nanos{20000}}) {
        FmChip chip;
        loudVoice(chip, 0);
        Nanos t = FmChip::sampleTime(1000) + offset;
        write(chip, t, 0xB0, 0x31);
        chip.renderUntil(FmChip::sampleTime(1100));
        const auto& s = chip.samples();
        // The end time is exclusive: samples 0 to 1099 lie before sample 1100's time.
        ASSERT_EQ(s.size(), 1100u);
        auto first = std::find_if(s.begin(), s.end(), [](std::int16_t x) { return x != 0; }) - s.begin();
        // The key-on sample itself still sounds the envelope from before: the note is heard
        // from the sample after it.
        EXPECT_EQ(static_cast<std::uint64_t>(first), FmChip::samplesBefore(t) + 1) << offset;
    }
}

TEST(FmChipTime, NoteReKeyedInOneTickThroughThePortsRestartsItsEnvelope) {
    // The player's key-off, A0h and B0h writes come about 30 us apart.
    emu::Machine m;
    FmChip& chip = m.fm();
    // The sustain bit is clear and the release rate in 83h is 0, so the note keeps decaying while
    // held and key-off alone hardly moves the envelope. A low value at the end therefore has to
    // come from a new attack.
    write(chip, 0, 0x23, 0x01);
    write(chip, 0, 0x63, 0xF4);
    write(chip, 0, 0x83, 0xF0);
    write(chip, 0, 0xA0, 0x44);
    write(chip, 0, 0xB0, 0x32);
    Nanos t = 300 * emu::kMillisecond;
    chip.renderUntil(t);
    int decayed = chip.synth().envelope(3);
    // The envelope counts attenuation, 0 being loudest. Without a clear decay here, the final
    // check below 10 would prove nothing.
    ASSERT_GT(decayed, 30);
    // 12h is 32h without the key bit. The 60 us until the next key-on span at least two samples of
    // 20.1 us, so the chip has samples at which the key is up.
    write(chip, t, 0xB0, 0x12);
    write(chip, t + 30 * emu::kMicrosecond, 0xA0, 0x44);
    write(chip, t + 60 * emu::kMicrosecond, 0xB0, 0x32);
    chip.renderUntil(t + 100 * emu::kMicrosecond);
    EXPECT_LT(chip.synth().envelope(3), 10);
}

TEST(FmChipSamples, TakeSamplesDrainsInOrder) {
    FmChip chip;
    loudVoice(chip, 0);
    write(chip, 0, 0xB0, 0x31);
    chip.renderUntil(emu::kMillisecond);
    // A copy, because takeSamples empties the chip's own buffer.
    std::vector<std::int16_t> all = chip.samples();
    std::vector<std::int16_t> got(all.size());
    std::size_t a = chip.takeSamples(got.data(), 10);
    // Asks for more than is left: 1 ms holds 50 samples, so this call returns the remaining 40.
    std::size_t b = chip.takeSamples(got.data() + a, 1000);
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(a + b, all.size());
    EXPECT_EQ(got, all);
    EXPECT_TRUE(chip.samples().empty());
    // The rendered count is a running total that draining does not lower.
    EXPECT_EQ(chip.samplesRendered(), all.size());
    chip.renderUntil(emu::kMillisecond / 2);  // time already rendered: nothing new
    EXPECT_TRUE(chip.samples().empty());
}

// ---------------------------------------------------------------------------------------
// Timers: timer 1 counts every 4 samples (80.46 us), timer 2 every 16 (321.8 us).

struct TimerCase {
    int index;         // 0 timer 1, 1 timer 2
    // The counter runs up from here and overflows past FFh, so a period is 256 - preset counts:
    // FFh on timer 1 is 1 count or 4 samples, 80h on timer 2 is 128 counts or 2048 samples.
    int preset;
    // The timer's own bit in the status byte; bit 80h is set along with either timer's flag.
    std::uint8_t flag;

    // Samples from the start to each overflow, and the timer's start and mask bits in 04h.
    std::uint64_t samplesPerPeriod() const { return (index ? 16 : 4) * std::uint64_t(256 - preset); }
    std::uint8_t startBit() const { return index ? 0x02 : 0x01; }
    std::uint8_t maskBit() const { return index ? 0x20 : 0x40; }
};

class Timers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(Timers, FlagSetsAfterThePeriodStaysUntilResetAndComesBack) {
    const TimerCase c = GetParam();
    FmChip chip;
    const std::uint64_t samplesPerPeriod = c.samplesPerPeriod();
    // Lies between samples 0 and 1: the period is counted from the start write itself, not from
    // the sample grid.
    const Nanos t0 = 1000;
    // Converts the whole sample count at once, so rounding does not add up over the periods as it
    // would with k times a rounded period.
    auto overflow = [&](std::uint64_t k) { return t0 + FmChip::sampleTime(k * samplesPerPeriod); };
    const Nanos half = FmChip::sampleTime(samplesPerPeriod) / 2;
    const std::uint8_t start = c.startBit();
    write(chip, 0, 0x02 + c.index, c.preset);
    write(chip, t0, 0x04, start);
    // 06h is what the status reads with no flag set, hence its place in every expected value here.
    EXPECT_EQ(chip.readStatus(overflow(1) - 1), 0x06);
    EXPECT_EQ(chip.readStatus(overflow(1)), 0x80 | c.flag | 0x06);
    EXPECT_EQ(chip.readStatus(overflow(2) + half), 0x80 | c.flag | 0x06);  // stays
    write(chip, overflow(2) + half, 0x04, 0x80);                           // IRQ reset
    EXPECT_EQ(chip.readStatus(overflow(2) + half), 0x06);
    EXPECT_EQ(chip.readStatus(overflow(3) - 1), 0x06);  // the timer ran on: next overflow
    EXPECT_EQ(chip.readStatus(overflow(3)), 0x80 | c.flag | 0x06);
    // Stopped: a reset flag stays clear.
    write(chip, overflow(3), 0x04, 0x80);
    // Clears the start bit. The flag was reset just before at the same instant, and seven further
    // periods must not set it again.
    write(chip, overflow(3), 0x04, 0x00);
    EXPECT_EQ(chip.readStatus(overflow(10)), 0x06);
}

TEST_P(Timers, AMaskedTimerSetsNoFlagAndMaskingClearsIt) {
    const TimerCase c = GetParam();
    FmChip chip;
    const Nanos period = FmChip::sampleTime(c.samplesPerPeriod());
    const std::uint8_t start = c.startBit(), mask = c.maskBit();
    write(chip, 0, 0x02 + c.index, c.preset);
    write(chip, 0, 0x04, start | mask);
    EXPECT_EQ(chip.readStatus(3 * period), 0x06);
    // Unmasks without stopping the timer. The two periods that follow contain an overflow whether
    // the count runs on or begins afresh.
    write(chip, 3 * period, 0x04, start);
    EXPECT_EQ(chip.readStatus(5 * period), 0x80 | c.flag | 0x06);
    write(chip, 5 * period, 0x04, start | mask);
    EXPECT_EQ(chip.readStatus(5 * period), 0x06);
}

TEST_P(Timers, AnIrqResetLeavesTheMaskInPlace) {
    // Only the flags go: the masked timer runs on and still sets no flag.
    const TimerCase c = GetParam();
    FmChip chip;
    const Nanos period = FmChip::sampleTime(c.samplesPerPeriod());
    const std::uint8_t start = c.startBit(), mask = c.maskBit();
    write(chip, 0, 0x02 + c.index, c.preset);
    write(chip, 0, 0x04, start | mask);
    // 80h has 0 in the mask's place, but with bit 7 set the other bits are not taken over. The
    // reset comes before the first overflow, so the later ones test the mask.
    write(chip, period / 2, 0x04, 0x80);
    EXPECT_EQ(chip.readStatus(3 * period), 0x06);
}

// The periods are 4 and 1024 samples for timer 1, 32 and 2048 for timer 2.
INSTANTIATE_TEST_SUITE_P(Both, Timers,
                         ::testing::Values(TimerCase{0, 0xFF, 0x40}, TimerCase{0, 0x00, 0x40},
                                           TimerCase{1, 0xFE, 0x20}, TimerCase{1, 0x80, 0x20}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) {
                             return "Timer" + std::to_string(info.param.index + 1) + "Preset" + opltest::hex(info.param.preset, 2);
                         });

TEST(TimersThroughPorts, TheDetectionSequenceOfAnAdLibCardSucceeds) {
    emu::Machine m;
    // Port 388h selects the register and, when read, gives the status; 389h takes the data.
    auto w = [&](int reg, int value) {
        m.out(0x388, static_cast<std::uint8_t>(reg));
        m.out(0x389, static_cast<std::uint8_t>(value));
    };
    w(0x04, 0x60);
    w(0x04, 0x80);
    std::uint8_t before = m.in(0x388);
    w(0x02, 0xFF);
    // Starts timer 1 and masks timer 2, so C0h, the interrupt bit with timer 1's flag, is the
    // expected answer.
    w(0x04, 0x21);
    // Has to outlast timer 1's single count of 80.46 us, or the flag would not be up yet.
    m.delay(100 * emu::kMicrosecond);
    std::uint8_t after = m.in(0x388);
    w(0x04, 0x60);
    w(0x04, 0x80);
    EXPECT_EQ(before & 0xE0, 0x00);
    EXPECT_EQ(after & 0xE0, 0xC0);
}

TEST(CompositeSine, Timer1OverflowKeysEveryOperator) {
    FmChip chip;
    loudVoice(chip, 0);
    write(chip, 0, 0x08, 0x80);
    // 16 counts of 4 samples: the first overflow comes 64 samples in, so the 63 rendered first
    // must be silent. B0h is never written here, which leaves the timer as the source of the
    // key-on.
    write(chip, 0, 0x02, 0xF0);
    write(chip, 0, 0x04, 0x01);
    chip.renderUntil(FmChip::sampleTime(63));
    EXPECT_TRUE(std::all_of(chip.samples().begin(), chip.samples().end(), [](std::int16_t x) { return x == 0; }));
    chip.renderUntil(FmChip::sampleTime(200));
    EXPECT_TRUE(std::any_of(chip.samples().begin(), chip.samples().end(), [](std::int16_t x) { return x != 0; }));
}

// ---------------------------------------------------------------------------------------
// The register log as text.

TEST(FmLogText, WritesOneLinePerWriteWithMillisecondsAndHex) {
    // The last time needs ten significant digits; a stream's default precision of six would print
    // it as 1000.
    std::vector<emu::FmWrite> w = {{0, 0x01, 0x20}, {250'500'000, 0xB0, 0x31}, {1'000'000'001, 0xBD, 0x0F}};
    std::ostringstream out;
    emu::writeFmLog(out, w);
    EXPECT_EQ(out.str(), "# time_ms reg value\n0 01 20\n250.5 B0 31\n1000.000001 BD 0F\n");
}

}  // namespace
