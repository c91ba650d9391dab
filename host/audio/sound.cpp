#include "host/audio/sound.h"

#include <algorithm>

namespace audio {

void ChipSound::feed(emu::Machine& machine) {
    emu::FmChip& chip = machine.fm();
    if (chip.writes().empty()) return;
    chip.renderUntil(machine.now());
    buffer_.resize(chip.samples().size());
    buffer_.resize(chip.takeSamples(buffer_.data(), buffer_.size()));
    if (!sink_ || buffer_.empty()) return;

    const double rate = emu::FmChip::kSampleRate;
    const auto limit = static_cast<std::size_t>(kMaxQueuedSeconds * rate);
    const double queued = sink_->queuedSeconds();
    std::span<std::int16_t> fresh(buffer_);
    if (queued <= 0) {
        // The device has nothing left and has eased itself to silence: a cushion in front,
        // then the newest samples that fit, rising from silence.
        std::vector<std::int16_t> cushion(static_cast<std::size_t>(kCushionSeconds * rate), 0);
        sink_->push(cushion);
        if (fresh.size() > limit - cushion.size()) fresh = fresh.last(limit - cushion.size());
        std::size_t fade = std::min(kFadeSamples, fresh.size());
        for (std::size_t i = 0; i < fade; ++i)
            fresh[i] = static_cast<std::int16_t>(fresh[i] * static_cast<int>(i) / static_cast<int>(kFadeSamples));
    } else {
        auto queuedSamples = static_cast<std::size_t>(queued * rate + 0.5);
        std::size_t room = queuedSamples >= limit ? 0 : limit - queuedSamples;
        if (fresh.size() > room) {
            fresh = fresh.last(room);
            // The kept samples join the queue where it ends, gliding from its last value.
            std::size_t fade = std::min(kFadeSamples, fresh.size());
            for (std::size_t i = 0; i < fade; ++i) {
                float t = static_cast<float>(i + 1) / static_cast<float>(kFadeSamples + 1);
                fresh[i] = static_cast<std::int16_t>(static_cast<float>(last_) * (1 - t) + static_cast<float>(fresh[i]) * t);
            }
        }
    }
    if (fresh.empty()) return;
    sink_->push(fresh);
    last_ = fresh.back();
}

}  // namespace audio
