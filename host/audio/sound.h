// The chip's sound on its way out, the same for every host that plays it as it happens:
// the realtime pacer hands the samples the FM chip made up to machine time to a SoundSink
// once a frame, through ChipSound, which keeps the latency bounded. No device library here:
// a sink is SDL's audio device (audio::Player), or whatever a host plays sound through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.h"

namespace audio {

// Where the samples go: a queue a device plays from at its own pace. push() takes 16-bit
// mono samples at the chip's rate (emu::FmChip::kSampleRate); a sink resamples to its
// device's rate itself. The device eases to silence when the queue runs dry.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void push(std::span<const std::int16_t> samples) = 0;
    // Sound queued and not yet played, in seconds.
    virtual double queuedSeconds() const = 0;
};

// Feeds the chip's sound to a sink with at most kMaxQueuedSeconds queued. The chip makes
// samples as machine time passes, which follows the wall clock, so they arrive about as fast
// as the device plays them, a frame's worth at a time.
//  - Queue run dry (the start, or the host was held up): a short cushion of silence goes in
//    front, and the sound rises from silence instead of jumping in.
//  - Queue running long (the device plays slower than the wall clock, or a burst after a
//    hold-up): the oldest of the new samples are left out so that the queue stays within the
//    bound, and what is kept cross-fades from the last sample queued, so there is no click.
// Without a sink the samples are let go, so that they never pile up. A chip that was never
// written is silent and costs nothing.
class ChipSound {
public:
    explicit ChipSound(SoundSink* sink = nullptr) : sink_(sink) {}
    void setSink(SoundSink* sink) { sink_ = sink; }
    // Hands on everything the chip produced up to machine.now().
    void feed(emu::Machine& machine);

    static constexpr double kMaxQueuedSeconds = 0.05;
    static constexpr double kCushionSeconds = 0.02;
    static constexpr std::size_t kFadeSamples = 64;

private:
    SoundSink* sink_;
    std::vector<std::int16_t> buffer_;
    std::int16_t last_ = 0;  // the last sample handed to the sink
};

}  // namespace audio
