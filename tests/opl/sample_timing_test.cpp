// The chip's timing sample by sample, as machine/opl2_notes.md sets it out: when a key-on's
// phase restart and an envelope step reach the output, where the envelope counter stands
// from reset, which noise bits the hi-hat and the snare drum read, and when note select
// takes effect. Expected values are worked out here from those facts and the chip's tables.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl/opl_helpers.h"

namespace {

using namespace opltest;

// One full-level operator's output at waveform position `pos` (sine) and attenuation `eg`.
int sine(int pos, int eg = 0) {
    pos &= 0x3FF;
    const int index = (pos & 0x100) ? (~pos & 0xFF) : (pos & 0xFF);
    const int level = std::min(emu::Opl2::logSin(index) + (eg << 3), 0x1FFF);
    const int value = (emu::Opl2::exponent(level & 0xFF) << 1) >> (level >> 8);
    return (pos & 0x200) ? -value : value;
}

// Channel 0's carrier alone, at F 200h block 1: its phase moves one waveform position a
// sample. No DAC rounding, so that the samples are the operator's own values.
struct OneVoice {
    Chip chip{emu::Opl2::Options{.dacRounding = false}};
    explicit OneVoice(const Voice& v) { chip.carrierOnly(0, v); }
    void key(bool on) { chip.key(0, 0x200, 1, on); }
    // Renders `n` samples one at a time, recording the carrier's envelope after each.
    std::vector<int> run(std::size_t n, std::vector<int>* envelopes = nullptr) {
        std::vector<int> out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(chip.one());
            if (envelopes) envelopes->push_back(chip.opl.envelope(slotOf(3)));
        }
        return out;
    }
};

TEST(SampleTiming, ReKeyedNoteSoundsItsOldPhaseOnTheKeyOnSampleThenRestartsAtOneStep) {
    // A held note at full level (instant attack, no decay, release frozen at rate 0); one
    // sample with the key off, which the envelope sees, then the key again.
    Voice v;
    OneVoice one(v);
    one.key(true);
    const auto held = one.run(300);
    // Sample 0 is the key-on sample: it still sounds the envelope from before, 511.
    EXPECT_EQ(held[0], 0);
    for (int i = 1; i < 300; ++i) ASSERT_EQ(held[i], sine(i)) << i;
    one.key(false);
    const auto off = one.run(1);
    EXPECT_EQ(off[0], sine(300));
    one.key(true);
    const auto again = one.run(4);
    // The key-on sample goes on with the old phase; the restarted phase (0, then one step
    // on) shows from the next sample, one step on already: position 0 is never heard.
    EXPECT_EQ(again, (std::vector<int>{sine(301), sine(1), sine(2), sine(3)}));
}

TEST(SampleTiming, EachSampleSoundsTheEnvelopeFromBeforeItsOwnStep) {
    // An attack at a moderate rate, re-keyed in the middle of it: the attack goes on from
    // where it was, the phase restarts, and every sample sounds the attenuation the
    // envelope had after the sample before.
    Voice v;
    v.ar = 7;
    v.rr = 0;
    OneVoice one(v);
    one.key(true);
    std::vector<int> eg;
    const auto first = one.run(700, &eg);
    ASSERT_GT(eg.back(), 40);  // still attacking
    ASSERT_LT(eg.back(), 400);
    for (std::size_t i = 1; i < first.size(); ++i) ASSERT_EQ(first[i], sine(int(i), eg[i - 1])) << i;

    one.key(false);
    one.run(1, &eg);
    one.key(true);
    std::vector<int> eg2;
    const auto again = one.run(200, &eg2);
    EXPECT_EQ(again[0], sine(701, eg.back()));  // the key-on sample: old phase, old level
    for (std::size_t i = 1; i < again.size(); ++i) ASSERT_EQ(again[i], sine(int(i), eg2[i - 1])) << i;
    EXPECT_LE(eg2[0], eg.back());  // no jump back to silence
    EXPECT_LT(eg2.back(), eg.back());
}

// From reset, the envelope counter's ticking samples (1, 3, 5, ...) see the counts 0, 0, 1,
// 2, 3, ...; a rate R (no key scaling at block 0) below 12 steps on the ticks whose count's
// lowest set bit is 11 - R.
struct FirstStepsCase {
    int dr;
    std::vector<int> steps;  // the samples after which the envelope has stepped
};

class FirstSteps : public ::testing::TestWithParam<FirstStepsCase> {};

TEST_P(FirstSteps, DecayStepsFromResetLandWhereTheCounterSays) {
    const FirstStepsCase c = GetParam();
    Voice v;
    v.dr = c.dr;
    v.sl = 15;
    Chip chip;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x100, 0);  // instant attack on sample 0; decay from sample 1
    std::vector<int> stepped;
    int last = 0;
    for (int i = 0; i < 64; ++i) {
        chip.one();
        const int eg = chip.opl.envelope(slotOf(3));
        if (eg != last) stepped.push_back(i);
        last = eg;
    }
    EXPECT_EQ(stepped, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Reset, FirstSteps,
                         ::testing::Values(FirstStepsCase{11, {5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61}},
                                           FirstStepsCase{10, {7, 15, 23, 31, 39, 47, 55, 63}},
                                           FirstStepsCase{9, {11, 27, 43, 59}}),
                         [](const ::testing::TestParamInfo<FirstStepsCase>& info) {
                             return "DecayRate" + std::to_string(info.param.dr);
                         });

// The noise register as the facts describe it, clocked one slot at a time: 23 bits from 1
// at reset, each new bit 22 bit 0 ^ bit 14; eighteen clocks a sample; the hi-hat (slot 13)
// and the snare drum (slot 16) read bit 0 when their slot comes.
struct NoiseBits {
    std::vector<int> hiHat, snare;
};

NoiseBits noiseBits(int samples) {
    NoiseBits bits;
    std::uint32_t r = 1;
    for (int s = 0; s < samples; ++s) {
        for (int slot = 0; slot < 18; ++slot) {
            if (slot == 13) bits.hiHat.push_back(r & 1);
            if (slot == 16) bits.snare.push_back(r & 1);
            r = (r >> 1) | (((r ^ (r >> 14)) & 1) << 22);
        }
    }
    return bits;
}

// Rhythm mode with channels 7 and 8 at F-number 0, so that the hi-hat's and the cymbal's
// phases stay 0 and only the noise moves the hi-hat and the snare: the hi-hat sounds
// position D0h for a noise bit of 1 and 34h for 0, the snare position 100h or 0.
std::vector<int> percussionAlone(int bdBit, int samples) {
    Chip chip(emu::Opl2::Options{.dacRounding = false});
    Voice loud;
    for (int c = 6; c < 9; ++c) {
        chip.setOperator(modOffset(c), loud);
        chip.setOperator(modOffset(c) + 3, loud);
        chip.w(0xA0 + c, 0);
        chip.w(0xB0 + c, 0);
    }
    chip.w(0xBD, 0x20 | bdBit);
    std::vector<int> out;
    for (int i = 0; i < samples; ++i) out.push_back(chip.one());
    return out;
}

TEST(SampleTiming, HiHatAndSnareReadTheirOwnNoiseBitsEverySample) {
    constexpr int kSamples = 65;
    const NoiseBits bits = noiseBits(kSamples);
    const auto hiHat = percussionAlone(0x01, kSamples), snare = percussionAlone(0x08, kSamples);
    int differ = 0;
    // Sample 0 is the key-on sample, silent; each voice reaches the output twice over.
    for (int i = 1; i < kSamples; ++i) {
        ASSERT_EQ(hiHat[i], 2 * sine(bits.hiHat[i] ? 0xD0 : 0x34)) << i;
        ASSERT_EQ(snare[i], 2 * sine(bits.snare[i] ? 0x100 : 0)) << i;
        differ += bits.hiHat[i] != bits.snare[i];
    }
    EXPECT_GT(differ, 16);  // the two voices do not hear the same noise
}

TEST(SampleTiming, NoteSelectChangesTheKeyScaleAtOnce) {
    // KSR on, block 4, F-number 100h: key code 8 with note select off (F bit 9), 9 with it on
    // (F bit 8). Decay rate 5 is then rate 28 (one step in 64 samples) or 29 (one in 51.2).
    // On the YM3812 the change shows without another A0h/B0h write.
    Voice v;
    v.dr = 5;
    v.sl = 15;
    v.ksr = true;
    Chip chip;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x100, 4);
    chip.run(100);
    auto stepsIn = [&](std::size_t n) {
        const int from = chip.opl.envelope(slotOf(3));
        chip.run(n);
        return chip.opl.envelope(slotOf(3)) - from;
    };
    EXPECT_NEAR(stepsIn(8192), 128, 1);
    chip.w(0x08, 0x40);
    EXPECT_NEAR(stepsIn(8192), 160, 1);
    chip.w(0x08, 0x00);
    EXPECT_NEAR(stepsIn(8192), 128, 1);
}

}  // namespace
