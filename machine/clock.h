// Machine time. Every wait of a program goes through the machine, which asks its host how
// machine time moves on: a headless host jumps ahead (virtual time), an interactive host
// follows the wall clock and sleeps while the program has nothing to do.
#pragma once
#include <cstdint>

namespace emu {

using Nanos = std::uint64_t;

constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kForever = ~Nanos{0};

// A port access on the ISA bus takes about a microsecond.
constexpr Nanos kPortAccessCost = kMicrosecond;

// What a program is doing while it gives up time.
enum class IdleKind {
    Delay,      // a timed busy wait (delayMs); ends at the deadline
    StatusPoll, // polling a status bit that changes at the deadline (retrace, chip timers)
    KeyWait,    // waiting for keyboard input with nothing queued; the deadline may be kForever
};

class Machine;

// The host side of machine time. `idle` must return with machine time advanced to
// `deadline`, or earlier when it delivered input that the program should see.
class Pacer {
public:
    virtual ~Pacer() = default;
    virtual void idle(Machine& machine, IdleKind kind, Nanos deadline) = 0;
};

}  // namespace emu
