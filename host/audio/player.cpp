/*
 * Moves samples from a pushing thread to SDL's audio thread. A push resamples to the device's rate
 * and appends to a queue under a lock; SDL's callback takes the same lock and sends each queued
 * sample through the output stage, or asks that stage for a fading value when the queue is empty.
 * The device starts only once stage and resampler exist, and is closed before they are freed.
 */
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "host/audio/audio.h"

namespace audio {
namespace {

// Standard error sent to /dev/null for as long as it lives, then given back.
class StderrDropped {
public:
    StderrDropped() {
        saved_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirected only if the original was saved, so it can be put back. Flushing first lets
        // text already buffered reach the real stderr.
        if (saved_ >= 0 && devNull >= 0) {
            std::fflush(stderr);
            ::dup2(devNull, STDERR_FILENO);
        }
        if (devNull >= 0) ::close(devNull);
    }
    ~StderrDropped() {
        if (saved_ < 0) return;
        // Text still buffered from the quiet period must go to /dev/null before the descriptor is
        // restored.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrDropped(const StderrDropped&) = delete;
    StderrDropped& operator=(const StderrDropped&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

struct Player::Impl {
    SDL_AudioDeviceID device = 0;
    // Set only when this player started SDL audio, so that audio begun elsewhere is left running.
    bool ownsSubsystem = false;
    std::unique_ptr<StreamResampler> resampler;
    std::vector<std::int16_t> scratch;

    // Guards the queue, which both threads change; scratch and the resampler stay on the pushing
    // side and need no lock.
    mutable std::mutex lock;
    std::deque<std::int16_t> queue;  // at the device's rate
    std::unique_ptr<OutputStage> stage;

    static void callback(void* self, Uint8* stream, int len) {
        static_cast<Impl*>(self)->fill(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / 2);
    }

    void fill(std::int16_t* out, std::size_t count) {
        std::lock_guard<std::mutex> g(lock);
        for (std::size_t i = 0; i < count; ++i) {
            if (queue.empty()) {
                out[i] = stage->starve();
            } else {
                out[i] = stage->next(queue.front());
                queue.pop_front();
            }
        }
    }
};

// At 48,000 Hz pole_ is about 0.99935, and fade_ about 0.9958, which takes a starved output down
// to 37% in 240 samples (5 ms).
OutputStage::OutputStage(int rate)
    : pole_(1.0f - 2.0f * 3.14159265f * 5.0f / static_cast<float>(rate)),
      fade_(std::exp(-1.0f / (0.005f * static_cast<float>(rate)))) {}

std::int16_t OutputStage::next(std::int16_t x) {
    float in = x;
    // A constant input makes in - lastIn_ zero, so the output shrinks by pole_ each sample. The
    // filter keeps this unblended y, so the cross-fade below does not disturb its state.
    float y = in - lastIn_ + pole_ * lastOut_;
    lastIn_ = in;
    lastOut_ = y;
    if (starved_) {
        starved_ = false;
        rampIn_ = kRampIn;
    }
    // The stream's weight t climbs from 1/257 at the first sample to 256/257 at the last.
    if (rampIn_ > 0) {
        // Back from an underrun: cross-fade from the faded value into the stream.
        float t = 1.0f - static_cast<float>(rampIn_) / (kRampIn + 1);
        y = held_ * (1.0f - t) + y * t;
        --rampIn_;
    }
    held_ = y;
    return static_cast<std::int16_t>(std::clamp(std::lround(y), -32768l, 32767l));
}

std::vector<std::int16_t> acCoupled(std::span<const std::int16_t> samples, double rate) {
    OutputStage stage(static_cast<int>(std::lround(rate)));
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [&](std::int16_t x) { return stage.next(x); });
    return out;
}

// Leaves the filter state alone and fades only held_, the value from which next() then blends
// back.
std::int16_t OutputStage::starve() {
    starved_ = true;
    held_ *= fade_;
    return static_cast<std::int16_t>(std::lround(held_));
}

std::unique_ptr<Player> Player::open(double inRate, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Player> {
        if (error) *error = why;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    StderrDropped quiet;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(std::string("no audio: ") + SDL_GetError());
        impl->ownsSubsystem = true;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = &Impl::callback;
    // The callback keeps this raw pointer; moving the unique_ptr later leaves the Impl at the same
    // address.
    want.userdata = impl.get();
    // Only the rate may differ from the request, so the callback can count on 16-bit mono;
    // have.freq then sets up the stage and resampler.
    impl->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (impl->device == 0) {
        // Copied before the subsystem is shut down, which could change SDL's error text.
        std::string why = std::string("no audio device: ") + SDL_GetError();
        if (impl->ownsSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(why);
    }
    std::unique_ptr<Player> p(new Player());
    p->deviceRate_ = have.freq;
    impl->stage = std::make_unique<OutputStage>(have.freq);
    try {
        impl->resampler = std::make_unique<StreamResampler>(inRate, have.freq);
    } catch (const AudioError& e) {
        SDL_CloseAudioDevice(impl->device);
        if (impl->ownsSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(e.what());
    }
    p->impl_ = std::move(impl);
    // SDL opens devices paused, so no callback runs before this point.
    SDL_PauseAudioDevice(p->impl_->device, 0);
    return p;
}

void LatePlayer::open() {
    if (opened_) return;
    // Set before the attempt, so a failure is not retried with every push.
    opened_ = true;
    std::string why;
    try {
        player_ = Player::open(emu::FmChip::kSampleRate, &why);
    } catch (const std::exception& e) {
        player_.reset();
        why = e.what();
    }
    if (tried_) tried_();
    if (!player_ && failed_) failed_(why);
}

Player::~Player() {
    if (!impl_) return;
    // Closing stops the callback, which uses impl_, before the members are destroyed.
    SDL_CloseAudioDevice(impl_->device);
    if (impl_->ownsSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Player::push(const std::int16_t* samples, std::size_t count) {
    impl_->scratch.clear();
    impl_->resampler->process({samples, count}, impl_->scratch);
    // Taken after resampling, so the audio callback waits only for the copy.
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->queue.insert(impl_->queue.end(), impl_->scratch.begin(), impl_->scratch.end());
}

double Player::queuedSeconds() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return static_cast<double>(impl_->queue.size()) / deviceRate_;
}

// Flushes the resampler's tail into the queue, then polls without holding the lock so the callback
// can empty it. The final wait covers one 1024-sample device buffer plus 20 ms: 41 ms at 48,000
// Hz.
void Player::drain() {
    impl_->scratch.clear();
    impl_->resampler->flush(impl_->scratch);
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        impl_->queue.insert(impl_->queue.end(), impl_->scratch.begin(), impl_->scratch.end());
    }
    while (queuedSeconds() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Let the device play out its own buffer as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * 1024 / std::max(deviceRate_, 1) + 20));
}

}  // namespace audio
