// The FM sound chip behind ports 388h (address/status) and 389h (data).
// This is the chip's bus side: a register file that records every write with its machine
// time. The synthesiser that turns the registers into sound plugs in behind it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "clock.h"

namespace emu {

struct FmWrite {
    Nanos time;
    std::uint8_t reg;
    std::uint8_t value;
};

class FmChip {
public:
    void writeAddress(Nanos now, std::uint8_t value);
    void writeData(Nanos now, std::uint8_t value);
    std::uint8_t readStatus(Nanos now);

    const std::array<std::uint8_t, 256>& registers() const { return registers_; }
    const std::vector<FmWrite>& writes() const { return writes_; }

private:
    void updateTimers(Nanos now);

    std::uint8_t address_ = 0;
    std::array<std::uint8_t, 256> registers_{};
    std::vector<FmWrite> writes_;
    // Timers 1 (80 us) and 2 (320 us): running flags, start times, status flags.
    bool timer1Running_ = false, timer2Running_ = false;
    Nanos timer1Start_ = 0, timer2Start_ = 0;
    std::uint8_t status_ = 0;
};

}  // namespace emu
