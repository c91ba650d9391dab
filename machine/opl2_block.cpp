// The block renderer: the same sound as Opl2::renderSample, a block of samples at a time.
#include <algorithm>
#include <bit>
#include <optional>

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
// chains side by side keep the processor busy while each waits. The carrier hears the
// modulator's sample before, as on OPL and OPL2. Indexes are unsigned: all of them are in
// their tables.
template <bool Feedback, bool Fm, int count, int weight>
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
            if constexpr (Fm) carIndex += static_cast<unsigned>(c.last);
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
template <bool Feedback, bool Fm, int weight>
void Opl2::runAllLanes(Lane* lanes, int count, std::size_t n, int* sum) {
    if constexpr (weight == 1) {
        for (; count >= 3; count -= 3, lanes += 3) runLanes<Feedback, Fm, 3, weight>(lanes, n, sum);
        if (count == 2) return runLanes<Feedback, Fm, 2, weight>(lanes, n, sum);
    }
    for (; count >= 1; count -= 1, lanes += 1) runLanes<Feedback, Fm, 1, weight>(lanes, n, sum);
}

// Kind: 2 with feedback, + 1 for FM.
template <int weight>
void Opl2::runKind(int kind, Lane* lanes, int count, std::size_t n, int* sum) {
    switch (kind) {
        case 0: return runAllLanes<false, false, weight>(lanes, count, n, sum);
        case 1: return runAllLanes<false, true, weight>(lanes, count, n, sum);
        case 2: return runAllLanes<true, false, weight>(lanes, count, n, sum);
        default: return runAllLanes<true, true, weight>(lanes, count, n, sum);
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

    Lane lanes[4][9];
    int counts[4] = {};
    for (int c = 0; c < count; ++c)
        if (auto l = lane(c)) lanes[kind(c)][counts[kind(c)]++] = *l;
    for (int k = 0; k < 4; ++k) {
        if (!counts[k]) continue;
        runKind<1>(k, lanes[k], counts[k], n, b.sum);
        for (int j = 0; j < counts[k]; ++j) keep(lanes[k][j]);
    }
    if (rhythm_) {
        if (auto drum = lane(6)) {
            runKind<2>(kind(6), &*drum, 1, n, b.sum);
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

}  // namespace emu
