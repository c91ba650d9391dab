#include "opl2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace emu {
namespace {

struct Tables {
    std::array<std::uint16_t, 256> logSin{};
    std::array<std::uint16_t, 256> exponent{};
    Tables() {
        for (int i = 0; i < 256; ++i) {
            double s = std::sin((i + 0.5) * std::numbers::pi / 512.0);
            logSin[i] = static_cast<std::uint16_t>(std::lround(-std::log2(s) * 256.0));
            double e = std::exp2((255 - i) / 256.0) - 1.0;
            exponent[i] = static_cast<std::uint16_t>(std::lround(e * 1024.0) + 1024);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Twice the frequency multiplier for MULT 0..15: 0.5, 1..10, 10, 12, 12, 15, 15.
constexpr std::array<std::uint8_t, 16> kMultTimesTwo = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level: attenuation in 0.75 dB (4 envelope steps) by the top four F-number bits.
constexpr std::array<std::uint8_t, 16> kKslBase = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL register 0..3 -> right shift of the full (6 dB/octave) value: none, 3, 1.5, 6 dB/octave.
constexpr std::array<std::uint8_t, 4> kKslShift = {8, 1, 2, 0};

// Extra envelope steps of the fast rates (rate >> 2 of 12 and more), by rate & 3 and the
// envelope counter's two low bits.
constexpr std::uint8_t kFastStep[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// Register offset (low five bits of an operator register) -> slot 0..17, -1 for none.
constexpr std::array<std::int8_t, 32> kOffsetToSlot = {
    0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
    12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int slotChannel(int slot) { return (slot / 6) * 3 + (slot % 6) % 3; }
constexpr int modulatorSlot(int channel) { return (channel / 3) * 6 + channel % 3; }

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
    int shift = 0;
    while (shift < 6 && ((v >> shift) < -512 || (v >> shift) > 511)) ++shift;
    return static_cast<std::int16_t>(v & ~((1 << shift) - 1));
}

}  // namespace

std::uint16_t Opl2::logSin(int i) { return tables().logSin[i & 0xFF]; }
std::uint16_t Opl2::exponent(int i) { return tables().exponent[i & 0xFF]; }
int Opl2::multiplierTimesTwo(int mult) { return kMultTimesTwo[mult & 15]; }

Opl2::Opl2(Options options) : options_(options) {
    tables();
    reset();
}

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
    for (Operator& op : ops_) updateSustain(op);
    for (int c = 0; c < 9; ++c) updateChannelDerived(c);
}

// ---------------------------------------------------------------------------------------
// Register writes

void Opl2::write(std::uint8_t reg, std::uint8_t value) {
    switch (reg & 0xE0) {
        case 0x00:
            if (reg == 0x01) waveSelectEnabled_ = value & 0x20;
            else if (reg == 0x08) {
                csm_ = value & 0x80;
                noteSelect_ = value & 0x40;
                for (int c = 0; c < 9; ++c) updateChannelDerived(c);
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
            updateChannelDerived(kSlotChannel[slot]);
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
            updateSustain(op);
            break;
        case 0xE0:
            op.ws = value & 0x03;
            break;
    }
}

void Opl2::writeChannel(int group, int c, std::uint8_t value) {
    Channel& ch = channels_[c];
    switch (group) {
        case 0xA0:
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0x300) | value);
            updateChannelDerived(c);
            break;
        case 0xB0: {
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0xFF) | ((value & 0x03) << 8));
            ch.block = (value >> 2) & 7;
            ch.keyOn = value & 0x20;
            updateChannelDerived(c);
            int m = modulatorSlot(c);
            setKey(m, kKeyChannel, ch.keyOn);
            setKey(m + 3, kKeyChannel, ch.keyOn);
            break;
        }
        case 0xC0:
            ch.feedback = (value >> 1) & 7;
            ch.additive = value & 1;
            break;
    }
}

void Opl2::writeRhythm(std::uint8_t value) {
    deepTremolo_ = value & 0x80;
    deepVibrato_ = value & 0x40;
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
}

void Opl2::csmKeyOn() {
    if (!csm_) return;
    for (int s = 0; s < 18; ++s) setKey(s, kKeyCsm, true);
    csmPending_ = true;
}

// Key scale values that follow from a channel's F-number and block.
void Opl2::updateChannelDerived(int c) {
    const Channel& ch = channels_[c];
    int keyCode = ch.block * 2 + ((ch.fnum >> (noteSelect_ ? 8 : 9)) & 1);
    int ksl = kKslBase[ch.fnum >> 6] * 4 - (8 - ch.block) * 32;
    if (ksl < 0) ksl = 0;
    int m = modulatorSlot(c);
    for (int s : {m, m + 3}) {
        Operator& op = ops_[s];
        op.kslAtten = static_cast<std::uint16_t>(ksl);
        op.keyScale = static_cast<std::uint8_t>(op.ksr ? keyCode : keyCode >> 2);
    }
}

void Opl2::updateSustain(Operator& op) { op.sustainLevel = op.sl == 15 ? 31 : op.sl; }

// ---------------------------------------------------------------------------------------
// Envelope generator: one step per sample.

void Opl2::stepEnvelope(Operator& op) {
    const bool restart = op.key && op.stage == Stage::Release;
    int rateReg = 0;
    if (restart) rateReg = op.ar;
    else switch (op.stage) {
        case Stage::Attack: rateReg = op.ar; break;
        case Stage::Decay: rateReg = op.dr; break;
        case Stage::Sustain: rateReg = op.egt ? 0 : op.rr; break;
        case Stage::Release: rateReg = op.rr; break;
    }

    int shift = 0, rateHigh = 0;
    if (rateReg) {
        int rate = rateReg * 4 + op.keyScale;
        rateHigh = std::min(rate >> 2, 15);
        int rateLow = rate & 3;
        if (rateHigh < 12) {
            // One step each time the envelope counter's lowest set bit lines up with the rate.
            if (egTick_) {
                int at = rateHigh + egAdd_;
                if (at == 12) shift = 1;
                else if (at == 13) shift = (rateLow >> 1) & 1;
                else if (at == 14) shift = rateLow & 1;
            }
        } else {
            shift = (rateHigh & 3) + kFastStep[rateLow][egTimerLow_];
            if (shift > 3) shift = 3;
            if (shift == 0) shift = egTick_ ? 1 : 0;
        }
    }

    int eg = op.eg;
    const bool nearSilent = (eg & 0x1F8) == 0x1F8;
    if (restart) {
        op.phase = 0;
        if (rateHigh == 15) eg = 0;
    } else if (op.stage != Stage::Attack && nearSilent) {
        eg = 511;
    }

    int inc = 0;
    switch (op.stage) {
        case Stage::Attack:
            if (op.eg == 0) op.stage = Stage::Decay;
            else if (op.key && shift > 0 && rateHigh != 15) inc = (~op.eg) >> (4 - shift);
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

int Opl2::attenuation(const Operator& op) const {
    int a = op.eg + op.tl * 4 + (op.kslAtten >> kKslShift[op.ksl]) + (op.am ? tremolo_ : 0);
    return a > 511 ? 511 : a;
}

// Output of one operator: `phase` is the 10-bit waveform position (modulation included,
// taken modulo 1024), `atten` the 9-bit attenuation. Returns -4084..4084.
int Opl2::waveOutput(int wave, int phase, int atten) {
    const Tables& t = tables();
    phase &= 0x3FF;
    int quarter = (phase & 0x100) ? (~phase & 0xFF) : (phase & 0xFF);
    bool negative = false;
    switch (wave) {
        case 0: negative = phase & 0x200; break;
        case 1: if (phase & 0x200) return 0; break;
        case 2: break;
        default:
            if (phase & 0x100) return 0;
            quarter = phase & 0xFF;
            break;
    }
    int level = t.logSin[quarter] + (atten << 3);
    if (level > 0x1FFF) level = 0x1FFF;
    int v = (t.exponent[level & 0xFF] << 1) >> (level >> 8);
    return negative ? -v : v;
}

// ---------------------------------------------------------------------------------------
// Sample generation

void Opl2::clockGlobals() {
    if ((lfoTimer_ & 63) == 63) tremoloPos_ = static_cast<std::uint8_t>((tremoloPos_ + 1) % 210);
    int tri = tremoloPos_ < 105 ? tremoloPos_ : 210 - tremoloPos_;
    tremolo_ = static_cast<std::uint8_t>(tri >> (deepTremolo_ ? 2 : 4));
    if ((lfoTimer_ & 1023) == 1023) vibratoPos_ = (vibratoPos_ + 1) & 7;
    ++lfoTimer_;

    // Noise for the rhythm voices: 23-bit shift register.
    std::uint32_t bit = ((noise_ >> 14) ^ noise_) & 1;
    noise_ = (noise_ >> 1) | (bit << 22);

    // The envelope counter steps on every second sample; its lowest set bit picks which
    // rates step on that sample.
    egTick_ = !egTick_;
    if (egTick_) {
        egTimer_ = (egTimer_ + 1) & ((std::uint64_t{1} << 36) - 1);
        int zeros = 0;
        while (zeros < 13 && !((egTimer_ >> zeros) & 1)) ++zeros;
        egAdd_ = static_cast<std::uint8_t>(zeros > 12 ? 0 : zeros + 1);
        egTimerLow_ = static_cast<std::uint8_t>(egTimer_ & 3);
    }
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
// their plain step (vibrato is left out, which only the rhythm voices' shared phase bits
// could ever notice).
void Opl2::skipSilent(std::size_t count) {
    for (int s = 0; s < 18; ++s) {
        Operator& op = ops_[s];
        std::uint64_t step = phaseStep(op, channels_[kSlotChannel[s]]);
        op.phase = static_cast<std::uint32_t>((op.phase + step * count) & 0x7FFFF);
        op.out = op.prevOut = 0;
        if (!op.key) op.stage = Stage::Release;
    }
    for (std::size_t i = 0; i < count; ++i) clockGlobals();
}

std::int16_t Opl2::renderSample() {
    std::array<int, 18> pos;
    for (int s = 0; s < 18; ++s) {
        Operator& op = ops_[s];
        stepEnvelope(op);
        pos[s] = static_cast<int>(op.phase >> 9) & 0x3FF;
        op.phase = (op.phase + phaseStep(op, channels_[kSlotChannel[s]])) & 0x7FFFF;
    }

    if (rhythm_) {
        // Hi-hat, snare and cymbal take their phase from bits of the hi-hat's and the
        // cymbal's phase and from the noise generator.
        int hh = pos[kHiHatSlot], tc = pos[kCymbalSlot];
        int noise = noise_ & 1;
        int b2 = (hh >> 2) & 1, b3 = (hh >> 3) & 1, b7 = (hh >> 7) & 1, b8 = (hh >> 8) & 1;
        int c3 = (tc >> 3) & 1, c5 = (tc >> 5) & 1;
        int x = (b2 ^ b7) | (b3 ^ c5) | (c3 ^ c5);
        pos[kHiHatSlot] = (x << 9) | ((x ^ noise) ? 0xD0 : 0x34);
        pos[kSnareSlot] = (b8 << 9) | ((b8 ^ noise) << 8);
        pos[kCymbalSlot] = (x << 9) | 0x80;
    }

    auto output = [&](int s, int mod) {
        Operator& op = ops_[s];
        int v = waveOutput(effectiveWave(op), pos[s] + mod, attenuation(op));
        op.prevOut = op.out;
        op.out = static_cast<std::int16_t>(v);
        return v;
    };

    int sum = 0;
    const int melodic = rhythm_ ? 6 : 9;
    for (int c = 0; c < melodic + (rhythm_ ? 1 : 0); ++c) {
        const Channel& ch = channels_[c];
        int m = modulatorSlot(c);
        Operator& mod = ops_[m];
        int feedback = ch.feedback ? (mod.out + mod.prevOut) >> (9 - ch.feedback) : 0;
        int previous = mod.out;
        int mv = output(m, feedback);
        int carrierIn = ch.additive ? 0 : (options_.modulatorDelay ? previous : mv);
        int cv = output(m + 3, carrierIn);
        if (c < melodic) sum += ch.additive ? mv + cv : cv;
        else sum += 2 * cv;  // bass drum: the carrier only, at twice the weight
    }
    if (rhythm_) {
        sum += output(kHiHatSlot, 0);
        sum += output(kSnareSlot, 0);
        sum += output(kTomSlot, 0);
        sum += output(kCymbalSlot, 0);
    }

    if (csmPending_) {
        for (int s = 0; s < 18; ++s) setKey(s, kKeyCsm, false);
        csmPending_ = false;
    }
    clockGlobals();

    sum = std::clamp(sum, -32768, 32767);
    return options_.dacRounding ? dacRound(sum) : static_cast<std::int16_t>(sum);
}

void Opl2::generate(std::int16_t* out, std::size_t count) {
    constexpr std::size_t kBlock = 256;
    while (count > 0) {
        std::size_t n = std::min(count, kBlock);
        if (silent()) {
            skipSilent(n);
            std::fill(out, out + n, std::int16_t{0});
        } else {
            for (std::size_t i = 0; i < n; ++i) out[i] = renderSample();
        }
        out += n;
        count -= n;
    }
}

}  // namespace emu
