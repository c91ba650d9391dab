/*
 * A SoundOut exists only once its audio::Player has opened at the chip's rate, so its methods
 * forward to it without a check.
 */
#include "tools/modplay/sound_out.h"

#include "host/audio/audio.h"
#include "machine/fm_chip.h"

namespace modplay {

std::unique_ptr<SoundOut> SoundOut::open(std::string& why) {
    auto player = audio::Player::open(emu::FmChip::kSampleRate, &why);
    if (!player) return nullptr;
    std::unique_ptr<SoundOut> out(new SoundOut);
    out->player_ = std::move(player);
    return out;
}

// Defined here, where audio::Player is a complete type that unique_ptr can delete.
SoundOut::~SoundOut() = default;

void SoundOut::push(std::span<const std::int16_t> samples) { player_->push(samples); }
double SoundOut::queuedSeconds() const { return player_->queuedSeconds(); }
void SoundOut::drain() { player_->drain(); }

}  // namespace modplay
