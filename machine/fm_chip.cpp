#include "machine/fm_chip.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "machine/opl2_registers.h"

namespace emu {
namespace {
// Timer 1 counts every 4 samples (about 80 us), timer 2 every 16 (about 320 us).
constexpr std::uint64_t kTimerClocks[2] = {4 * Opl2::kClocksPerSample, 16 * Opl2::kClocksPerSample};
constexpr opl2::Field kTimerFlag[2] = {opl2::kStatusTimer1, opl2::kStatusTimer2};
constexpr opl2::Field kTimerMask[2] = {opl2::kMaskTimer1, opl2::kMaskTimer2};
constexpr opl2::Field kTimerStart[2] = {opl2::kStartTimer1, opl2::kStartTimer2};
constexpr std::uint8_t kTimerPreset[2] = {opl2::kTimer1, opl2::kTimer2};

using u128 = unsigned __int128;

Nanos clocksToNanos(std::uint64_t clocks) {
    return static_cast<Nanos>(u128(clocks) * kSecond / Opl2::kMasterClock);
}
}  // namespace

Nanos FmChip::sampleTime(std::uint64_t n) { return clocksToNanos(n * Opl2::kClocksPerSample); }

std::uint64_t FmChip::samplesBefore(Nanos t) {
    const u128 perSample = u128(kSecond) * Opl2::kClocksPerSample;  // ns * master clock
    return static_cast<std::uint64_t>((u128(t) * Opl2::kMasterClock + perSample - 1) / perSample);
}

void FmChip::writeAddress(Nanos, std::uint8_t value) { address_ = value; }

void FmChip::writeData(Nanos now, std::uint8_t value) {
    renderUntil(now);
    registers_[address_] = value;
    writes_.push_back({now, address_, value});
    if (address_ == opl2::kTimerControl) {
        if (opl2::kIrqReset.on(value)) {  // IRQ reset: clears the flags; the other bits are not taken
            status_ = 0;
            return;
        }
        timerControl_ = value;
        for (int i = 0; i < 2; ++i) {
            Timer& t = timers_[i];
            bool start = kTimerStart[i].on(value);
            if (start && !t.running) {
                t.start = now;
                t.period = (256 - registers_[kTimerPreset[i]]) * kTimerClocks[i];
                t.clocks = t.period;
            }
            t.running = start;
            if (kTimerMask[i].on(value)) status_ &= static_cast<std::uint8_t>(~kTimerFlag[i].mask());
        }
        if (!kTimerFlag[0].on(status_) && !kTimerFlag[1].on(status_)) status_ = 0;
        return;
    }
    synth_.write(address_, value);
}

Nanos FmChip::overflowTime(const Timer& t) const { return t.start + clocksToNanos(t.clocks); }

// Sets the flags of timers that have overflowed by `now` and reloads them. In composite
// sine mode each overflow of timer 1 keys every operator at the sample where it happens,
// which renderUntil takes care of before it gets here.
void FmChip::updateTimers(Nanos now) {
    const std::uint8_t control = timerControl_;
    for (int i = 0; i < 2; ++i) {
        Timer& t = timers_[i];
        if (!t.running || now < overflowTime(t)) continue;
        if (!kTimerMask[i].on(control)) status_ |= kTimerFlag[i].mask() | opl2::kStatusIrq.mask();
        // Reload with the preset as it is now, for every period that has passed.
        t.period = (256 - registers_[kTimerPreset[i]]) * kTimerClocks[i];
        while (overflowTime(t) <= now) t.clocks += t.period;
    }
}

std::uint8_t FmChip::readStatus(Nanos now) {
    renderUntil(now);
    return status_ | 0x06;  // the YM3812 reads 06h in the unused bits
}

void FmChip::renderUntil(Nanos now) {
    // Composite sine mode: timer 1's overflows key the chip at their own sample.
    Timer& t1 = timers_[0];
    while (opl2::kCsm.on(registers_[opl2::kKeyboardSplit]) && t1.running && overflowTime(t1) <= now) {
        Nanos at = overflowTime(t1);
        renderSamples(samplesBefore(at));
        updateTimers(at);
        synth_.csmKeyOn();
    }
    renderSamples(samplesBefore(now));
    updateTimers(now);
}

void FmChip::renderSamples(std::uint64_t until) {
    if (until <= rendered_) return;
    std::size_t n = static_cast<std::size_t>(until - rendered_);
    std::size_t old = samples_.size();
    samples_.resize(old + n);
    synth_.generate(samples_.data() + old, n);
    rendered_ = until;
}

std::size_t FmChip::takeSamples(std::int16_t* out, std::size_t max) {
    std::size_t n = std::min(max, samples_.size());
    std::copy_n(samples_.begin(), n, out);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void writeFmLog(std::ostream& out, const std::vector<FmWrite>& writes) {
    out << "# time_ms reg value\n";
    char line[64];
    for (const FmWrite& w : writes) {
        unsigned long long ms = w.time / kMillisecond, frac = w.time % kMillisecond;
        int len;
        if (frac == 0) {
            len = std::snprintf(line, sizeof line, "%llu", ms);
        } else {
            len = std::snprintf(line, sizeof line, "%llu.%06llu", ms, frac);
            while (line[len - 1] == '0') --len;
        }
        len += std::snprintf(line + len, sizeof line - len, " %02X %02X\n", w.reg, w.value);
        out.write(line, len);
    }
}

}  // namespace emu
