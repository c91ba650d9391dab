#include "host/window/sound.h"

#include <algorithm>

#include "host/audio/audio.h"

namespace host {
namespace {

// The audio library's player: resamples to the device's rate and plays from its own thread.
class PlayerSink : public SampleSink {
public:
    explicit PlayerSink(std::unique_ptr<audio::Player> player) : player_(std::move(player)) {}
    void push(const std::int16_t* samples, std::size_t count) override { player_->push(samples, count); }
    double queuedSeconds() const override { return player_->queuedSeconds(); }

private:
    std::unique_ptr<audio::Player> player_;
};

}  // namespace

std::unique_ptr<SoundOutput> SoundOutput::open(std::string& why) {
    std::string error;
    auto player = audio::Player::open(emu::FmChip::kSampleRate, &error);
    if (!player) {
        why = error;
        return nullptr;
    }
    return std::make_unique<ChipSound>(std::make_unique<PlayerSink>(std::move(player)));
}

ChipSound::ChipSound(std::unique_ptr<SampleSink> sink) : sink_(std::move(sink)) {}

void ChipSound::feed(emu::Machine& machine) {
    emu::FmChip& chip = machine.fm();
    chip.renderUntil(machine.now());
    buffer_.resize(chip.samples().size());
    buffer_.resize(chip.takeSamples(buffer_.data(), buffer_.size()));
    if (buffer_.empty()) return;

    double queued = sink_->queuedSeconds();
    if (queued > kMaxQueuedSeconds) return;
    if (queued <= 0) {
        // The device has nothing left (it eases itself to silence then): put a cushion in
        // front, and let the sound rise from silence instead of jumping in.
        std::vector<std::int16_t> cushion(static_cast<std::size_t>(kCushionSeconds * emu::FmChip::kSampleRate), 0);
        sink_->push(cushion.data(), cushion.size());
        std::size_t fade = std::min(kFadeInSamples, buffer_.size());
        for (std::size_t i = 0; i < fade; ++i)
            buffer_[i] = static_cast<std::int16_t>(buffer_[i] * static_cast<int>(i) / static_cast<int>(kFadeInSamples));
    }
    sink_->push(buffer_.data(), buffer_.size());
}

}  // namespace host
