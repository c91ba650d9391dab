// The synthesiser's sound: pitch, envelope timing, waveforms, levels, key handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/opl/opl_helpers.h"

namespace {

using namespace opltest;

// ---------------------------------------------------------------------------------------
// Pitch: a held note sounds at F * mult * rate / 2^(20 - block).

struct PitchCase {
    int fnum, block, mult;
};

class Pitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(Pitch, HeldNoteMatchesFNumberBlockAndMultiplier) {
    const PitchCase p = GetParam();
    Chip chip;
    Voice v;
    v.mult = p.mult;
    chip.carrierOnly(0, v);
    chip.keyOn(0, p.fnum, p.block);
    auto s = chip.run(2 * 49716);
    double multiplier = emu::Opl2::multiplierTimesTwo(p.mult) / 2.0;
    double expected = p.fnum * multiplier * kRate / std::pow(2.0, 20 - p.block);
    double cents = 1200.0 * std::log2(measureFrequency(s) / expected);
    EXPECT_NEAR(cents, 0.0, 0.1) << "F " << p.fnum << " block " << p.block << " mult " << p.mult;
}

// Every block; the multiplier table's uneven entries (11 -> 10, 13 -> 12, 14 -> 15) and 0.5.
INSTANTIATE_TEST_SUITE_P(Table, Pitch,
                         ::testing::Values(PitchCase{0x244, 0, 1}, PitchCase{0x244, 1, 1}, PitchCase{0x2B0, 2, 2},
                                           PitchCase{0x158, 3, 1}, PitchCase{0x204, 4, 1}, PitchCase{0x16C, 5, 1},
                                           PitchCase{0x1B0, 6, 1}, PitchCase{0x100, 7, 1}, PitchCase{0x200, 3, 0},
                                           PitchCase{0x120, 2, 11}, PitchCase{0x120, 2, 13}, PitchCase{0x120, 2, 14},
                                           PitchCase{0x120, 2, 15}, PitchCase{0x120, 2, 7}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                             const PitchCase& c = info.param;
                             return "FNumber" + hex(c.fnum) + "Block" + std::to_string(c.block) + "Multiplier" +
                                    std::to_string(c.mult);
                         });

TEST(PitchTable, MultiplierTableHasTheChipsUnevenEntries) {
    const int expected[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    for (int m = 0; m < 16; ++m) EXPECT_EQ(emu::Opl2::multiplierTimesTwo(m), expected[m]) << m;
}

TEST(PitchTable, VibratoSwingsAroundTheNoteAndBackWithDepth) {
    // Deep vibrato at F 3FFh swings by 7 F-number steps (about 12 cents), shallow by 3.
    for (bool deep : {false, true}) {
        Chip chip;
        Voice v;
        v.vib = true;
        chip.w(0xBD, deep ? 0x40 : 0x00);
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x3FF, 3);
        auto s = chip.run(8192);
        double lo = 1e9, hi = 0;
        for (std::size_t w = 0; w + 1024 <= s.size(); w += 1024) {
            std::vector<std::int16_t> part(s.begin() + w, s.begin() + w + 1024);
            double f = measureFrequency(part);
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
        double base = 0x3FF * kRate / (1 << 17);
        double swing = deep ? 7.0 / 0x3FF : 3.0 / 0x3FF;
        EXPECT_NEAR(hi / base - 1, swing, 0.15 * swing) << deep;
        EXPECT_NEAR(1 - lo / base, swing, 0.15 * swing) << deep;
    }
}

// ---------------------------------------------------------------------------------------
// Envelope rates. The chip steps its 9-bit attenuation (0.1875 dB a step) at
// 2^(rate/4 - 12) * (1 + (rate & 3)/4) / 2 steps a sample for rate = 4 * R + key scale,
// and 4 steps a sample from rate 60 up; key scale = block * 2 + F bit 9, divided by 4
// unless KSR is set.

double stepsPerSample(int rate) {
    if (rate >= 60) return 4.0;
    return std::pow(2.0, rate / 4 - 12) * (1 + (rate & 3) / 4.0) / 2.0;
}

struct RateCase {
    int reg;    // DR or RR
    bool ksr;
    int block;
    int fnum;
};

int effectiveRate(const RateCase& c) {
    int keyCode = c.block * 2 + ((c.fnum >> 9) & 1);
    return 4 * c.reg + (c.ksr ? keyCode : keyCode >> 2);
}

class DecayRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DecayRate, DecayAndReleaseStepAtTheRateTable) {
    const RateCase c = GetParam();
    const int rate = effectiveRate(c);
    const int steps = rate < 48 ? 128 : 256;
    const double expected = steps / stepsPerSample(rate);
    const int slot = slotOf(3);
    for (bool release : {false, true}) {
        Chip chip;
        Voice v;
        v.ksr = c.ksr;
        v.sl = 15;
        v.dr = release ? 0 : c.reg;
        v.rr = release ? c.reg : 0;
        chip.carrierOnly(0, v);
        chip.keyOn(0, c.fnum, c.block);
        chip.run(1);  // instant attack
        ASSERT_EQ(chip.opl.envelope(slot), 0);
        if (release) chip.keyOff(0, c.fnum, c.block);
        // Start the clock at the first step, so the count spans whole steps.
        chip.runUntil(slot, [](int eg) { return eg >= 1; }, 1 << 22);
        int from = chip.opl.envelope(slot);
        std::size_t n = chip.runUntil(slot, [&](int eg) { return eg >= from + steps; }, 1 << 22);
        EXPECT_NEAR(n / expected, 1.0, 0.02)
            << (release ? "release" : "decay") << " rate " << rate << " took " << n << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecayRate,
                         ::testing::Values(RateCase{1, false, 0, 0x100}, RateCase{2, false, 2, 0x100},
                                           RateCase{3, true, 1, 0x300}, RateCase{5, false, 4, 0x200},
                                           RateCase{7, true, 3, 0x200}, RateCase{9, false, 6, 0x300},
                                           RateCase{11, true, 0, 0x200}, RateCase{12, false, 0, 0x100},
                                           RateCase{12, true, 5, 0x300}, RateCase{13, true, 2, 0x100},
                                           RateCase{14, false, 7, 0x300}, RateCase{15, false, 0, 0x100}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             const RateCase& c = info.param;
                             return "Rate" + std::to_string(c.reg) + (c.ksr ? "KeyScaled" : "") + "Block" +
                                    std::to_string(c.block) + "FNumber" + hex(c.fnum);
                         });

// Attack: the attenuation falls by (attenuation + 1) / 8 (rounded up) at each step, so the
// time to full level is the number of such steps over the step rate.
int attackSteps() {
    int eg = 511, n = 0;
    while (eg > 0) {
        eg -= (eg + 8) / 8;  // eg + (~eg >> 3)
        ++n;
    }
    return n;
}

struct AttackCase {
    int ar;
    bool ksr;
    int block;
};

class AttackRate : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AttackRate, AttackReachesFullLevelOnTheExponentialCurve) {
    const AttackCase c = GetParam();
    const int rate = effectiveRate({c.ar, c.ksr, c.block, 0x100});
    ASSERT_LT(rate, 48);
    const int slot = slotOf(3);
    Chip chip;
    Voice v;
    v.ar = c.ar;
    v.ksr = c.ksr;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x100, c.block);
    chip.runUntil(slot, [](int eg) { return eg < 511; }, 1 << 22);
    // One step is done; the rest take attackSteps() - 1 steps.
    std::size_t n = chip.runUntil(slot, [](int eg) { return eg == 0; }, 1 << 23);
    double expected = (attackSteps() - 1) / stepsPerSample(rate);
    EXPECT_NEAR(n / expected, 1.0, 0.02) << "attack rate " << rate << " took " << n;
}

INSTANTIATE_TEST_SUITE_P(Table, AttackRate,
                         ::testing::Values(AttackCase{2, false, 0}, AttackCase{4, true, 3}, AttackCase{6, false, 5},
                                           AttackCase{8, true, 7}, AttackCase{10, false, 2},
                                           AttackCase{11, false, 0}),
                         [](const ::testing::TestParamInfo<AttackCase>& info) {
                             const AttackCase& c = info.param;
                             return "Rate" + std::to_string(c.ar) + (c.ksr ? "KeyScaled" : "") + "Block" +
                                    std::to_string(c.block);
                         });

TEST(Envelope, AttackRate15IsInstantAndFastRatesAreShorterThanSlowOnes) {
    const int slot = slotOf(3);
    std::size_t previous = ~std::size_t{0};
    for (int ar : {11, 12, 13, 14, 15}) {
        Chip chip;
        Voice v;
        v.ar = ar;
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x100, 0);
        std::size_t n = chip.runUntil(slot, [](int eg) { return eg == 0; }, 1 << 20);
        if (ar == 15) {
            EXPECT_EQ(n, 1u);  // at the key-on sample itself
        }
        EXPECT_LT(n, previous) << ar;
        previous = n;
    }
}

TEST(Envelope, DecayStopsAtTheSustainLevelOnlyWhileEgtHolds) {
    const int slot = slotOf(3);
    for (bool egt : {true, false}) {
        Chip chip;
        Voice v;
        v.dr = 10;
        v.rr = 10;
        v.sl = 4;  // 12 dB = 64 steps
        v.egt = egt;
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x200, 4);
        chip.run(20000);
        if (egt) {
            EXPECT_EQ(chip.opl.envelope(slot) >> 4, 4);
            EXPECT_EQ(chip.opl.envelopeStage(slot), 2);
        } else {
            EXPECT_EQ(chip.opl.envelope(slot), 511);  // went on at the release rate
        }
    }
}

TEST(Envelope, ReleaseAtRate5ReachesSilenceAtTheRateTablesTime) {
    // RR 5 at block 4 (key scale 2): rate 22, 512/3 samples a step; the output is 0 from
    // 384 steps (72 dB) on: 65,536 samples.
    Chip chip;
    Voice v;
    v.rr = 5;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x200, 4);
    chip.run(100);
    chip.keyOff(0, 0x200, 4);
    auto s = chip.run(80000);
    std::size_t lastSound = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) lastSound = i;
    EXPECT_NEAR(lastSound / 65536.0, 1.0, 0.02);
}

TEST(Envelope, KeyOffReleasesFromTheCurrentLevel) {
    const int slot = slotOf(3);
    Chip chip;
    Voice v;
    v.dr = 4;
    v.sl = 15;
    v.rr = 4;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x100, 2);  // one period is 512 samples
    auto before = chip.run(40000);
    int level = chip.opl.envelope(slot);
    ASSERT_GT(level, 40);
    ASSERT_LT(level, 300);
    chip.keyOff(0, 0x100, 2);
    auto after = chip.run(512);
    EXPECT_LE(chip.opl.envelope(slot) - level, 4);
    EXPECT_EQ(chip.opl.envelopeStage(slot), 3);
    // The sound goes on at the same loudness: no jump up to full or down to silence.
    double a = rms(before, before.size() - 512, before.size()), b = rms(after, 0, after.size());
    EXPECT_NEAR(dB(b / a), 0.0, 0.5);
}

TEST(Envelope, ReKeyingAfterOneSampleRestartsTheEnvelopeAndPhase) {
    const int slot = slotOf(3);
    for (int gap : {0, 1, 3}) {
        Chip chip;
        Voice v;
        v.ar = 15;
        v.dr = 8;
        v.sl = 15;
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x100, 2);
        chip.run(5000);
        int level = chip.opl.envelope(slot);
        ASSERT_GT(level, 100);
        chip.keyOff(0, 0x100, 2);
        chip.run(static_cast<std::size_t>(gap));
        chip.keyOn(0, 0x100, 2);
        chip.run(1);
        if (gap == 0) {
            // The key-off was never seen by the envelope: the note goes on decaying.
            EXPECT_GE(chip.opl.envelope(slot), level);
        } else {
            EXPECT_EQ(chip.opl.envelope(slot), 0);
            EXPECT_EQ(chip.opl.envelopeStage(slot), 0);
            // The phase restarted: on the sample after the key-on sample it is one step (one
            // waveform position) on from the sine's zero.
            EXPECT_LT(std::abs(chip.one()), 64);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Waveforms: one period of 2048 samples (F 100h, block 1: half a phase step a sample).

class Waveform : public ::testing::Test {
protected:
    std::vector<std::int16_t> period(int ws, bool enable) {
        Chip chip(emu::Opl2::Options{.dacRounding = false});
        chip.w(0x01, enable ? 0x20 : 0x00);
        Voice v;
        v.ws = ws;
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x100, 1);
        return chip.run(2048);
    }
};

TEST_F(Waveform, EachWaveSelectHasItsSymmetryAndZeroRegions) {
    auto sine = period(0, true);
    for (int ws = 0; ws < 4; ++ws) {
        auto s = period(ws, true);
        EXPECT_EQ(s[0], 0);  // the key-on sample still sounds the envelope from before
        for (int i = 1; i < 1024; ++i) {
            int a = s[i], b = s[i + 1024];
            bool firstQuarter = i < 512;
            switch (ws) {
                case 0:
                    ASSERT_EQ(b, -a) << i;
                    break;
                case 1:  // half sine
                    ASSERT_EQ(a, sine[i]) << i;
                    ASSERT_EQ(b, 0) << i;
                    break;
                case 2:  // absolute sine
                    ASSERT_EQ(a, sine[i]) << i;
                    ASSERT_EQ(b, a) << i;
                    break;
                case 3:  // rising quarters only
                    ASSERT_EQ(a, firstQuarter ? sine[i] : 0) << i;
                    ASSERT_EQ(b, a) << i;
                    break;
            }
        }
    }
    EXPECT_EQ(*std::max_element(sine.begin(), sine.end()), 4084);
    EXPECT_EQ(*std::min_element(sine.begin(), sine.end()), -4084);
}

TEST_F(Waveform, WaveSelectIsIgnoredWhileRegister01Bit5IsClear) {
    auto sine = period(0, true);
    for (int ws = 1; ws < 4; ++ws) {
        EXPECT_EQ(period(ws, false), sine) << ws;
        EXPECT_NE(period(ws, true), sine) << ws;
    }
}

TEST(Tables, LogSinAndExponentFollowTheirFormulas) {
    EXPECT_EQ(emu::Opl2::logSin(0), 2137);
    EXPECT_EQ(emu::Opl2::logSin(255), 0);
    EXPECT_EQ(emu::Opl2::exponent(0), 0x7FA);
    EXPECT_EQ(emu::Opl2::exponent(255), 0x400);
    for (int i = 1; i < 256; ++i) {
        EXPECT_LE(emu::Opl2::logSin(i), emu::Opl2::logSin(i - 1));
        EXPECT_LE(emu::Opl2::exponent(i), emu::Opl2::exponent(i - 1));
    }
}

// ---------------------------------------------------------------------------------------
// Connections and feedback.

TEST(Connection, AdditiveIsTheSumOfBothOperatorsAndFmIsPeriodicAtTheCarrier) {
    Voice mod, car;
    mod.mult = 2;
    mod.tl = 8;
    car.mult = 1;
    auto render = [&](bool withMod, bool withCar, int c0) {
        Chip chip(emu::Opl2::Options{.dacRounding = false});
        Voice m = mod, k = car;
        if (!withMod) m.ar = 0;
        if (!withCar) k.ar = 0;
        chip.setOperator(0, m);
        chip.setOperator(3, k);
        chip.w(0xC0, c0);
        chip.keyOn(0, 0x100, 1);
        return chip.run(4096);
    };
    auto both = render(true, true, 1), modAlone = render(true, false, 1), carAlone = render(false, true, 1);
    for (std::size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i], modAlone[i] + carAlone[i]) << i;

    auto fm = render(true, true, 0);
    EXPECT_NE(fm, carAlone);
    for (std::size_t i = 4; i < 2048; ++i) ASSERT_EQ(fm[i], fm[i + 2048]) << i;  // same period
}

TEST(Connection, FeedbackBendsTheModulatorsSineMoreAtEachStep) {
    // Modulator alone (additive, carrier silent): the peak moves earlier as feedback rises
    // towards a sawtooth.
    double previousPeak = 1e9;
    for (int fb = 0; fb <= 4; ++fb) {  // up to pi/2 the wave stays one smooth hump
        Chip chip(emu::Opl2::Options{.dacRounding = false});
        Voice m, k;
        k.ar = 0;
        chip.setOperator(0, m);
        chip.setOperator(3, k);
        chip.w(0xC0, (fb << 1) | 1);
        chip.keyOn(0, 0x100, 1);
        auto s = chip.run(4096);
        // The middle of the samples at the highest value in the second period.
        const int top = *std::max_element(s.begin() + 2048, s.end());
        double sum = 0;
        int count = 0;
        for (int i = 0; i < 2048; ++i)
            if (s[2048 + i] == top) sum += i, ++count;
        const double peak = sum / count;
        if (fb == 0) {
            EXPECT_NEAR(peak, 511.5, 1);
        } else {
            EXPECT_LT(peak, previousPeak) << fb;
        }
        previousPeak = peak;
    }
}

// ---------------------------------------------------------------------------------------
// Levels: total level 0.75 dB a step; key scale level 0, 1.5, 3 or 6 dB an octave.

double levelDb(int tl, int ksl, int fnum, int block) {
    Chip chip;
    Voice v;
    v.tl = tl;
    v.ksl = ksl;
    v.mult = 0;  // half the note's frequency keeps high blocks well below the sample rate
    chip.carrierOnly(0, v);
    chip.keyOn(0, fnum, block);
    auto s = chip.run(49716);
    return dB(rms(s, 0, s.size()) / (4084 / std::sqrt(2.0)));
}

TEST(Level, TotalLevelAttenuates075DbAStep) {
    // A step is 1/8 octave of the log-sine scale: 0.7526 dB, "0.75 dB" in the data sheet.
    for (int tl : {0, 1, 8, 16, 32, 40}) EXPECT_NEAR(levelDb(tl, 0, 0x200, 1), -0.75 * tl, 0.05 + 0.01 * tl) << tl;
}

TEST(Level, KeyScaleLevelRisesPerOctaveByItsSetting) {
    struct Case {
        int ksl;
        double perOctave;
    };
    for (Case c : {Case{0, 0.0}, Case{1, 3.0}, Case{2, 1.5}, Case{3, 6.0}}) {
        double b5 = levelDb(0, c.ksl, 0x200, 5), b6 = levelDb(0, c.ksl, 0x200, 6), b7 = levelDb(0, c.ksl, 0x200, 7);
        EXPECT_NEAR(b5 - b6, c.perOctave, 0.1) << c.ksl;
        EXPECT_NEAR(b6 - b7, c.perOctave, 0.1) << c.ksl;
    }
    // Low notes are not scaled at all.
    EXPECT_NEAR(levelDb(0, 3, 0x100, 1), levelDb(0, 0, 0x100, 1), 0.01);
}

TEST(Level, TremoloDepthIs26Or6EnvelopeSteps) {
    for (bool deep : {false, true}) {
        Chip chip;
        chip.w(0xBD, deep ? 0x80 : 0x00);
        Voice v;
        v.am = true;
        chip.carrierOnly(0, v);
        chip.keyOn(0, 0x200, 4);
        auto s = chip.run(13440);  // one tremolo period; the note's period is 128 samples
        double lo = 1e9, hi = 0;
        for (std::size_t w = 0; w + 128 <= s.size(); w += 128) {
            double r = rms(s, w, w + 128);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        EXPECT_NEAR(dB(hi / lo), deep ? 4.875 : 1.125, 0.25) << deep;
    }
}

// ---------------------------------------------------------------------------------------
// Rhythm mode and silence.

TEST(Rhythm, EachPercussionBitSoundsItsOwnVoice) {
    for (int bit = 0; bit < 5; ++bit) {
        Chip chip;
        Voice v;
        v.rr = 4;
        for (int c = 6; c < 9; ++c) {
            chip.setOperator(modOffset(c), v);
            chip.setOperator(modOffset(c) + 3, v);
            chip.w(0xA0 + c, 0x40);
            chip.w(0xB0 + c, 0x09);  // block 2, key off
        }
        chip.w(0xBD, 0x20);
        EXPECT_TRUE(chip.opl.silent());
        chip.w(0xBD, 0x20 | (1 << bit));
        auto s = chip.run(4096);
        EXPECT_GT(rms(s, 0, s.size()), 100) << bit;
        // Leaving rhythm mode releases the drum.
        chip.w(0xBD, 0x00);
        chip.run(1);
        for (int slot = 12; slot < 18; ++slot) EXPECT_EQ(chip.opl.envelopeStage(slot), 3) << bit << " " << slot;
    }
}

// Every percussion voice reaches the output twice over, the bass drum as much as the
// hi-hat, snare, tom-tom and cymbal: at full level each peaks at twice the largest value of
// one operator at the phases the voice can take.
struct PercussionCase {
    int bit;        // BDh bit
    int phase;      // waveform position of the voice's loudest output
    const char* name;
};

void PrintTo(const PercussionCase& c, std::ostream* os) { *os << c.name; }

class Percussion : public ::testing::TestWithParam<PercussionCase> {};

TEST_P(Percussion, VoicePeaksAtTwiceOneOperator) {
    const PercussionCase c = GetParam();
    Chip chip(emu::Opl2::Options{.dacRounding = false});
    Voice loud;
    for (int offset : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) chip.setOperator(offset, loud);
    Voice silent;
    silent.ar = 0;
    chip.setOperator(0x10, silent);  // the bass drum's modulator: its carrier sounds a plain sine
    for (int ch = 6; ch < 9; ++ch) {
        chip.w(0xC0 + ch, 0);
        chip.w(0xA0 + ch, 0x00);
        chip.w(0xB0 + ch, 0x05);  // F 100h, block 1, key off: one sine period in 2048 samples
    }
    chip.w(0xBD, 0x20 | c.bit);
    auto s = chip.run(8192);
    int peak = 0;
    for (std::int16_t x : s) peak = std::max(peak, std::abs(int(x)));
    const int index = (c.phase & 0x100) ? (~c.phase & 0xFF) : (c.phase & 0xFF);
    const int level = emu::Opl2::logSin(index);
    const int one = (emu::Opl2::exponent(level & 0xFF) << 1) >> (level >> 8);
    EXPECT_EQ(peak, 2 * one) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rhythm, Percussion,
                         ::testing::Values(PercussionCase{0x10, 0x100, "bass drum"},
                                           PercussionCase{0x08, 0x100, "snare"},
                                           PercussionCase{0x04, 0x100, "tom-tom"},
                                           PercussionCase{0x02, 0x080, "cymbal"},
                                           PercussionCase{0x01, 0x0D0, "hi-hat"}),
                         [](const ::testing::TestParamInfo<PercussionCase>& info) { return testName(info.param.name); });

TEST(Silence, WritingZeroToEveryRegisterLeavesNoMovingSound) {
    Chip chip;
    Voice v;
    v.dr = 3;
    v.sl = 2;
    v.egt = false;
    for (int c = 0; c < 9; ++c) {
        chip.setOperator(modOffset(c), v);
        chip.setOperator(modOffset(c) + 3, v);
        chip.w(0xC0 + c, 0x0E | (c & 1));
        chip.keyOn(0 + c, 0x180 + 16 * c, 4);
    }
    chip.run(3000);
    for (int r = 0x20; r <= 0xF5; ++r) chip.w(r, 0);
    // Every envelope is frozen (rate 0) and every phase stands still (F-number 0): what is
    // left is a constant level, no sound.
    chip.run(16);
    auto s = chip.run(20000);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [&](std::int16_t x) { return x == s[0]; }));
}

TEST(Silence, ReleasedChipIsSilentAndCheapToRun) {
    Chip chip;
    Voice v;
    v.rr = 15;
    chip.carrierOnly(0, v);
    chip.keyOn(0, 0x200, 4);
    chip.run(100);
    chip.keyOff(0, 0x200, 4);
    chip.run(2000);
    EXPECT_TRUE(chip.opl.silent());
    auto s = chip.run(10 * 49716);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](std::int16_t x) { return x == 0; }));
    // After the silent stretch the next note starts as on a chip that rendered it all.
    chip.keyOn(0, 0x200, 4);
    EXPECT_FALSE(chip.opl.silent());
    auto t = chip.run(64);
    EXPECT_GT(rms(t, 0, t.size()), 1000);
}

TEST(Output, DacKeepsTenSignificantBits) {
    // Two full-level additive operators sum to 8168, which the DAC stores as 510 * 16.
    Chip exact(emu::Opl2::Options{.dacRounding = false});
    Chip dac;
    for (Chip* c : {&exact, &dac}) {
        Voice v;
        c->setOperator(0, v);
        c->setOperator(3, v);
        c->w(0xC0, 1);
        c->keyOn(0, 0x100, 1);
    }
    auto a = exact.run(2048), b = dac.run(2048);
    for (std::size_t i = 0; i < a.size(); ++i) {
        int v = a[i], shift = 0;
        while (shift < 6 && ((v >> shift) < -512 || (v >> shift) > 511)) ++shift;
        ASSERT_EQ(b[i], v & ~((1 << shift) - 1)) << i;
        ASSERT_LE(v - b[i], (1 << shift) - 1);
    }
    EXPECT_EQ(*std::max_element(b.begin(), b.end()), 8160);
}

}  // namespace

namespace {

// The blockwise renderer against the plain one-sample-at-a-time synthesis, on a busy song:
// every channel, rhythm mode on and off, vibrato, tremolo, feedback, all waveforms, slow and
// fast envelopes, re-keys and writes at odd sample counts.
TEST(Blockwise, GenerateMatchesSampleBySampleSynthesis) {
    opltest::Chip fast, plain;
    auto both = [&](int reg, int value) {
        fast.w(reg, value);
        plain.w(reg, value);
    };
    both(0x01, 0x20);
    for (int c = 0; c < 9; ++c) {
        int m = opltest::modOffset(c);
        both(0x20 + m, 0xC0 | (c & 0x0F) | ((c & 1) << 5));
        both(0x23 + m, 0x21 | ((c & 2) << 6) | ((c & 4) << 2));
        both(0x40 + m, 0x10 + c);
        both(0x43 + m, (c & 3) << 6);
        both(0x60 + m, 0xF0 | (c + 2));
        both(0x63 + m, 0x80 + 0x11 * (c % 7));
        both(0x80 + m, 0x24 + c);
        both(0x83 + m, 0x13 + 0x10 * c);
        both(0xE0 + m, c & 3);
        both(0xE3 + m, (c + 1) & 3);
        both(0xC0 + c, ((c % 8) << 1) | (c % 3 == 1));
    }
    std::size_t t = 0;
    for (int step = 0; step < 60; ++step) {
        const int c = step % 9;
        both(0xA0 + c, (step * 37) & 0xFF);
        both(0xB0 + c, 0x20 | ((step % 8) << 2) | (step & 3));
        if (step % 5 == 0) both(0xBD, 0xC0 | ((step / 5) % 2 ? 0x20 | (step & 0x1F) : 0));
        if (step % 7 == 3) both(0xB0 + (step + 4) % 9, 0x10);  // a key-off
        std::size_t n = 97 + static_cast<std::size_t>(step * 131 % 1500);
        std::vector<std::int16_t> a(n), b(n);
        fast.opl.generate(a.data(), n);
        plain.opl.generateBySample(b.data(), n);
        ASSERT_EQ(a, b) << "after step " << step << " at sample " << t;
        t += n;
    }
}

}  // namespace

namespace {

// A note released at the fastest rate falls from full level to silence within one block;
// the block's samples before the silence still sound, as they do sample by sample.
TEST(Blockwise, FastReleaseEndsInsideABlock) {
    for (std::size_t held : {1000u, 1007u, 1021u, 1040u}) {
        opltest::Chip fast, plain;
        opltest::Voice v;
        v.rr = 15;
        for (opltest::Chip* c : {&fast, &plain}) {
            c->carrierOnly(0, v);
            c->keyOn(0, 0x244, 4);
        }
        std::vector<std::int16_t> a(held + 1000), b(held + 1000);
        fast.opl.generate(a.data(), held);
        plain.opl.generateBySample(b.data(), held);
        fast.keyOff(0, 0x244, 4);
        plain.keyOff(0, 0x244, 4);
        fast.opl.generate(a.data() + held, 1000);
        plain.opl.generateBySample(b.data() + held, 1000);
        ASSERT_EQ(a, b) << "released after " << held << " samples";
    }
}

}  // namespace
