// The FM sound chip behind ports 388h (address/status) and 389h (data).
//
// The bus side is a register file that records every write with its machine time, and the
// two timers with the status register. Behind it sits the YM3812 synthesiser (opl2.h),
// which renders lazily: nothing is synthesised until an access or `renderUntil` asks for
// time to move on, and every write takes effect at the first sample at or after its time
// (all samples before it are rendered with the registers as they were).
//
// Sample n of a run lies at machine time n * 72 / 3.579545 MHz (`sampleTime`).
//
// Sound for hosts:
//  - headless: run the program, then `renderUntil(end)` and `samples()` is the whole run;
//  - live: call `renderUntil(now)` as machine time goes on and `takeSamples` to drain what
//    has been rendered (taken samples leave `samples()`).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "machine/clock.h"
#include "machine/opl2.h"

namespace emu {

struct FmWrite {
    Nanos time;
    std::uint8_t reg;
    std::uint8_t value;
};

class FmChip {
public:
    static constexpr double kSampleRate = Opl2::kSampleRate;

    void writeAddress(Nanos now, std::uint8_t value);
    void writeData(Nanos now, std::uint8_t value);
    std::uint8_t readStatus(Nanos now);

    const std::array<std::uint8_t, 256>& registers() const { return registers_; }
    const std::vector<FmWrite>& writes() const { return writes_; }

    // --- sound ----------------------------------------------------------------------------
    // Renders every sample that lies before `now` (a no-op for times already rendered).
    void renderUntil(Nanos now);
    // The samples rendered and not yet taken, oldest first.
    const std::vector<std::int16_t>& samples() const { return samples_; }
    // Moves up to `max` of the oldest rendered samples to `out`; returns how many.
    std::size_t takeSamples(std::int16_t* out, std::size_t max);
    // Samples rendered since power-on (taken or not).
    std::uint64_t samplesRendered() const { return rendered_; }

    // Machine time of sample n, and the number of samples that lie before time t.
    static Nanos sampleTime(std::uint64_t n);
    static std::uint64_t samplesBefore(Nanos t);

    Opl2& synth() { return synth_; }
    const Opl2& synth() const { return synth_; }

private:
    void renderSamples(std::uint64_t until);
    void updateTimers(Nanos now);

    std::uint8_t address_ = 0;
    std::array<std::uint8_t, 256> registers_{};
    std::vector<FmWrite> writes_;

    // Timers 1 (4 samples a count) and 2 (16 samples a count): next overflow and period.
    struct Timer {
        bool running = false;
        Nanos start = 0;            // when it was last started
        std::uint64_t clocks = 0;   // master clocks from start to the next overflow
        std::uint64_t period = 0;   // master clocks per overflow
    };
    Nanos overflowTime(const Timer& t) const;
    std::array<Timer, 2> timers_{};
    std::uint8_t status_ = 0;
    // Timer control (04h) as last written without the IRQ-reset bit: an IRQ reset leaves
    // the masks and start bits as they were.
    std::uint8_t timerControl_ = 0;

    Opl2 synth_;
    std::vector<std::int16_t> samples_;
    std::uint64_t rendered_ = 0;
};

// The register log as text: one write a line, "TIME_MS REG VALUE", the time in decimal
// milliseconds from the start (fractions as needed), register and value in hex.
void writeFmLog(std::ostream& out, const std::vector<FmWrite>& writes);

}  // namespace emu
