// The FM chip's sound for the window host: the samples the chip made up to machine time go to
// the audio device once a frame, so the sound follows the program as the picture does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Hands on everything the chip produced up to machine.now().
    virtual void feed(emu::Machine& machine) = 0;

    // Opens the default audio device for the chip's sound; null when this build has no sound
    // output or no device can be opened (then `why` says why, for one line on stderr).
    static std::unique_ptr<SoundOutput> open(std::string& why);
};

// Where the samples go: a queue that a device plays from at its own pace.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Samples at the chip's rate.
    virtual void push(const std::int16_t* samples, std::size_t count) = 0;
    // Sound queued and not yet played.
    virtual double queuedSeconds() const = 0;
};

// Keeps the device supplied without gaps: the chip makes samples as machine time passes, which
// follows the wall clock, so they arrive as fast as the device plays them, a frame's worth at
// a time. A cushion of silence in front absorbs the unevenness. When the queue has run dry
// (at the start, or after the host was held up) a new cushion goes in and the sound fades
// back in; when it has grown far too long (the device plays slower than the wall clock), a
// frame's worth is left out rather than letting the sound lag ever further behind.
class ChipSound : public SoundOutput {
public:
    explicit ChipSound(std::unique_ptr<SampleSink> sink);
    void feed(emu::Machine& machine) override;

    static constexpr double kCushionSeconds = 0.08;
    static constexpr double kMaxQueuedSeconds = 0.3;
    static constexpr std::size_t kFadeInSamples = 64;

private:
    std::unique_ptr<SampleSink> sink_;
    std::vector<std::int16_t> buffer_;
};

}  // namespace host
