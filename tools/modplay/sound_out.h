// The one place modplay reaches the host's sound output: the chip's samples, at its own
// rate, queued for the device.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace audio {
class Player;
}

namespace modplay {

class SoundOut {
public:
    // The default output device, or nullptr with the reason in `why`.
    static std::unique_ptr<SoundOut> open(std::string& why);
    ~SoundOut();

    void push(std::span<const std::int16_t> samples);
    // Seconds of sound queued and not yet heard.
    double queuedSeconds() const;
    // Waits until what is queued has been heard.
    void drain();

private:
    SoundOut() = default;
    std::unique_ptr<audio::Player> player_;
};

}  // namespace modplay
