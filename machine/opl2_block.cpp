// The block renderer: the same sound as Opl2::renderSample, a block of samples at a time.
#include <algorithm>
#include <bit>

#include "machine/opl2.h"
#include "machine/opl2_internal.h"

namespace emu {

using namespace opl2detail;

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
    // The counter is read and moved on after each ticking sample: the block's first, third...
    // when its first sample ticks (egTick_), else its second, fourth...
    const std::uint64_t ticks = egTick_ ? (n + 1) / 2 : n / 2;
    if (n % 2) egTick_ = !egTick_;
    if (ticks) {
        int add, low;
        counterBits((egTimer_ + ticks - 1) & kEgTimerMask, add, low);
        egAdd_ = static_cast<std::uint8_t>(add);
        egTimerLow_ = static_cast<std::uint8_t>(low);
        egTimer_ = (egTimer_ + ticks) & kEgTimerMask;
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

    // The noise, which only the hi-hat and the snare drum read.
    if (rhythm_) {
        catchUpNoise();
        for (std::size_t i = 0; i < n; ++i) {
            b.hiHatNoise[i] = static_cast<std::uint8_t>(hiHatNoise(noise_));
            b.snareNoise[i] = static_cast<std::uint8_t>(snareNoise(noise_));
            noise_ = noiseAfter18(noise_);
        }
    } else {
        noiseLag_ += n;
    }
}

// The envelope counter over the block, from its state before the block: each sample's row
// of the step table, and the masks stepsOf makes each rate's steps from. A ticking sample
// and the one before it share the counter's bits, which change after the ticking one.
void Opl2::countBlock(Block& b) {
    const std::size_t n = b.n;
    std::uint64_t ticks = 0, byAdd[14] = {}, byLow[4] = {};
    std::uint64_t timer = b.egTimer;
    int add = b.egAdd, low = b.egLow;
    bool tick = b.egTick;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        b.rows[i] = kTables.shift[tick][add][low];
        byLow[low] |= bit;
        if (tick) {
            ticks |= bit;
            byAdd[add] |= bit;
            counterBits(timer, add, low);
            timer = (timer + 1) & kEgTimerMask;
        }
        tick = !tick;
    }
    b.all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    b.ticks = ticks;
    std::copy_n(byAdd, 14, b.byAdd);
    std::copy_n(byLow, 4, b.byLow);
    b.counted = true;
}

// The samples of the block on which an envelope of `rate` steps (bit i: sample i): the rows
// of the step table that are not 0 at that rate. The block's counter must be counted.
std::uint64_t Opl2::stepsOf(const Block& b, int rate) {
    const int high = rate >> 2, rateLow = rate & 3;
    std::uint64_t m = 0;
    if (high == 0) {
        m = 0;  // rate 0 never steps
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
    return m;
}

// An operator's waveform positions over the block from its phase and step, in 16-bit
// arithmetic, which vectorises well: the phase's top bits and its low nine move on
// separately, and the low ones (at most 64 x 511) carry into the top. `n8` samples, a whole
// number of groups of eight; those past the block go unread.
static void wavePositions(std::int16_t* pos, std::uint32_t phase, std::uint32_t step, std::size_t n8) {
    auto top = static_cast<std::uint16_t>(phase >> 9), low = static_cast<std::uint16_t>(phase & 0x1FF);
    const auto topStep = static_cast<std::uint16_t>(step >> 9), lowStep = static_cast<std::uint16_t>(step & 0x1FF);
    for (std::size_t i = 0; i < n8; ++i) {
        pos[i] = static_cast<std::int16_t>((top + (low >> 9)) & 0x3FF);
        top = static_cast<std::uint16_t>(top + topStep);
        low = static_cast<std::uint16_t>(low + lowStep);
    }
}

// Each operator's envelope over the block, and from it and the phase what the channels need:
// waveform positions and attenuations. An operator that stays 72 dB down or more all block
// produces nothing but 0, whatever its phase: unless a percussion voice reads its phase bits
// it gets neither (channelsBlock fills them in if it must), and its phase moves on in one
// step.
void Opl2::operatorsBlock(Block& b) {
    const std::size_t n = b.n;
    std::uint64_t stepMask[64];  // stepsOf, once a block for each rate used
    std::uint64_t known = 1;     // rate 0 never steps, and needs no counting
    stepMask[0] = 0;
    auto steps = [&](int rate) {
        if (!((known >> rate) & 1)) {
            if (!b.counted) countBlock(b);
            stepMask[rate] = stepsOf(b, rate);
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
        // block's first sample, since the keys change only between blocks. Each sample
        // sounds the level from before its own step. eg[] is written only once the envelope
        // has been stepped: up to then it holds at op.eg.
        const bool restart = op.key && op.stage == Stage::Release;
        const std::uint32_t phaseBefore = op.phase;
        std::uint16_t eg[kBlockMax];
        std::size_t written = 0;
        int loudest = op.eg;
        for (std::size_t i = envelopeHolds(op) ? n : 0; i < n;) {
            if (op.quiet) {
                const std::uint64_t later = steps(op.rate[static_cast<int>(op.stage)]) >> i;
                if (!later) break;
                i += static_cast<std::size_t>(std::countr_zero(later));
            }
            std::fill(eg + written, eg + i + 1, op.eg);
            if (!b.counted) countBlock(b);
            stepEnvelope(op, b.rows[i]);
            op.quiet = envelopeQuiet(op);
            loudest = std::min<int>(loudest, op.eg);
            written = ++i;
        }
        const bool audible = loudest + op.baseAtten < 384;
        b.audible[s] = audible;
        b.filled[s] = audible;
        const std::uint32_t phase = op.phase, step = op.step;
        if (audible || phaseRead) {
            wavePositions(b.op[s].pos, phase, step, n8);
            // The key-on sample still sounds the phase from before the restart.
            if (restart) b.op[s].pos[0] = static_cast<std::int16_t>((phaseBefore >> 9) & 0x3FF);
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
// (those of the carrier follow three operators on), the waveforms, how its outputs count,
// and the modulator's two latest outputs, which it carries on from block to block.
struct Opl2::Lane {
    const Block::Samples* mod;
    const std::uint16_t *modWave, *carWave;
    int feedbackShift;  // the modulator's feedback: (last + prev) >> shift
    int fmMask;         // -1 when the modulator drives the carrier, else 0
    int modMask;        // -1 when the modulator's output is heard too (additive), else 0
    int carShift;       // the carrier is heard 1 << carShift times (the bass drum twice)
    int prev, last;
};

// `count` channels at once, sample by sample, into `sum`. A modulator with `Feedback` is a
// chain of samples each waiting on the one before, so a few chains side by side keep the
// processor busy while each waits. The carrier hears the modulator's sample before, as on
// OPL and OPL2. `Fm`: every lane is a plain FM channel (the carrier modulated, heard once,
// the modulator not heard), which spares the masks. Indexes are unsigned: all of them are
// in their tables.
template <bool Feedback, bool Fm, int count>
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
            const unsigned carIndex = static_cast<unsigned>(car.pos[i] + (Fm ? c.last : c.last & c.fmMask));
            const int cv = level[c.carWave[carIndex & 0x3FF] + static_cast<unsigned>(car.atten8[i])];
            if constexpr (Fm) total += cv;
            else total += (cv << c.carShift) + (mv & c.modMask);
            c.prev = c.last;
            c.last = mv;
        }
        sum[i] += total;
    }
    for (int j = 0; j < count; ++j) {
        lanes[j].prev = l[j].prev;
        lanes[j].last = l[j].last;
    }
}

// Channels of one kind, three or four at a time.
template <bool Feedback, bool Fm>
void Opl2::runAllLanes(Lane* lanes, int count, std::size_t n, int* sum) {
    while (count > 0) {
        const int group = count == 4 || count == 7 || count == 8 ? 4 : std::min(count, 3);
        switch (group) {
            case 1: runLanes<Feedback, Fm, 1>(lanes, n, sum); break;
            case 2: runLanes<Feedback, Fm, 2>(lanes, n, sum); break;
            case 3: runLanes<Feedback, Fm, 3>(lanes, n, sum); break;
            default: runLanes<Feedback, Fm, 4>(lanes, n, sum); break;
        }
        lanes += group;
        count -= group;
    }
}

// The two-operator channels into the block's sum (with rhythm mode channel 6 is the bass
// drum: its carrier alone counts, twice). A channel silent all block adds nothing and its
// modulator's outputs are 0; the others run a few at a time (runLanes).
void Opl2::channelsBlock(Block& b) {
    const std::size_t n = b.n;
    std::fill(b.sum, b.sum + n, 0);
    // An operator silent all block gives 0 whatever its phase: the silent attenuation, and
    // any positions.
    auto fill = [&](int s) {
        if (b.filled[s]) return;
        std::fill(b.op[s].pos, b.op[s].pos + n, std::int16_t{0});
        std::fill(b.op[s].atten8, b.op[s].atten8 + n, std::int16_t{511 << 3});
        b.filled[s] = true;
    };
    Lane lanes[4][9];  // by kind: 1 with feedback, + 2 for a plain FM channel
    int counts[4] = {};
    for (int c = 0; c < (rhythm_ ? 7 : 9); ++c) {
        const int m = kModSlot[c], k = m + 3;
        Operator& mod = ops_[m];
        if (!b.audible[m] && !b.audible[k]) {
            mod.prevOut = n > 1 ? 0 : mod.out;
            mod.out = 0;
            continue;
        }
        fill(m);
        fill(k);
        const Channel& ch = channels_[c];
        const bool drum = rhythm_ && c == 6;
        const int kind = (ch.feedback ? 1 : 0) | (!drum && !ch.additive ? 2 : 0);
        lanes[kind][counts[kind]++] =
            Lane{&b.op[m], waveTable(mod), waveTable(ops_[k]), 9 - ch.feedback, ch.fmMask,
                 drum ? 0 : ~ch.fmMask, drum ? 1 : 0, mod.prevOut, mod.out};
    }
    runAllLanes<false, false>(lanes[0], counts[0], n, b.sum);
    runAllLanes<true, false>(lanes[1], counts[1], n, b.sum);
    runAllLanes<false, true>(lanes[2], counts[2], n, b.sum);
    runAllLanes<true, true>(lanes[3], counts[3], n, b.sum);
    for (int kind = 0; kind < 4; ++kind)
        for (int j = 0; j < counts[kind]; ++j) {
            const Lane& l = lanes[kind][j];
            Operator& mod = ops_[static_cast<std::size_t>(l.mod - b.op)];
            mod.prevOut = static_cast<std::int16_t>(l.prev);
            mod.out = static_cast<std::int16_t>(l.last);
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
                const RhythmPhases p = rhythmPhases(hiHat[i], cymbal[i], b.hiHatNoise[i], b.snareNoise[i]);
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

}  // namespace emu
