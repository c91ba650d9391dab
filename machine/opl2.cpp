#include "machine/opl2.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "machine/opl2_internal.h"

namespace emu {

using namespace opl2detail;

const Tables opl2detail::kTables;

std::uint16_t Opl2::logSin(int i) { return kTables.logSin[i & 0xFF]; }
std::uint16_t Opl2::exponent(int i) { return kTables.exponent[i & 0xFF]; }
int Opl2::multiplierTimesTwo(int mult) { return kMultTimesTwo[mult & 15]; }

Opl2::Opl2(Options options) : options_(options) { reset(); }

void Opl2::reset() {
    ops_ = {};
    channels_ = {};
    waveSelectEnabled_ = noteSelect_ = csm_ = rhythm_ = false;
    deepTremolo_ = deepVibrato_ = false;
    csmPending_ = false;
    lfoTimer_ = 0;
    tremoloPos_ = tremolo_ = vibratoPos_ = 0;
    egTimer_ = 0;
    egTick_ = false;
    egAdd_ = egTimerLow_ = 0;
    noise_ = 1;
    noiseLag_ = 0;
    for (int c = 0; c < 9; ++c) updateChannel(c);
}

// ---------------------------------------------------------------------------------------
// Register writes

void Opl2::write(std::uint8_t reg, std::uint8_t value) {
    if (reg == kTest) {
        waveSelectEnabled_ = kWaveSelectEnable.on(value);
        for (int s = 0; s < kSlots; ++s) updateOperator(s);
    } else if (reg == kKeyboardSplit) {
        csm_ = kCsm.on(value);
        noteSelect_ = kNoteSelect.on(value);
        for (int c = 0; c < kChannels; ++c) updateChannel(c);
    } else if (reg == kRhythm) {
        writeRhythm(value);
    } else if (reg >= kOpCharacter && reg < kFnumLow) {
        const int slot = kOffsetSlot[reg & 0x1F];
        if (slot >= 0) writeOperator(static_cast<Register>(reg & 0xE0), slot, value);
    } else if (reg >= kOpWaveform) {
        const int slot = kOffsetSlot[reg & 0x1F];
        if (slot >= 0) writeOperator(kOpWaveform, slot, value);
    } else if (reg >= kFnumLow && (reg & 0x0F) < kChannels && (reg & 0xF0) != 0xD0) {
        writeChannel(static_cast<Register>(reg & 0xF0), reg & 0x0F, value);
    }
    // 02h-04h, the timers, are FmChip's; the rest are not the chip's.
}

void Opl2::writeOperator(Register group, int slot, std::uint8_t value) {
    Operator& op = ops_[slot];
    switch (group) {
        case kOpCharacter:
            op.am = kAm.on(value);
            op.vib = kVib.on(value);
            op.egt = kEgt.on(value);
            op.ksr = kKsr.on(value);
            op.mult = static_cast<std::uint8_t>(kMult.get(value));
            break;
        case kOpLevel:
            op.ksl = static_cast<std::uint8_t>(kKsl.get(value));
            op.tl = static_cast<std::uint8_t>(kTl.get(value));
            break;
        case kOpAttackDecay:
            op.ar = static_cast<std::uint8_t>(kAr.get(value));
            op.dr = static_cast<std::uint8_t>(kDr.get(value));
            break;
        case kOpSustainRelease:
            op.sl = static_cast<std::uint8_t>(kSl.get(value));
            op.rr = static_cast<std::uint8_t>(kRr.get(value));
            break;
        case kOpWaveform:
            op.ws = static_cast<std::uint8_t>(kWs.get(value));
            break;
        default:
            return;
    }
    updateOperator(slot);
}

void Opl2::writeChannel(Register group, int c, std::uint8_t value) {
    Channel& ch = channels_[c];
    switch (group) {
        case kFnumLow:
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0x300) | value);
            updateChannel(c);
            break;
        case kKeyBlock:
            ch.fnum = static_cast<std::uint16_t>((ch.fnum & 0xFF) | (kFnumHigh.get(value) << 8));
            ch.block = static_cast<std::uint8_t>(kBlock.get(value));
            ch.keyOn = kKeyOn.on(value);
            updateChannel(c);
            setKey(modulatorSlot(c), kKeyChannel, ch.keyOn);
            setKey(carrierSlot(c), kKeyChannel, ch.keyOn);
            break;
        case kFeedbackConnection:
            ch.feedback = static_cast<std::uint8_t>(kFeedback.get(value));
            ch.additive = kAdditive.on(value);
            ch.feedbackMask = ch.feedback ? -1 : 0;
            ch.fmMask = ch.additive ? 0 : -1;
            break;
        default:
            break;
    }
}

void Opl2::writeRhythm(std::uint8_t value) {
    deepTremolo_ = kDeepTremolo.on(value);
    deepVibrato_ = kDeepVibrato.on(value);
    for (int s = 0; s < kSlots; ++s)
        if (ops_[s].vib) ops_[s].step = phaseStep(ops_[s], channels_[kSlotChannel[s]]);
    rhythm_ = kRhythmMode.on(value);
    const std::uint8_t keys = rhythm_ ? value : 0;
    setKey(kBassModSlot, kKeyRhythm, kBassDrum.on(keys));
    setKey(kBassCarSlot, kKeyRhythm, kBassDrum.on(keys));
    setKey(kSnareSlot, kKeyRhythm, kSnare.on(keys));
    setKey(kTomSlot, kKeyRhythm, kTomTom.on(keys));
    setKey(kCymbalSlot, kKeyRhythm, kCymbal.on(keys));
    setKey(kHiHatSlot, kKeyRhythm, kHiHat.on(keys));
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

// Noise for the rhythm voices: a 23-bit shift register clocked once per operator slot,
// eighteen times a sample. Only the hi-hat and the snare drum read it, so it is moved on
// only when they do: noiseLag_ counts the samples it is behind.
inline void Opl2::clockNoise() { ++noiseLag_; }

void Opl2::catchUpNoise() {
    if (noiseLag_ == 1) {
        noise_ = noiseAfter18(noise_);
    } else {
        for (int k = 0; noiseLag_ >> k; ++k)
            if ((noiseLag_ >> k) & 1) noise_ = applyNoise(kTables.noiseJump[k], noise_);
    }
    noiseLag_ = 0;
}

// The envelope counter steps on every second sample (egTick_), and its lowest set bit picks
// which rates step then. The bits are read from the counter at the end of such a sample and
// hold for the next two; only then does the counter move on. From reset the ticking samples
// (1, 3, 5, 7, ...) thus see the counts 0, 0, 1, 2, ...
inline void Opl2::clockEnvelopeCounter() {
    if (egTick_) {
        int add, low;
        counterBits(egTimer_, add, low);
        egAdd_ = static_cast<std::uint8_t>(add);
        egTimerLow_ = static_cast<std::uint8_t>(low);
        egTimer_ = (egTimer_ + 1) & kEgTimerMask;
    }
    egTick_ = !egTick_;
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

    // Envelope step and phase of one operator. The sample sounds the envelope and the
    // phase from before this sample's step: a key-on's restart of the phase and its first
    // envelope step show from the next sample on. Returns the waveform position and eight
    // times the attenuation this sample.
    struct Tap {
        int pos, atten8;
    };
    auto advance = [&](Operator& op) {
        const Tap tap{static_cast<int>(op.phase >> 9) & 0x3FF,
                      std::min(op.eg + op.baseAtten + (tremolo & op.amMask), 511) << 3};
        // Most samples change no envelope: only those with a step for the rate, or with a
        // stage change due.
        if (!op.quiet || (shifts[op.rate[static_cast<int>(op.stage)]] && !envelopeHolds(op))) {
            stepEnvelope(op, shifts);
            op.quiet = envelopeQuiet(op);
        }
        op.phase = (op.phase + op.step) & 0x7FFFF;
        return tap;
    };
    auto output = [&](const Operator& op, Tap tap, int phaseOffset = 0) {
        return waveOutput(waveTable(op), tap.pos + phaseOffset, tap.atten8);
    };
    // A two-operator channel: feedback on the modulator, then FM or additive.
    auto channel = [&](int c, Tap modTap, Tap carTap) {
        const Channel& ch = channels_[c];
        Operator& mod = ops_[kModSlot[c]];
        Operator& car = ops_[kModSlot[c] + 3];
        int feedback = ((mod.out + mod.prevOut) >> (9 - ch.feedback)) & ch.feedbackMask;
        int previous = mod.out;
        int mv = output(mod, modTap, feedback);
        mod.prevOut = mod.out;
        mod.out = static_cast<std::int16_t>(mv);
        int cv = output(car, carTap, previous & ch.fmMask);
        return std::pair{mv, cv};
    };

    int sum = 0;
    const int melodic = rhythm_ ? 6 : 9;
    for (int c = 0; c < melodic; ++c) {
        const Tap modTap = advance(ops_[kModSlot[c]]);
        const Tap carTap = advance(ops_[kModSlot[c] + 3]);
        auto [mv, cv] = channel(c, modTap, carTap);
        sum += cv + (mv & ~channels_[c].fmMask);
    }
    if (rhythm_) {
        std::array<Tap, 6> tap;
        for (int i = 0; i < 6; ++i) tap[i] = advance(ops_[12 + i]);
        catchUpNoise();
        const RhythmPhases phases = rhythmPhases(tap[kHiHatSlot - 12].pos, tap[kCymbalSlot - 12].pos,
                                                 hiHatNoise(noise_), snareNoise(noise_));
        // Each percussion voice reaches the output twice over, as the chip routes it. Bass
        // drum: an ordinary channel 6 whose carrier alone counts.
        sum += 2 * channel(6, tap[kBassModSlot - 12], tap[kBassCarSlot - 12]).second;
        const int voice[4] = {kHiHatSlot, kSnareSlot, kTomSlot, kCymbalSlot};
        const int voicePos[4] = {phases.hiHat, phases.snare, tap[kTomSlot - 12].pos, phases.cymbal};
        for (int v = 0; v < 4; ++v) {
            Operator& op = ops_[voice[v]];
            const int value = output(op, {voicePos[v], tap[voice[v] - 12].atten8});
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

