// The YM3812 (OPL2) FM synthesiser: eighteen operators in nine two-operator channels, with
// the rhythm mode's five percussion voices, producing one 16-bit sample per 72 master clocks
// (3.579545 MHz / 72 = about 49,716 Hz).
//
// This class is the chip's sound core only. It knows nothing of machine time: `write` takes
// effect before the next sample that `generate` produces. FmChip (fm_chip.h) sits in front of
// it, turns bus accesses with their time into writes at the right sample, and runs the timers.
//
// Model, per output sample:
//  - phase: a 19-bit accumulator per operator advanced by ((F << block) >> 1) * 2mult >> 1,
//    its top ten bits index the waveform (pitch = F * mult * rate / 2^(20 - block));
//    vibrato nudges F before the block shift;
//  - waveform: a quarter-wave log-sine table and an exponent table, both computed here from
//    their formulas; the output level is exp(-(logsin + attenuation)), 13 bits and a sign;
//  - envelope: a 9-bit attenuation (0.1875 dB a step) stepped by the chip's global envelope
//    counter, with the attack's exponential approach and the rate table that results;
//  - attenuation = envelope + 4 * TL + key scale level + tremolo, capped at 511;
//  - channels: feedback on the modulator, FM (the carrier sees the modulator's previous
//    sample, as on OPL and OPL2) or additive connection, then the sum of all channels
//    clipped to 16 bits and passed through the DAC's 10-bit-mantissa floating-point format;
//  - timing: each sample sounds every operator's envelope and phase from before that
//    sample's own step, so a key-on or an envelope step is heard one sample later; the
//    rhythm noise is clocked once per operator slot (machine/opl2_notes.md has the facts).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/opl2_registers.h"

namespace emu {

class Opl2 {
public:
    // The chip's master clock and its output rate.
    static constexpr std::uint32_t kMasterClock = 3579545;
    static constexpr std::uint32_t kClocksPerSample = 72;
    static constexpr double kSampleRate = double(kMasterClock) / kClocksPerSample;  // 49715.9 Hz

    struct Options {
        // The YM3014B DAC receives the sum as 3-bit exponent + 10-bit mantissa.
        bool dacRounding = true;
    };

    Opl2() : Opl2(Options{}) {}
    explicit Opl2(Options options);

    // Clears every register and all internal state, as at power-on.
    void reset();

    // One register write (the data port after the address port). Registers the chip does
    // not have are ignored; timer registers (02h-04h) belong to FmChip and change no sound.
    void write(std::uint8_t reg, std::uint8_t value);

    // Produces `count` samples into `out`.
    void generate(std::int16_t* out, std::size_t count);

    // The same samples as `generate`, computed one whole sample at a time: the plain,
    // slower form of the synthesis that `generate`'s blockwise form is held to.
    void generateBySample(std::int16_t* out, std::size_t count);

    // Keys every operator on for one sample: timer 1's overflow in composite sine mode.
    void csmKeyOn();

    // True when no operator can produce anything but 0 until the next key-on.
    bool silent() const;

    // --- inspection (tests and tools) -----------------------------------------------------
    // Envelope attenuation (0 loud .. 511 silent) of operator slot 0..17 (slot = register
    // offset 00-05, 08-0D, 10-15 renumbered 0..17).
    std::uint16_t envelope(int slot) const { return ops_[slot].eg; }
    // Envelope phase of a slot: 0 attack, 1 decay, 2 sustain, 3 release.
    int envelopeStage(int slot) const { return static_cast<int>(ops_[slot].stage); }

    // The chip's tables, computed from their formulas.
    static std::uint16_t logSin(int i);   // i 0..255: -log2(sin((i+0.5)pi/512)) * 256
    static std::uint16_t exponent(int i); // i 0..255: 2^((255-i)/256) * 1024, hidden bit on
    static int multiplierTimesTwo(int mult);

private:
    enum class Stage : std::uint8_t { Attack, Decay, Sustain, Release };

    struct Operator {
        // registers
        bool am = false, vib = false, egt = false, ksr = false;
        std::uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
        // key inputs: bit 0 the channel's key, bit 1 rhythm mode's key, bit 2 CSM
        std::uint8_t key = 0;
        // state
        Stage stage = Stage::Release;
        std::uint16_t eg = 511;
        std::uint32_t phase = 0;
        std::int16_t out = 0, prevOut = 0;
        // derived from the registers, the channel's F-number and block, note select and
        // the vibrato position (see updateOperator)
        std::uint32_t step = 0;          // phase step, vibrato included
        std::uint16_t baseAtten = 0;     // 4 * TL + key scale level, in envelope steps
        std::uint8_t rate[4] = {};       // effective rate of each stage (0 = holds)
        std::uint8_t sustainLevel = 0;   // 0..31 in envelope >> 4 units
        std::uint8_t wave = 0;           // waveform in use (0 while wave select is off)
        std::uint8_t amMask = 0;         // FFh with tremolo, else 0
        // Set when the envelope can change only on a sample with a step for its rate (no
        // stage change, key change or snap to silence is due).
        bool quiet = false;
    };

    struct Channel {
        std::uint16_t fnum = 0;
        std::uint8_t block = 0;
        bool keyOn = false;
        std::uint8_t feedback = 0;
        bool additive = false;
        int feedbackMask = 0;  // -1 with feedback, else 0
        int fmMask = -1;       // -1 when the modulator drives the carrier, 0 when added
    };

    void writeOperator(opl2::Register group, int slot, std::uint8_t value);
    void writeChannel(opl2::Register group, int channel, std::uint8_t value);
    void writeRhythm(std::uint8_t value);
    void setKey(int slot, std::uint8_t bit, bool on);
    void updateOperator(int slot);
    void updateChannel(int channel);

    void stepEnvelope(Operator& op, const std::uint8_t* shifts);
    std::uint32_t phaseStep(const Operator& op, const Channel& ch) const;
    int attenuation(const Operator& op) const {
        int a = op.eg + op.baseAtten + (tremolo_ & op.amMask);
        return a > 511 ? 511 : a;
    }
    static bool envelopeQuiet(const Operator& op);
    static bool envelopeHolds(const Operator& op);
    static int waveOutput(const std::uint16_t* wave, int phase, int atten8);
    static const std::uint16_t* waveTable(const Operator& op);
    // The phases of rhythm mode's hi-hat, snare drum and cymbal, from the hi-hat's and the
    // cymbal's waveform positions and the noise bits the hi-hat and the snare read.
    struct RhythmPhases {
        int hiHat, snare, cymbal;
    };
    static RhythmPhases rhythmPhases(int hiHat, int cymbal, int hiHatNoise, int snareNoise);

    bool clockGlobals();  // true when the vibrato moved on
    bool clockLfo();
    void clockNoise();
    void catchUpNoise();
    void clockEnvelopeCounter();
    void refreshVibratoSteps();
    void skipSilent(std::size_t count);
    std::int16_t renderSample();

    // Blockwise rendering (renderBlock) and its passes over a block of samples.
    static constexpr std::size_t kBlockMax = 64;
    struct Block {
        std::size_t n;
        bool vibratoMoved;
        // the envelope counter before the block, and (once counted) what it is on each of
        // the block's samples:
        bool egTick;
        std::uint64_t egTimer;
        int egAdd, egLow;
        bool counted;
        const std::uint8_t* rows[kBlockMax];  // envelope step sizes by rate
        // the samples (bit i: sample i) of the block, those on which the envelope counter
        // steps, those by the counter's lowest set bit + 1 (0: none of the low 13) on them,
        // and all of them by the counter's two low bits
        std::uint64_t all, ticks, byAdd[14], byLow[4];
        std::uint8_t tremolo[kBlockMax], hiHatNoise[kBlockMax], snareNoise[kBlockMax];
        bool tremoloSteady;  // the same tremolo on every sample
        // each operator's waveform positions and eight times its attenuation (those of an
        // operator silent all block are filled only when something reads them)
        bool audible[18];
        bool filled[18];
        struct Samples {
            std::int16_t pos[kBlockMax];
            std::int16_t atten8[kBlockMax];
        };
        Samples op[18];
        int sum[kBlockMax];
    };
    void renderBlock(std::int16_t* out, std::size_t n);
    void clockBlock(Block& b);
    static void countBlock(Block& b);
    void operatorsBlock(Block& b);
    static std::uint64_t stepsOf(const Block& b, int rate);
    void channelsBlock(Block& b);
    struct Lane;
    template <bool Feedback, bool Fm, int count>
    static void runLanes(Lane* lanes, std::size_t n, int* sum);
    template <bool Feedback, bool Fm>
    static void runAllLanes(Lane* lanes, int count, std::size_t n, int* sum);
    void rhythmBlock(Block& b);

    Options options_;
    std::array<Operator, 18> ops_{};
    std::array<Channel, 9> channels_{};

    bool waveSelectEnabled_ = false;
    bool noteSelect_ = false;   // 08h bit 6
    bool csm_ = false;          // 08h bit 7
    bool rhythm_ = false;
    bool deepTremolo_ = false, deepVibrato_ = false;
    bool csmPending_ = false;   // CSM keys to release after the next sample

    // global counters
    std::uint32_t lfoTimer_ = 0;     // counts samples
    std::uint8_t tremoloPos_ = 0;    // 0..209
    std::uint8_t tremolo_ = 0;
    std::uint8_t vibratoPos_ = 0;    // 0..7
    std::uint64_t egTimer_ = 0;      // counts every second sample
    bool egTick_ = false;            // the samples on which the envelope counter steps
    std::uint8_t egAdd_ = 0;
    std::uint8_t egTimerLow_ = 0;
    std::uint32_t noise_ = 1;        // 23-bit noise generator for the rhythm voices
    std::uint64_t noiseLag_ = 0;     // samples it is behind
};

}  // namespace emu
