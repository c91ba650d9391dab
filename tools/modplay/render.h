// Rendering a song without playing it: a WAV file (16-bit mono, at the chip's rate or
// resampled) and the chip's register log in the text format oplrender reads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>

#include "machine/clock.h"

namespace modplay {

struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RenderJob {
    emu::Nanos length = 0;                       // the sound's length; ticks start below it
    emu::Nanos fade = 0;                         // the last this much fades to silence
    double rate = 0;                             // WAV sample rate; 0: the chip's own
    std::optional<std::filesystem::path> wav;    // either or both
    std::optional<std::filesystem::path> log;
};

// Plays `playable` tick by tick on a machine of its own and writes what was asked for.
// Files are written through temporary names, so a failure leaves nothing half written.
// Throws RenderError (or audio::AudioError) when a file cannot be written.
// Returns the number of ticks played.
std::uint64_t renderSong(std::span<const std::uint8_t> playable, const RenderJob& job);

}  // namespace modplay
