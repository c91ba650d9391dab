// The synthesiser's internals shared by its two renderers (opl2.cpp, sample by sample, and
// opl2_block.cpp, a block at a time): the chip's tables and the steps both take alike.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "machine/opl2.h"
#include "machine/opl2_registers.h"

namespace emu {
namespace opl2detail {


// Extra envelope steps of the fast rates (rate >> 2 of 12 and more), by rate & 3 and the
// envelope counter's two low bits.
constexpr std::uint8_t kFastStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// How far the envelope of `rate` (4 * R + key scale, 4..63) moves on one sample: 0 not at
// all, else by 1 << (shift - 1) (decay, sustain, release) or (~eg) >> (4 - shift) (attack).
// `tick` is set on the samples on which the envelope counter steps, `add` is one more than
// the counter's lowest set bit (0 when none of the low 13 is set), `low` its two low bits.
constexpr int envelopeShift(int rate, bool tick, int add, int low) {
    const int high = std::min(rate >> 2, 15), rateLow = rate & 3;
    if (high < 12) {
        // One step each time the counter's lowest set bit lines up with the rate.
        if (!tick) return 0;
        const int at = high + add;
        if (at == 12) return 1;
        if (at == 13) return (rateLow >> 1) & 1;
        if (at == 14) return rateLow & 1;
        return 0;
    }
    int shift = (high & 3) + kFastStep[rateLow][low];
    if (shift > 3) shift = 3;
    if (shift == 0) shift = tick ? 1 : 0;
    return shift;
}

// The rhythm voices' noise: a 23-bit shift register, each new bit (bit 22) bit 0 ^ bit 14 of
// the register before, clocked once for each of the eighteen operator slots of a sample. The
// hi-hat (slot 13) reads bit 0 after the sample's first thirteen clocks, the snare drum
// (slot 16) after sixteen: bits 13 and 16 of the register as the sample starts.
inline int hiHatNoise(std::uint32_t noise) { return static_cast<int>((noise >> 13) & 1); }
inline int snareNoise(std::uint32_t noise) { return static_cast<int>((noise >> 16) & 1); }
// The register `k` clocks on, for k up to 9 (the new bits come from bits 0..k-1 and 14..13+k).
inline std::uint32_t noiseAfter(std::uint32_t noise, int k) {
    const std::uint32_t fresh = (noise ^ (noise >> 14)) & ((1u << k) - 1);
    return (noise >> k) | (fresh << (23 - k));
}
inline std::uint32_t noiseAfter18(std::uint32_t noise) { return noiseAfter(noiseAfter(noise, 9), 9); }

// The register is linear over GF(2): `samples` samples on is the product of the matrices of
// 2^k samples (a matrix: the images of the 23 single bits) for the bits set in `samples`.
using NoiseMatrix = std::array<std::uint32_t, 23>;
inline std::uint32_t applyNoise(const NoiseMatrix& m, std::uint32_t noise) {
    std::uint32_t out = 0;
    for (int j = 0; j < 23; ++j)
        if ((noise >> j) & 1) out ^= m[j];
    return out;
}

struct Tables {
    std::array<std::uint16_t, 256> logSin{};
    std::array<std::uint16_t, 256> exponent{};
    // Each waveform over its 1024 phase positions as log-sine attenuation (plus kNegative on
    // the negative half; kSilentLog where the wave is 0), and the exponent table widened to
    // every 13-bit level, (exponent[level & FFh] << 1) >> (level >> 8), followed by the same
    // negated: an operator's output is level[wave + 8 * attenuation].
    std::array<std::array<std::uint16_t, 1024>, 4> wave{};
    std::array<std::int16_t, 2 * 8192> level{};
    static constexpr std::uint16_t kSilentLog = 0x1000;  // + any attenuation: below 1 LSB
    static constexpr std::uint16_t kNegative = 0x2000;
    // Envelope step size (0: no step, else the step's shift) of every rate 0..63 on a sample,
    // by that sample's envelope-counter state: [counter steps on it][lowest set bit + 1,
    // 0 for none][counter & 3][rate].
    std::uint8_t shift[2][14][4][64] = {};
    // The noise register's matrices of 2^k samples (18 clocks each), k = 0..63.
    std::array<NoiseMatrix, 64> noiseJump{};

    Tables() {
        for (int i = 0; i < 256; ++i) {
            double s = std::sin((i + 0.5) * std::numbers::pi / 512.0);
            logSin[i] = static_cast<std::uint16_t>(std::lround(-std::log2(s) * 256.0));
            double e = std::exp2((255 - i) / 256.0) - 1.0;
            exponent[i] = static_cast<std::uint16_t>(std::lround(e * 1024.0) + 1024);
        }
        for (int p = 0; p < 1024; ++p) {
            // The sine's quarter: rising in the first and third, falling in the second and fourth.
            std::uint16_t quarter = logSin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];
            bool secondHalf = p & 0x200;
            wave[0][p] = static_cast<std::uint16_t>(quarter | (secondHalf ? kNegative : 0));  // sine
            wave[1][p] = secondHalf ? kSilentLog : quarter;                                 // half sine
            wave[2][p] = quarter;                                                            // absolute sine
            wave[3][p] = (p & 0x100) ? kSilentLog : logSin[p & 0xFF];                       // rising quarters
        }
        for (int tick = 0; tick < 2; ++tick)
            for (int add = 0; add < 14; ++add)
                for (int low = 0; low < 4; ++low)
                    for (int rate = 4; rate < 64; ++rate)
                        shift[tick][add][low][rate] = static_cast<std::uint8_t>(envelopeShift(rate, tick, add, low));
        for (int j = 0; j < 23; ++j) noiseJump[0][j] = noiseAfter18(1u << j);
        for (int k = 1; k < 64; ++k)
            for (int j = 0; j < 23; ++j) noiseJump[k][j] = applyNoise(noiseJump[k - 1], noiseJump[k - 1][j]);
        for (int l = 0; l < 8192; ++l) {
            level[l] = static_cast<std::int16_t>((exponent[l & 0xFF] << 1) >> (l >> 8));
            level[kNegative + l] = static_cast<std::int16_t>(-level[l]);
        }
    }
};

extern const Tables kTables;

// Twice the frequency multiplier for MULT 0..15: 0.5, 1..10, 10, 12, 12, 15, 15.
constexpr std::array<std::uint8_t, 16> kMultTimesTwo = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level: attenuation in 0.75 dB (4 envelope steps) by the top four F-number bits.
constexpr std::array<std::uint8_t, 16> kKslBase = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL register 0..3 -> right shift of the full (6 dB/octave) value: none, 3, 1.5, 6 dB/octave.
constexpr std::array<std::uint8_t, 4> kKslShift = {8, 1, 2, 0};

using namespace opl2;

constexpr std::array<std::uint8_t, 9> kModSlot = [] {
    std::array<std::uint8_t, 9> a{};
    for (int c = 0; c < 9; ++c) a[c] = static_cast<std::uint8_t>(modulatorSlot(c));
    return a;
}();

constexpr std::array<std::uint8_t, 18> kSlotChannel = [] {
    std::array<std::uint8_t, 18> a{};
    for (int s = 0; s < 18; ++s) a[s] = static_cast<std::uint8_t>(slotChannel(s));
    return a;
}();

// The key inputs of an operator, one bit each: its channel's key, rhythm mode's, CSM's.
constexpr std::uint8_t kKeyChannel = 1, kKeyRhythm = 2, kKeyCsm = 4;

// The DAC takes a 10-bit two's-complement mantissa and a 3-bit exponent: values beyond
// -512..511 lose their low bits.
inline std::int16_t dacRound(int v) {
    const unsigned magnitude = static_cast<unsigned>(v ^ (v >> 31));  // v or -v-1
    // The bits below the mantissa's lowest: none up to 511, then one more each octave.
    const unsigned lost = magnitude >> 9;
    const unsigned keep = ~(lost | lost >> 1 | lost >> 2 | lost >> 3 | lost >> 4 | lost >> 5 | lost >> 6);
    return static_cast<std::int16_t>(static_cast<unsigned>(v) & keep);
}

// The same on a sample already clipped to 16 bits, in 16-bit arithmetic throughout, so
// that a loop of them vectorises.
inline std::int16_t dacRound16(std::int16_t v) {
    const auto magnitude = static_cast<std::uint16_t>(v ^ (v >> 15));
    const auto lost = static_cast<std::uint16_t>(magnitude >> 9);
    const auto keep = static_cast<std::uint16_t>(~(lost | lost >> 1 | lost >> 2 | lost >> 3 | lost >> 4 | lost >> 5 | lost >> 6));
    return static_cast<std::int16_t>(v & keep);
}

// The envelope counter is 36 bits wide.
constexpr std::uint64_t kEgTimerMask = (std::uint64_t{1} << 36) - 1;

// The envelope counter's lowest set bit + 1 (0 when none of the low 13 is set) and its two
// low bits.
inline void counterBits(std::uint64_t timer, int& add, int& low) {
    const int zeros = timer ? std::countr_zero(timer) : 13;
    add = zeros > 12 ? 0 : zeros + 1;
    low = static_cast<int>(timer & 3);
}

}  // namespace opl2detail

using opl2detail::kTables;

inline void Opl2::stepEnvelope(Operator& op, const std::uint8_t* shifts) {
    const bool restart = op.key && op.stage == Stage::Release;
    const int rate = op.rate[static_cast<int>(restart ? Stage::Attack : op.stage)];
    const int shift = shifts[rate];
    const bool fastest = rate >= 60;  // rate / 4 = 15

    int eg = op.eg;
    const bool nearSilent = (eg & 0x1F8) == 0x1F8;
    if (restart) {
        op.phase = 0;
        if (fastest) eg = 0;
    } else if (op.stage != Stage::Attack && nearSilent) {
        eg = 511;
    }

    int inc = 0;
    switch (op.stage) {
        case Stage::Attack:
            if (op.eg == 0) op.stage = Stage::Decay;
            else if (op.key && shift > 0 && !fastest) inc = (~op.eg) >> (4 - shift);
            break;
        case Stage::Decay:
            if ((op.eg >> 4) == op.sustainLevel) op.stage = Stage::Sustain;
            else if (!nearSilent && shift > 0) inc = 1 << (shift - 1);
            break;
        case Stage::Sustain:
        case Stage::Release:
            if (!nearSilent && !restart && shift > 0) inc = 1 << (shift - 1);
            break;
    }
    op.eg = static_cast<std::uint16_t>((eg + inc) & 0x1FF);
    if (restart) op.stage = Stage::Attack;
    if (!op.key) op.stage = Stage::Release;
}

// A quiet envelope at 511 outside the attack stays there, whatever its rate, until a key or
// register changes: no step moves it and no stage change is due.
inline bool Opl2::envelopeHolds(const Operator& op) { return op.quiet && op.eg == 511 && op.stage != Stage::Attack; }

inline bool Opl2::envelopeQuiet(const Operator& op) {
    if (op.key ? op.stage == Stage::Release : op.stage != Stage::Release) return false;  // key change due
    if (op.stage == Stage::Attack) return op.eg != 0;                                    // attack ends
    if (op.stage == Stage::Decay && (op.eg >> 4) == op.sustainLevel) return false;       // decay ends
    return !((op.eg & 0x1F8) == 0x1F8 && op.eg != 511);                                  // snap to 511
}

// Output of one operator: `phase` is the waveform position (modulation included, taken
// modulo 1024), `atten8` eight times the attenuation (0..511), as the level table is indexed.
// From 384 steps (72 dB) down even the wave's peak is below one output step: the table's
// entries from 12 octaves down are 0. Returns -4084..4084.
inline int Opl2::waveOutput(const std::uint16_t* wave, int phase, int atten8) {
    return kTables.level[wave[phase & 0x3FF] + atten8];
}

inline const std::uint16_t* Opl2::waveTable(const Operator& op) { return kTables.wave[op.wave].data(); }

inline Opl2::RhythmPhases Opl2::rhythmPhases(int hiHat, int cymbal, int hiHatNoise, int snareNoise) {
    // Hi-hat, snare and cymbal take their phase from bits of the hi-hat's and the cymbal's
    // phase and from the noise generator, as each of the hi-hat and the snare finds it.
    const int b2 = (hiHat >> 2) & 1, b3 = (hiHat >> 3) & 1, b7 = (hiHat >> 7) & 1, b8 = (hiHat >> 8) & 1;
    const int c3 = (cymbal >> 3) & 1, c5 = (cymbal >> 5) & 1;
    const int x = (b2 ^ b7) | (b3 ^ c5) | (c3 ^ c5);
    return {(x << 9) | ((x ^ hiHatNoise) ? 0xD0 : 0x34), (b8 << 9) | ((b8 ^ snareNoise) << 8), (x << 9) | 0x80};
}

}  // namespace emu
