// The advertisement's player (advert/music: loader, sequencer, voice control) driven by the
// tool on a machine of its own. The player reaches its chip through the platform layer, which
// acts on the machine bound to the calling thread; a Performance creates a machine and binds
// it for as long as it lives, so every register write lands on that machine's FM chip, with
// the machine time of the tick that made it.
//
// The player's song state is the program's one static record, so one song plays at a time:
// a Performance or a `measureSong` loads its module and owns the player until it is done.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "platform/machine_binding.h"
#include "tools/modplay/module_check.h"

namespace modplay {

// One music tick a display frame of the 70 Hz text mode, as the advertisement plays it.
constexpr emu::Nanos kTickNanos = emu::kFrameNanos;

inline double ticksToSeconds(std::uint64_t ticks) { return static_cast<double>(ticks) * kTickNanos / emu::kSecond; }

struct SongLength {
    std::uint64_t ticks = 0;      // from the start until the song comes back to a line it played
    bool loops = false;           // false: no return was found within the limit
    std::uint64_t loopStart = 0;  // the tick at which the part that repeats first began
    int loopOrder = 0;            // the order position and line it comes back to
    int loopLine = 0;
    std::uint64_t loopTicks() const { return ticks - loopStart; }
};

// Plays the song's line ticks (the effect ticks between them move nothing) until a line tick
// comes to an order position and line already played, or `limitTicks` have passed.
SongLength measureSong(std::span<const std::uint8_t> playable, std::uint64_t limitTicks);

class Performance {
public:
    // Loads `playable` (a module inspectModule found sound; it must outlive this) at machine time 0.
    explicit Performance(std::span<const std::uint8_t> playable);

    // One music tick at its own time: tick k at k frames. Returns the line record that the
    // tick decoded, if it was a line tick with a record for its line; `played` then counts
    // the entries played (a pattern break ends a line early).
    std::optional<LineRecord> tick(std::size_t* played = nullptr);
    std::uint64_t ticks() const { return ticks_; }
    emu::Nanos now() const { return ticks_ * kTickNanos; }
    emu::Machine& machine() { return *machine_; }

    // Moves the song to line 0 of the next (+1) or previous (-1) order entry naming a
    // pattern; the channels are released.
    void stepOrder(int direction);

private:
    std::span<const std::uint8_t> module_;
    std::unique_ptr<emu::Machine> machine_;
    platform::MachineBinding binding_;
    std::uint64_t ticks_ = 0;
};

}  // namespace modplay
