// Playing a song through the sound output. In a terminal: a live view (order position,
// pattern, line, speed, and each channel's note and instrument) redrawn at the tick rate;
// Space pauses, Left and Right step one order entry, q or Esc stops. Without a terminal the
// song plays with one progress line.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "machine/clock.h"
#include "tools/modplay/module_check.h"
#include "tools/modplay/song.h"

namespace modplay {

struct PlayRequest {
    std::string name;                     // the file, as the user gave it
    std::span<const std::uint8_t> playable;
    const ModuleReport* report = nullptr;
    SongLength length;
    emu::Nanos stopAt = 0;                // how long to play
    bool untilStopped = false;            // in a terminal: go on past stopAt until q
    emu::Nanos fade = 0;                  // the last this much of a play that ends by itself fades
};

// Returns the exit status (exit_status::kUnavailable without a sound device).
int playSong(const PlayRequest& request, std::ostream& out, std::ostream& err);

}  // namespace modplay
