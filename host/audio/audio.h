// Host sound: the FM chip's 16-bit mono samples (at emu::FmChip::kSampleRate, about
// 49,716 Hz) resampled, written to WAV files, or played through SDL2.
//
//   audio::writeWav("run.wav", chip.samples(), emu::FmChip::kSampleRate);        // chip rate
//   audio::writeWav("run.wav", chip.samples(), emu::FmChip::kSampleRate, 44100); // resampled
//
//   std::string why;
//   auto player = audio::Player::open(emu::FmChip::kSampleRate, &why);  // nullptr + why
//   ... a SoundSink (sound.h): hand it to the realtime pacer, which feeds it as time goes on.
//
// Errors (files that cannot be written, resampler failures) throw audio::AudioError.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files/atomic_file.h"
#include "host/audio/sound.h"

namespace audio {

class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- resampling (speexdsp) -----------------------------------------------------------------

// All of `in` from `inRate` to `outRate`, in one go.
std::vector<std::int16_t> resample(std::span<const std::int16_t> in, double inRate, double outRate);

// A resampler for a stream fed in pieces; it keeps its filter state between calls.
class StreamResampler {
public:
    StreamResampler(double inRate, double outRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Appends the output for `in` to `out` (the filter holds back a few samples).
    void process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
    // Appends what the filter still holds (the stream's end).
    void flush(std::vector<std::int16_t>& out);

private:
    void run(std::span<const std::int16_t> in, bool last, std::vector<std::int16_t>& out);
    struct State;
    std::unique_ptr<State> state_;
    double ratio_;
};

// The samples as the card's AC-coupled output passes them (OutputStage's DC blocker at
// `rate`): a level the chip holds constant dies away instead of staying as an offset.
std::vector<std::int16_t> acCoupled(std::span<const std::int16_t> samples, double rate);

// --- WAV files -------------------------------------------------------------------------------

// The bytes of a 16-bit mono PCM WAV file with the given (whole-number) sample rate.
std::vector<std::uint8_t> wavBytes(std::span<const std::int16_t> samples, std::uint32_t rate);

// A 16-bit mono WAV file written as the sound is made, whole or not at all: the samples go to
// a temporary beside `path` (files::PendingFile), and finish() puts the sizes in the header
// and renames it into place. Destroyed unfinished (or after a failure), it leaves no file.
// Into a pipe, a terminal or a device (files/atomic_file.h) the samples stream as they come,
// after a header whose sizes say "to the end", as a header that cannot be mended later must.
// Every failure throws AudioError("cannot write PATH: reason").
class WavStream {
public:
    WavStream(const std::filesystem::path& path, std::uint32_t rate);
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    void append(std::span<const std::int16_t> samples);
    void finish();
    std::uint64_t samplesWritten() const { return count_; }

private:
    [[noreturn]] void fail(const std::string& why);
    std::filesystem::path path_;
    std::uint32_t rate_;
    std::unique_ptr<files::PendingFile> file_;
    std::uint64_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Writes `samples` (at `chipRate`) to `path` as 16-bit mono WAV: at the chip's rate rounded
// to whole hertz when `outRate` is 0, else resampled to `outRate`.
void writeWav(const std::filesystem::path& path, std::span<const std::int16_t> samples, double chipRate,
              double outRate = 0);

// --- playback (SDL2) -------------------------------------------------------------------------

// The last stage before the device, in the device's own rate:
//  - a DC blocker (first-order high-pass near 5 Hz), as the card's output coupling: the chip
//    can hold a constant level (an envelope frozen at rate 0 with its phase at a standstill
//    when F-number 0 is written), which the card's capacitor never passes on;
//  - on underrun, `starve` eases from the last value down to silence instead of jumping,
//    and the first samples after it cross-fade back into the stream.
class OutputStage {
public:
    explicit OutputStage(int rate);
    std::int16_t next(std::int16_t x);  // one sample of the stream
    std::int16_t starve();              // one sample with nothing to play

private:
    static constexpr int kRampIn = 256;  // samples of cross-fade after an underrun
    float pole_, fade_;
    float lastIn_ = 0, lastOut_ = 0;  // DC blocker state
    float held_ = 0;                  // last value sent
    bool starved_ = false;
    int rampIn_ = 0;
};

// Plays a stream of samples at `inRate` on the default audio device. Samples are resampled
// to the device's rate and queued; the device pulls them from a callback through an
// OutputStage: DC blocked, and when the queue runs dry the output eases from the last sample
// to silence (no click) and picks up again with the next push. Safe to push from one thread
// while SDL plays on its own. As a SoundSink it takes the chip's samples when opened at the
// chip's rate.
class Player : public SoundSink {
public:
    // Opens the default output device; nullptr (and a reason in *error) when there is none.
    // What the sound libraries print on stderr while they look for a device (ALSA's lines
    // about a missing card, for one) is dropped: the reason comes back in *error, and on a
    // terminal host stderr is the screen.
    static std::unique_ptr<Player> open(double inRate, std::string* error = nullptr);
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void push(const std::int16_t* samples, std::size_t count);
    void push(std::span<const std::int16_t> samples) override { push(samples.data(), samples.size()); }
    // Seconds of sound queued and not yet played.
    double queuedSeconds() const override;
    // Blocks until the queue has played out (sleeping, a few ms at a time).
    void drain();

private:
    Player() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int deviceRate_ = 0;
};

// The chip's sound on the default output device, opened late: when the host calls open() (the
// window, once its first frame shows), or else with the first samples (a terminal, whose
// programs may never sound). Opening is tried once; without a device `failed` hears why, and
// the queue counts as full so that nothing more is handed on. `tried` runs after the attempt
// either way (a host that must take back what the sound libraries changed).
class LatePlayer : public SoundSink {
public:
    explicit LatePlayer(std::function<void(const std::string& why)> failed = {}, std::function<void()> tried = {})
        : failed_(std::move(failed)), tried_(std::move(tried)) {}
    void open();
    void push(std::span<const std::int16_t> samples) override {
        if (!opened_) open();
        if (player_) player_->push(samples);
    }
    double queuedSeconds() const override {
        if (player_) return player_->queuedSeconds();
        return opened_ ? ChipSound::kMaxQueuedSeconds : 0;
    }

private:
    std::function<void(const std::string&)> failed_;
    std::function<void()> tried_;
    bool opened_ = false;  // the device was asked for
    std::unique_ptr<Player> player_;
};

}  // namespace audio
