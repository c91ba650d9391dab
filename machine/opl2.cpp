#include "machine/opl2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <utility>

namespace emu {
namespace {

// Extra envelope steps of the fast rates (rate >> 2 of 12 and more), by rate & 3 and the
// envelope counter's two low bits.
constexpr std::uint8_t kFastStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// How far the envelope of `rate` (4 * R + key scale, 4..63) moves on one sample: 0 not at
// all, else by 1 << (shift - 1) (decay, sustain, release) or (~eg) >> (4 - shift) (attack).
// `tick` is set on the samples on which the envelope counter steps, `add` is one more than
// the counter's lowest set bit (0 when none of the low 13 is set), `low` its two low bits.
int envelopeShift(int rate, bool tick, int add, int low) {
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
        for (int l = 0; l < 8192; ++l) {
            level[l] = static_cast<std::int16_t>((exponent[l & 0xFF] << 1) >> (l >> 8));
            level[kNegative + l] = static_cast<std::int16_t>(-level[l]);
        }
    }
};

const Tables kTables;
const Tables& tables() { return kTables; }

// Twice the frequency multiplier for MULT 0..15: 0.5, 1..10, 10, 12, 12, 15, 15.
constexpr std::array<std::uint8_t, 16> kMultTimesTwo = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level: attenuation in 0.75 dB (4 envelope steps) by the top four F-number bits.
constexpr std::array<std::uint8_t, 16> kKslBase = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL register 0..3 -> right shift of the full (6 dB/octave) value: none, 3, 1.5, 6 dB/octave.
constexpr std::array<std::uint8_t, 4> kKslShift = {8, 1, 2, 0};


// Register offset (low five bits of an operator register) -> slot 0..17, -1 for none.
constexpr std::array<std::int8_t, 32> kOffsetToSlot = {
    0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
    12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int slotChannel(int slot) { return (slot / 6) * 3 + (slot % 6) % 3; }
constexpr int modulatorSlot(int channel) { return (channel / 3) * 6 + channel % 3; }

constexpr std::array<std::uint8_t, 9> kModSlot = {0, 1, 2, 6, 7, 8, 12, 13, 14};

constexpr std::array<std::uint8_t, 18> kSlotChannel = [] {
    std::array<std::uint8_t, 18> a{};
    for (int s = 0; s < 18; ++s) a[s] = static_cast<std::uint8_t>(slotChannel(s));
    return a;
}();

// Rhythm-mode slots.
constexpr int kBassModSlot = 12, kBassCarSlot = 15, kHiHatSlot = 13, kSnareSlot = 16, kTomSlot = 14,
              kCymbalSlot = 17;

constexpr std::uint8_t kKeyChannel = 1, kKeyRhythm = 2, kKeyCsm = 4;

// The DAC takes a 10-bit two's-complement mantissa and a 3-bit exponent: values beyond
// -512..511 lose their low bits.
std::int16_t dacRound(int v) {
    const unsigned magnitude = static_cast<unsigned>(v ^ (v >> 31));  // v or -v-1
    // The bits below the mantissa's lowest: none up to 511, then one more each octave.
    const unsigned lost = magnitude >> 9;
    const unsigned keep = ~(lost | lost >> 1 | lost >> 2 | lost >> 3 | lost >> 4 | lost >> 5 | lost >> 6);
    return static_cast<std::int16_t>(static_cast<unsigned>(v) & keep);
}

// The same on a sample already clipped to 16 bits, in 16-bit arithmetic throughout, so
// that a loop of them vectorises.
std::int16_t dacRound16(std::int16_t v) {
    const auto magnitude = static_cast<std::uint16_t>(v ^ (v >> 15));
    const auto lost = static_cast<std::uint16_t>(magnitude >> 9);
    const auto keep = static_cast<std::uint16_t>(~(lost | lost >> 1 | lost >> 2 | lost >> 3 | lost >> 4 | lost >> 5 | lost >> 6));
    return static_cast<std::int16_t>(v & keep);
}

}  // namespace

std::uint16_t Opl2::logSin(int i) { return tables().logSin[i & 0xFF]; }
std::uint16_t Opl2::exponent(int i) { return tables().exponent[i & 0xFF]; }
int Opl2::multiplierTimesTwo(int mult) { return kMultTimesTwo[mult & 15]; }

Opl2::Opl2(Options options) : options_(options) { reset(); }

void Opl2::reset() {
    ops_ = {};
    channels_ = {};
    waveSelectEnabled_ = noteSelect_ = csm_ = rhythm_ = false;
    rhythmKeys_ = 0;
    deepTremolo_ = deepVibrato_ = false;
    csmPending_ = false;
    lfoTimer_ = 0;
    tremoloPos_ = tremolo_ = vibratoPos_ = 0;
    egTimer_ = 0;
    egTick_ = false;
    egAdd_ = egTimerLow_ = 0;
    noise_ = 1;
    for (int c = 0; c < 9; ++c) updateChannel(c);
}

// ---------------------------------------------------------------------------------------
// Register writes

void Opl2::write(std::uint8_t reg, std::uint8_t value) {
    switch (reg & 0xE0) {
        case 0x00:
            if (reg == 0x01) {
                waveSelectEnabled_ = value & 0x20;
                for (int s = 0; s < 18; ++s) updateOperator(s);
            }
            else if (reg == 0x08) {
                csm_ = value & 0x80;
                noteSelect_ = value & 0x40;
                for (int c = 0; c < 9; ++c) updateChannel(c);
            }
            return;  // 02h-04h: timers, run by FmChip
        case 0x20: case 0x40: case 0x60: case 0x80: case 0xE0: {
            int slot = kOffsetToSlot[reg & 0x1F];
            if (slot >= 0) writeOperator(reg & 0xE0, slot, value);
            return;
        }
        case 0xA0: case 0xC0:
            if (reg == 0xBD) {
                writeRhythm(value);
                return;
            }
            if ((reg & 0x0F) < 9) writeChannel(reg & 0xF0, reg & 0x0F, value);
            return;
        default:
            return;
    }
}

void Opl2::writeOperator(int group, int slot, std::uint8_t value) {
    Operator& op = ops_[slot];
    switch (group) {
        case 0x20:
            op.am = value & 0x80;
            op.vib = value & 0x40;
            op.egt = value & 0x20;
            op.ksr = value & 0x10;
            op.mult = value & 0x0F;
            break;
        case 0x40:
            op.ksl = value >> 6;
            op.tl = value & 0x3F;
            break;
        case 0x60:
            op.ar = value >> 4;
            op.dr = value & 0x0F;
            break;
        case 0x80:
            op.sl = value >> 4;
            op.rr = value & 0x0F;
            break;
        case 0xE0:
            op.ws = value & 0x03;
            break;
    }
    updateOperator(slot);
}

void Opl2::writeChannel(int group, int c, std::uint8_t value) {
    Channel& ch = channels_[c];
    switch (group) {
        case 0xA0:
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0x300) | value);
            updateChannel(c);
            break;
        case 0xB0: {
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0xFF) | ((value & 0x03) << 8));
            ch.block = (value >> 2) & 7;
            ch.keyOn = value & 0x20;
            updateChannel(c);
            int m = modulatorSlot(c);
            setKey(m, kKeyChannel, ch.keyOn);
            setKey(m + 3, kKeyChannel, ch.keyOn);
            break;
        }
        case 0xC0:
            ch.feedback = (value >> 1) & 7;
            ch.additive = value & 1;
            ch.feedbackMask = ch.feedback ? -1 : 0;
            ch.fmMask = ch.additive ? 0 : -1;
            break;
    }
}

void Opl2::writeRhythm(std::uint8_t value) {
    deepTremolo_ = value & 0x80;
    deepVibrato_ = value & 0x40;
    for (int s = 0; s < 18; ++s)
        if (ops_[s].vib) ops_[s].step = phaseStep(ops_[s], channels_[kSlotChannel[s]]);
    rhythm_ = value & 0x20;
    rhythmKeys_ = rhythm_ ? (value & 0x1F) : 0;
    setKey(kBassModSlot, kKeyRhythm, rhythmKeys_ & 0x10);
    setKey(kBassCarSlot, kKeyRhythm, rhythmKeys_ & 0x10);
    setKey(kSnareSlot, kKeyRhythm, rhythmKeys_ & 0x08);
    setKey(kTomSlot, kKeyRhythm, rhythmKeys_ & 0x04);
    setKey(kCymbalSlot, kKeyRhythm, rhythmKeys_ & 0x02);
    setKey(kHiHatSlot, kKeyRhythm, rhythmKeys_ & 0x01);
}

void Opl2::setKey(int slot, std::uint8_t bit, bool on) {
    Operator& op = ops_[slot];
    op.key = static_cast<std::uint8_t>(on ? (op.key | bit) : (op.key & ~bit));
    op.quiet = false;
}

void Opl2::csmKeyOn() {
    if (!csm_) return;
    for (int s = 0; s < 18; ++s) setKey(s, kKeyCsm, true);
    csmPending_ = true;
}

// Everything about an operator that follows from its registers, its channel's F-number and
// block, note select and the vibrato position.
void Opl2::updateOperator(int slot) {
    Operator& op = ops_[slot];
    const Channel& ch = channels_[kSlotChannel[slot]];
    int keyCode = ch.block * 2 + ((ch.fnum >> (noteSelect_ ? 8 : 9)) & 1);
    int keyScale = op.ksr ? keyCode : keyCode >> 2;
    int ksl = kKslBase[ch.fnum >> 6] * 4 - (8 - ch.block) * 32;
    if (ksl < 0) ksl = 0;
    op.baseAtten = static_cast<std::uint16_t>(op.tl * 4 + (ksl >> kKslShift[op.ksl]));
    // Rates above 63 behave as 63 (rate / 4 stops at 15).
    auto rate = [&](int reg) { return static_cast<std::uint8_t>(reg ? std::min(reg * 4 + keyScale, 63) : 0); };
    op.rate[static_cast<int>(Stage::Attack)] = rate(op.ar);
    op.rate[static_cast<int>(Stage::Decay)] = rate(op.dr);
    op.rate[static_cast<int>(Stage::Sustain)] = op.egt ? 0 : rate(op.rr);
    op.rate[static_cast<int>(Stage::Release)] = rate(op.rr);
    op.sustainLevel = op.sl == 15 ? 31 : op.sl;
    op.step = phaseStep(op, ch);
    op.wave = waveSelectEnabled_ ? op.ws : 0;
    op.amMask = op.am ? 0xFF : 0;
    op.quiet = false;
}

void Opl2::updateChannel(int c) {
    int m = modulatorSlot(c);
    updateOperator(m);
    updateOperator(m + 3);
}

// ---------------------------------------------------------------------------------------
// Envelope generator: one step per sample.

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
bool Opl2::envelopeHolds(const Operator& op) { return op.quiet && op.eg == 511 && op.stage != Stage::Attack; }

bool Opl2::envelopeQuiet(const Operator& op) {
    if (op.key ? op.stage == Stage::Release : op.stage != Stage::Release) return false;  // key change due
    if (op.stage == Stage::Attack) return op.eg != 0;                                    // attack ends
    if (op.stage == Stage::Decay && (op.eg >> 4) == op.sustainLevel) return false;       // decay ends
    return !((op.eg & 0x1F8) == 0x1F8 && op.eg != 511);                                  // snap to 511
}

// ---------------------------------------------------------------------------------------
// Operators

std::uint32_t Opl2::phaseStep(const Operator& op, const Channel& ch) const {
    int f = ch.fnum;
    if (op.vib) {
        int range = (f >> 7) & 7;
        if ((vibratoPos_ & 3) == 0) range = 0;
        else if (vibratoPos_ & 1) range >>= 1;
        if (!deepVibrato_) range >>= 1;
        if (vibratoPos_ & 4) range = -range;
        f += range;
    }
    std::uint32_t base = (static_cast<std::uint32_t>(f) << ch.block) >> 1;
    return (base * kMultTimesTwo[op.mult]) >> 1;
}

// Output of one operator: `phase` is the waveform position (modulation included, taken
// modulo 1024), `atten8` eight times the attenuation (0..511), as the level table is indexed.
// From 384 steps (72 dB) down even the wave's peak is below one output step: the table's
// entries from 12 octaves down are 0. Returns -4084..4084.
inline int Opl2::waveOutput(const std::uint16_t* wave, int phase, int atten8) {
    return kTables.level[wave[phase & 0x3FF] + atten8];
}

const std::uint16_t* Opl2::waveTable(const Operator& op) { return kTables.wave[op.wave].data(); }

Opl2::RhythmPhases Opl2::rhythmPhases(int hiHat, int cymbal, int noise) {
    // Hi-hat, snare and cymbal take their phase from bits of the hi-hat's and the cymbal's
    // phase and from the noise generator.
    const int b2 = (hiHat >> 2) & 1, b3 = (hiHat >> 3) & 1, b7 = (hiHat >> 7) & 1, b8 = (hiHat >> 8) & 1;
    const int c3 = (cymbal >> 3) & 1, c5 = (cymbal >> 5) & 1;
    const int x = (b2 ^ b7) | (b3 ^ c5) | (c3 ^ c5);
    return {(x << 9) | ((x ^ noise) ? 0xD0 : 0x34), (b8 << 9) | ((b8 ^ noise) << 8), (x << 9) | 0x80};
}

// ---------------------------------------------------------------------------------------
// Sample generation

// The tremolo and vibrato counters, one sample on; true when the vibrato moved on.
inline bool Opl2::clockLfo() {
    bool vibratoMoved = false;
    if ((lfoTimer_ & 63) == 63) tremoloPos_ = static_cast<std::uint8_t>((tremoloPos_ + 1) % 210);
    int tri = tremoloPos_ < 105 ? tremoloPos_ : 210 - tremoloPos_;
    tremolo_ = static_cast<std::uint8_t>(tri >> (deepTremolo_ ? 2 : 4));
    if ((lfoTimer_ & 1023) == 1023) {
        vibratoPos_ = (vibratoPos_ + 1) & 7;
        vibratoMoved = true;
    }
    ++lfoTimer_;
    return vibratoMoved;
}

// Noise for the rhythm voices: a 23-bit shift register, one sample on. Each new bit (bit
// 22) is bit 0 ^ bit 14 of the register before.
inline void Opl2::clockNoise() {
    std::uint32_t bit = ((noise_ >> 14) ^ noise_) & 1;
    noise_ = (noise_ >> 1) | (bit << 22);
}

// The envelope counter steps on every second sample; its lowest set bit picks which rates
// step on that sample.
inline void Opl2::clockEnvelopeCounter() {
    egTick_ = !egTick_;
    if (egTick_) {
        egTimer_ = (egTimer_ + 1) & ((std::uint64_t{1} << 36) - 1);
        int zeros = 0;
        if (egTimer_ != 0) zeros = std::min(std::countr_zero(egTimer_), 13);
        else zeros = 13;
        egAdd_ = static_cast<std::uint8_t>(zeros > 12 ? 0 : zeros + 1);
        egTimerLow_ = static_cast<std::uint8_t>(egTimer_ & 3);
    }
}

bool Opl2::clockGlobals() {
    const bool vibratoMoved = clockLfo();
    clockNoise();
    clockEnvelopeCounter();
    return vibratoMoved;
}

void Opl2::refreshVibratoSteps() {
    for (int s = 0; s < 18; ++s)
        if (ops_[s].vib) ops_[s].step = phaseStep(ops_[s], channels_[kSlotChannel[s]]);
}

bool Opl2::silent() const {
    if (csmPending_) return false;
    for (const Operator& op : ops_) {
        if (op.eg != 511) return false;
        if (op.key && !(op.stage == Stage::Attack && op.ar == 0)) return false;
    }
    return true;
}

// Moves time on by `count` samples of silence without synthesising them. Phases advance by
// their current step (a vibrato change inside the stretch is left out, which only the
// rhythm voices' shared phase bits could ever notice).
void Opl2::skipSilent(std::size_t count) {
    for (int s = 0; s < 18; ++s) {
        Operator& op = ops_[s];
        op.phase = static_cast<std::uint32_t>((op.phase + std::uint64_t{op.step} * count) & 0x7FFFF);
        op.out = op.prevOut = 0;
        if (!op.key) op.stage = Stage::Release;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (clockGlobals()) refreshVibratoSteps();
}

std::int16_t Opl2::renderSample() {
    const std::uint8_t* shifts = kTables.shift[egTick_][egAdd_][egTimerLow_];
    const int tremolo = tremolo_;
    const bool delay = options_.modulatorDelay;

    // Envelope step and phase of one operator; returns its waveform position this sample.
    auto advance = [&](Operator& op) {
        // Most samples change no envelope: only those with a step for the rate, or with a
        // stage change due.
        if (!op.quiet || (shifts[op.rate[static_cast<int>(op.stage)]] && !envelopeHolds(op))) {
            stepEnvelope(op, shifts);
            op.quiet = envelopeQuiet(op);
        }
        int pos = static_cast<int>(op.phase >> 9) & 0x3FF;
        op.phase = (op.phase + op.step) & 0x7FFFF;
        return pos;
    };
    auto output = [&](const Operator& op, int pos) {
        const int atten = std::min(op.eg + op.baseAtten + (tremolo & op.amMask), 511);
        return waveOutput(waveTable(op), pos, atten << 3);
    };
    // A two-operator channel: feedback on the modulator, then FM or additive.
    auto channel = [&](int c, int modPos, int carPos) {
        const Channel& ch = channels_[c];
        Operator& mod = ops_[kModSlot[c]];
        Operator& car = ops_[kModSlot[c] + 3];
        int feedback = ((mod.out + mod.prevOut) >> (9 - ch.feedback)) & ch.feedbackMask;
        int previous = mod.out;
        int mv = output(mod, modPos + feedback);
        mod.prevOut = mod.out;
        mod.out = static_cast<std::int16_t>(mv);
        int cv = output(car, carPos + ((delay ? previous : mv) & ch.fmMask));
        return std::pair{mv, cv};
    };

    int sum = 0;
    const int melodic = rhythm_ ? 6 : 9;
    for (int c = 0; c < melodic; ++c) {
        int modPos = advance(ops_[kModSlot[c]]);
        int carPos = advance(ops_[kModSlot[c] + 3]);
        auto [mv, cv] = channel(c, modPos, carPos);
        sum += cv + (mv & ~channels_[c].fmMask);
    }
    if (rhythm_) {
        std::array<int, 6> pos;
        for (int i = 0; i < 6; ++i) pos[i] = advance(ops_[12 + i]);
        const RhythmPhases phases = rhythmPhases(pos[kHiHatSlot - 12], pos[kCymbalSlot - 12], noise_ & 1);
        // Each percussion voice reaches the output twice over, as the chip routes it. Bass
        // drum: an ordinary channel 6 whose carrier alone counts.
        sum += 2 * channel(6, pos[kBassModSlot - 12], pos[kBassCarSlot - 12]).second;
        const int voice[4] = {kHiHatSlot, kSnareSlot, kTomSlot, kCymbalSlot};
        const int voicePos[4] = {phases.hiHat, phases.snare, pos[kTomSlot - 12], phases.cymbal};
        for (int v = 0; v < 4; ++v) {
            Operator& op = ops_[voice[v]];
            const int value = output(op, voicePos[v]);
            op.prevOut = op.out;  // kept, as the chip keeps them, for when rhythm mode ends
            op.out = static_cast<std::int16_t>(value);
            sum += 2 * value;
        }
    }

    if (csmPending_) {
        for (int s = 0; s < 18; ++s) setKey(s, kKeyCsm, false);
        csmPending_ = false;
    }
    if (clockGlobals()) refreshVibratoSteps();

    sum = std::clamp(sum, -32768, 32767);
    return options_.dacRounding ? dacRound(sum) : static_cast<std::int16_t>(sum);
}

// The same sound as renderSample, kBlockMax samples at a time, in passes: the global
// counters, then each operator's envelope and phase over the block, then the channels, then
// the percussion voices. Register writes only come between calls, and the block ends where
// the vibrato moves on, so everything an operator needs is fixed for the block but the
// per-sample counters.
void Opl2::renderBlock(std::int16_t* out, std::size_t n) {
    Block b;
    b.n = std::min(n, kBlockMax);
    clockBlock(b);
    operatorsBlock(b);
    channelsBlock(b);
    if (rhythm_) rhythmBlock(b);
    if (options_.dacRounding)
        for (std::size_t i = 0; i < b.n; ++i) out[i] = dacRound16(static_cast<std::int16_t>(std::clamp(b.sum[i], -32768, 32767)));
    else
        for (std::size_t i = 0; i < b.n; ++i) out[i] = static_cast<std::int16_t>(std::clamp(b.sum[i], -32768, 32767));
    if (b.vibratoMoved) refreshVibratoSteps();
}

// The envelope counter's lowest set bit + 1 (0 when none of the low 13 is set) and its two
// low bits.
static void counterBits(std::uint64_t timer, int& add, int& low) {
    const int zeros = timer ? std::countr_zero(timer) : 13;
    add = zeros > 12 ? 0 : zeros + 1;
    low = static_cast<int>(timer & 3);
}

// The global counters over the block. The envelope counter moves on by arithmetic; what
// it means for the block's samples is worked out by countBlock, only if an envelope needs
// it. The tremolo moves on once every 64 samples and the vibrato once every 1024, so a
// block sees at most one step of each.
void Opl2::clockBlock(Block& b) {
    const std::size_t n = b.n;
    b.counted = false;
    b.egTick = egTick_;
    b.egTimer = egTimer_;
    b.egAdd = egAdd_;
    b.egLow = egTimerLow_;
    // It moves on after every second sample: after the block's second, fourth... when the
    // first is a sample it steps on (egTick_), else after the first, third...
    const std::uint64_t steps = egTick_ ? n / 2 : (n + 1) / 2;
    egTick_ = egTick_ ? n % 2 == 0 : n % 2 == 1;
    if (steps) {
        egTimer_ = (egTimer_ + steps) & ((std::uint64_t{1} << 36) - 1);
        int add, low;
        counterBits(egTimer_, add, low);
        egAdd_ = static_cast<std::uint8_t>(add);
        egTimerLow_ = static_cast<std::uint8_t>(low);
    }

    // Tremolo and vibrato. Sample i hears the tremolo of the position after i steps of the
    // counter; the step at `move` (if inside the block) moves the position on.
    const int depth = deepTremolo_ ? 2 : 4;
    auto tremoloAt = [&](int pos) { return static_cast<std::uint8_t>((pos < 105 ? pos : 210 - pos) >> depth); };
    const std::size_t move = 63 - (lfoTimer_ & 63);
    const std::uint8_t first = tremolo_, before = tremoloAt(tremoloPos_);
    if (move < n) tremoloPos_ = static_cast<std::uint8_t>((tremoloPos_ + 1) % 210);
    const std::uint8_t after = tremoloAt(tremoloPos_);
    const std::size_t split = std::min(move + 1, n);
    b.tremolo[0] = first;
    std::fill(b.tremolo + 1, b.tremolo + split, before);
    std::fill(b.tremolo + split, b.tremolo + n, after);
    b.tremoloSteady = first == before && (split == n || before == after);
    tremolo_ = after;
    b.vibratoMoved = (lfoTimer_ & 1023) + n > 1023;  // only ever on the block's last sample
    if (b.vibratoMoved) vibratoPos_ = (vibratoPos_ + 1) & 7;
    lfoTimer_ += static_cast<std::uint32_t>(n);

    // The noise nine samples at a time: the register still holds the bits 0 and 14 of the
    // nine samples before that each new bit comes from. Only the rhythm voices read it.
    std::uint32_t noise = noise_;
    std::uint8_t bits[kBlockMax];
    std::size_t i = 0;
    for (; i + 9 <= n; i += 9) {
        if (rhythm_)
            for (std::size_t j = 0; j < 9; ++j) bits[i + j] = static_cast<std::uint8_t>((noise >> j) & 1);
        noise = (noise >> 9) | (((noise ^ (noise >> 14)) & 0x1FF) << 14);
    }
    for (; i < n; ++i) {
        bits[i] = static_cast<std::uint8_t>(noise & 1);
        noise = (noise >> 1) | (((noise ^ (noise >> 14)) & 1) << 22);
    }
    noise_ = noise;
    if (rhythm_) std::copy_n(bits, n, b.noise);
}

// The envelope counter over the block, from its state before the block: each sample's row
// of the step table, and the masks stepsOf makes each rate's steps from. The samples go by
// pairs that share the counter's state, the first of each on which it stepped.
void Opl2::countBlock(Block& b) {
    const std::size_t n = b.n;
    std::uint64_t ticks = 0, byAdd[14] = {}, byLow[4] = {};
    std::uint64_t timer = b.egTimer;
    int add = b.egAdd, low = b.egLow;
    auto next = [&] {
        timer = (timer + 1) & ((std::uint64_t{1} << 36) - 1);
        counterBits(timer, add, low);
    };
    std::size_t i = 0;
    if (!b.egTick && n > 0) {  // the second sample of a pair first
        b.rows[0] = kTables.shift[0][add][low];
        byLow[low] |= 1;
        next();
        i = 1;
    }
    for (; i + 2 <= n; i += 2) {
        b.rows[i] = kTables.shift[1][add][low];
        b.rows[i + 1] = kTables.shift[0][add][low];
        const std::uint64_t bit = std::uint64_t{1} << i;
        ticks |= bit;
        byAdd[add] |= bit;
        byLow[low] |= bit | bit << 1;
        next();
    }
    if (i < n) {  // the first of a pair last
        b.rows[i] = kTables.shift[1][add][low];
        const std::uint64_t bit = std::uint64_t{1} << i;
        ticks |= bit;
        byAdd[add] |= bit;
        byLow[low] |= bit;
    }
    b.all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    b.ticks = ticks;
    std::copy_n(byAdd, 14, b.byAdd);
    std::copy_n(byLow, 4, b.byLow);
    b.counted = true;
}

// Each operator's envelope over the block, and from it and the phase what the channels need:
// waveform positions and attenuations. An operator that stays 72 dB down or more all block
// produces nothing but 0, whatever its phase: unless a percussion voice reads its phase bits
// it gets neither (channelsBlock fills them in if it must), and its phase moves on in one
// step.
void Opl2::operatorsBlock(Block& b) {
    const std::size_t n = b.n;
    // For each rate in use, the samples of the block on which it steps (bit i: sample i):
    // the rows of the step table that are not 0 at that rate.
    std::uint64_t stepMask[64];
    std::uint64_t known = 1;  // rate 0 never steps
    stepMask[0] = 0;
    auto stepsOf = [&](int rate) {
        if (!((known >> rate) & 1)) {
            if (!b.counted) countBlock(b);
            const int high = rate >> 2, rateLow = rate & 3;
            std::uint64_t m = 0;
            if (high == 0) {
                m = 0;  // no such rate
            } else if (high < 12) {
                // on the counter's steps whose lowest set bit lines up with the rate
                m = b.byAdd[12 - high];
                if (rateLow & 2) m |= b.byAdd[13 - high];
                if (rateLow & 1) m |= b.byAdd[14 - high];
            } else if (high == 12) {
                m = b.ticks;
                for (int low = 0; low < 4; ++low)
                    if (kFastStep[rateLow][low]) m |= b.byLow[low];
            } else {
                m = b.all;
            }
            stepMask[rate] = m;
            known |= std::uint64_t{1} << rate;
        }
        return stepMask[rate];
    };

    const bool steadyTremolo = b.tremoloSteady;
    const std::size_t n8 = (n + 7) & ~std::size_t{7};
    for (int s = 0; s < 18; ++s) {
        Operator& op = ops_[s];
        const bool phaseRead = rhythm_ && (s == kHiHatSlot || s == kCymbalSlot);
        if (envelopeHolds(op) && !phaseRead) {  // at rest at 511: silent, and only the phase moves
            b.audible[s] = b.filled[s] = false;
            op.phase = static_cast<std::uint32_t>((op.phase + n * op.step) & 0x7FFFF);
            continue;
        }
        // Envelope: a quiet operator skips straight to the next sample with a step for its
        // rate. A key-on restart (which also resets the phase) can only happen on the
        // block's first sample, since the keys change only between blocks. eg[] is written
        // only once the envelope has been stepped: up to then it holds at op.eg.
        std::uint16_t eg[kBlockMax];
        std::size_t written = 0;
        int loudest = op.eg;
        for (std::size_t i = envelopeHolds(op) ? n : 0; i < n;) {
            if (op.quiet) {
                const std::uint64_t later = stepsOf(op.rate[static_cast<int>(op.stage)]) >> i;
                if (!later) break;
                i += static_cast<std::size_t>(std::countr_zero(later));
            }
            std::fill(eg + written, eg + i, op.eg);
            if (!b.counted) countBlock(b);
            stepEnvelope(op, b.rows[i]);
            op.quiet = envelopeQuiet(op);
            loudest = std::min<int>(loudest, op.eg);
            eg[i++] = op.eg;
            written = i;
        }
        const bool audible = loudest + op.baseAtten < 384;
        b.audible[s] = audible;
        b.filled[s] = audible;
        const std::uint32_t phase = op.phase, step = op.step;
        if (audible || phaseRead) {
            // In 16-bit arithmetic, which vectorises well: the phase's top bits and its low
            // nine move on separately, and the low ones (at most 64 x 511) carry into the
            // top. Whole groups of eight; the rest goes unread.
            std::int16_t* pos = b.op[s].pos;
            auto top = static_cast<std::uint16_t>(phase >> 9), low = static_cast<std::uint16_t>(phase & 0x1FF);
            const auto topStep = static_cast<std::uint16_t>(step >> 9), lowStep = static_cast<std::uint16_t>(step & 0x1FF);
            for (std::size_t i = 0; i < n8; ++i) {
                pos[i] = static_cast<std::int16_t>((top + (low >> 9)) & 0x3FF);
                top = static_cast<std::uint16_t>(top + topStep);
                low = static_cast<std::uint16_t>(low + lowStep);
            }
        }
        op.phase = static_cast<std::uint32_t>((phase + n * step) & 0x7FFFF);
        if (!audible) continue;
        std::int16_t* atten8 = b.op[s].atten8;
        const int base = op.baseAtten, am = op.amMask;
        if (written == 0 && (steadyTremolo || !am)) {
            std::fill(atten8, atten8 + n, static_cast<std::int16_t>(std::min(op.eg + base + (b.tremolo[0] & am), 511) << 3));
        } else {
            std::fill(eg + written, eg + n, op.eg);
            for (std::size_t i = 0; i < n; ++i)
                atten8[i] = static_cast<std::int16_t>(std::min(eg[i] + base + (b.tremolo[i] & am), 511) << 3);
        }
    }
}

// One two-operator channel as channelsBlock runs it: the block's samples of its modulator
// (those of the carrier follow three operators on), the waveforms, and the modulator's two
// latest outputs, which it carries on from block to block.
struct Opl2::Lane {
    const Block::Samples* mod;
    const std::uint16_t *modWave, *carWave;
    int feedbackShift;  // the modulator's feedback: (last + prev) >> shift
    int prev, last;
};

// `count` channels at once, sample by sample, into `sum`: their carriers `weight` times, and
// their modulators too when the connection is additive (`Fm` false; weight 1 only). A
// modulator with `Feedback` is a chain of samples each waiting on the one before, so a few
// chains side by side keep the processor busy while each waits. `Delay`: the carrier hears
// the modulator's sample before. Indexes are unsigned: all of them are in their tables.
template <bool Delay, bool Feedback, bool Fm, int count, int weight>
void Opl2::runLanes(Lane* lanes, std::size_t n, int* sum) {
    const std::int16_t* level = kTables.level.data();
    Lane l[count];
    std::copy_n(lanes, count, l);
    for (std::size_t i = 0; i < n; ++i) {
        int total = 0;
        for (int j = 0; j < count; ++j) {
            Lane& c = l[j];
            const Block::Samples &mod = c.mod[0], &car = c.mod[3];
            // With feedback: pos + ((prev + last) >> shift), summed as ((pos << shift) + prev
            // + last) >> shift, the same, so that only one addition waits for `last`.
            unsigned modIndex = static_cast<unsigned>(mod.pos[i]);
            if constexpr (Feedback)
                modIndex = static_cast<unsigned>(((mod.pos[i] << c.feedbackShift) + c.prev + c.last) >> c.feedbackShift);
            const int mv = level[c.modWave[modIndex & 0x3FF] + static_cast<unsigned>(mod.atten8[i])];
            unsigned carIndex = static_cast<unsigned>(car.pos[i]);
            if constexpr (Fm) carIndex += static_cast<unsigned>(Delay ? c.last : mv);
            total += level[c.carWave[carIndex & 0x3FF] + static_cast<unsigned>(car.atten8[i])];
            if constexpr (!Fm && weight == 1) total += mv;
            c.prev = c.last;
            c.last = mv;
        }
        sum[i] += weight * total;
    }
    for (int j = 0; j < count; ++j) {
        lanes[j].prev = l[j].prev;
        lanes[j].last = l[j].last;
    }
}

// Channels of one kind, three at a time.
template <bool Delay, bool Feedback, bool Fm, int weight>
void Opl2::runAllLanes(Lane* lanes, int count, std::size_t n, int* sum) {
    if constexpr (weight == 1) {
        for (; count >= 3; count -= 3, lanes += 3) runLanes<Delay, Feedback, Fm, 3, weight>(lanes, n, sum);
        if (count == 2) return runLanes<Delay, Feedback, Fm, 2, weight>(lanes, n, sum);
    }
    for (; count >= 1; count -= 1, lanes += 1) runLanes<Delay, Feedback, Fm, 1, weight>(lanes, n, sum);
}

// Kind: 2 with feedback, + 1 for FM.
template <int weight>
void Opl2::runKind(int kind, bool delay, Lane* lanes, int count, std::size_t n, int* sum) {
    switch (kind | (delay ? 4 : 0)) {
        case 0: return runAllLanes<false, false, false, weight>(lanes, count, n, sum);
        case 1: return runAllLanes<false, false, true, weight>(lanes, count, n, sum);
        case 2: return runAllLanes<false, true, false, weight>(lanes, count, n, sum);
        case 3: return runAllLanes<false, true, true, weight>(lanes, count, n, sum);
        case 4: return runAllLanes<true, false, false, weight>(lanes, count, n, sum);
        case 5: return runAllLanes<true, false, true, weight>(lanes, count, n, sum);
        case 6: return runAllLanes<true, true, false, weight>(lanes, count, n, sum);
        default: return runAllLanes<true, true, true, weight>(lanes, count, n, sum);
    }
}

// The two-operator channels into the block's sum (with rhythm mode channel 6 is the bass
// drum: its carrier alone counts, twice). A channel silent all block adds nothing and its
// modulator's outputs are 0; the others run a few of a kind at a time (runLanes).
void Opl2::channelsBlock(Block& b) {
    const std::size_t n = b.n;
    const int count = rhythm_ ? 6 : 9;
    std::fill(b.sum, b.sum + n, 0);
    // An operator silent all block gives 0 whatever its phase: the silent attenuation, and
    // any positions.
    auto fill = [&](int s) {
        if (b.filled[s]) return;
        std::fill(b.op[s].pos, b.op[s].pos + n, std::int16_t{0});
        std::fill(b.op[s].atten8, b.op[s].atten8 + n, std::int16_t{511 << 3});
        b.filled[s] = true;
    };
    auto lane = [&](int c) -> std::optional<Lane> {
        const int m = kModSlot[c], k = m + 3;
        Operator& mod = ops_[m];
        if (!b.audible[m] && !b.audible[k]) {
            mod.prevOut = n > 1 ? 0 : mod.out;
            mod.out = 0;
            return std::nullopt;
        }
        fill(m);
        fill(k);
        return Lane{&b.op[m], waveTable(mod), waveTable(ops_[k]), 9 - channels_[c].feedback, mod.prevOut, mod.out};
    };
    auto kind = [&](int c) { return (channels_[c].feedback ? 2 : 0) | (channels_[c].additive ? 0 : 1); };
    auto keep = [&](const Lane& l) {
        Operator& mod = ops_[static_cast<std::size_t>(l.mod - b.op)];
        mod.prevOut = static_cast<std::int16_t>(l.prev);
        mod.out = static_cast<std::int16_t>(l.last);
    };
    const bool delay = options_.modulatorDelay;

    Lane lanes[4][9];
    int counts[4] = {};
    for (int c = 0; c < count; ++c)
        if (auto l = lane(c)) lanes[kind(c)][counts[kind(c)]++] = *l;
    for (int k = 0; k < 4; ++k) {
        if (!counts[k]) continue;
        runKind<1>(k, delay, lanes[k], counts[k], n, b.sum);
        for (int j = 0; j < counts[k]; ++j) keep(lanes[k][j]);
    }
    if (rhythm_) {
        if (auto drum = lane(6)) {
            runKind<2>(kind(6), delay, &*drum, 1, n, b.sum);
            keep(*drum);
        }
    }
}

// Rhythm mode's hi-hat, snare drum, tom-tom and cymbal into the block's sum: single
// operators, the hi-hat's, snare's and cymbal's phases made from the hi-hat's and the
// cymbal's phase bits and the noise. As the bass drum, every percussion voice counts twice.
void Opl2::rhythmBlock(Block& b) {
    const std::size_t n = b.n;
    const int voice[4] = {kHiHatSlot, kSnareSlot, kTomSlot, kCymbalSlot};
    for (int v = 0; v < 4; ++v) {
        const int s = voice[v];
        Operator& op = ops_[s];
        if (!b.audible[s]) {
            op.prevOut = n > 1 ? 0 : op.out;  // kept, as the chip keeps them, for when rhythm mode ends
            op.out = 0;
            continue;
        }
        const std::uint16_t* wave = waveTable(op);
        const std::int16_t *hiHat = b.op[kHiHatSlot].pos, *cymbal = b.op[kCymbalSlot].pos, *atten = b.op[s].atten8;
        std::int16_t phases[kBlockMax];
        const std::int16_t* phase = b.op[s].pos;
        if (s != kTomSlot) {
            for (std::size_t i = 0; i < n; ++i) {
                const RhythmPhases p = rhythmPhases(hiHat[i], cymbal[i], b.noise[i]);
                phases[i] = static_cast<std::int16_t>(s == kHiHatSlot ? p.hiHat : s == kSnareSlot ? p.snare : p.cymbal);
            }
            phase = phases;
        }
        int previous = op.out, value = op.out;
        for (std::size_t i = 0; i < n; ++i) {
            previous = value;
            value = waveOutput(wave, phase[i], atten[i]);
            b.sum[i] += 2 * value;
        }
        op.prevOut = static_cast<std::int16_t>(previous);  // kept, as the chip keeps them, for when rhythm mode ends
        op.out = static_cast<std::int16_t>(value);
    }
}

void Opl2::generate(std::int16_t* out, std::size_t count) {
    constexpr std::size_t kSilenceCheck = 256;
    while (count > 0) {
        std::size_t n = std::min(count, kSilenceCheck);
        if (silent()) {
            skipSilent(n);
            std::fill(out, out + n, std::int16_t{0});
            out += n;
            count -= n;
            continue;
        }
        for (std::size_t done = 0; done < n;) {
            // A few samples at a time (a bus access every microsecond or so asks for one or
            // two) cost less without the block set-up; composite sine keying is per sample.
            if (csmPending_ || n - done < 8) {
                out[done++] = renderSample();
                continue;
            }
            std::size_t k = std::min<std::size_t>({n - done, kBlockMax, 1024 - (lfoTimer_ & 1023)});
            renderBlock(out + done, k);
            done += k;
        }
        out += n;
        count -= n;
    }
}

void Opl2::generateBySample(std::int16_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = renderSample();
}

}  // namespace emu
