#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/audio/audio.h"

namespace audio {
namespace {

// Speex's quality 4 of 10: at 48 kHz flat to 20 kHz (at 44.1 kHz to 18 kHz, 3 dB down at
// 20 kHz), what would fold back some 85-90 dB down, a filter that holds back only some thirty
// samples, and two thirds of the work of libsamplerate's fastest sinc filter, which rolls off
// from 16 kHz. The chip's output has little above 20 kHz to fold back in the first place.
constexpr int kQuality = 4;

void check(int err) {
    if (err != RESAMPLER_ERR_SUCCESS) throw AudioError(std::string("resampling failed: ") + speex_resampler_strerror(err));
}

void checkRates(double inRate, double outRate) {
    if (!(inRate > 0) || !(outRate > 0)) throw AudioError("resampling needs positive sample rates");
    double ratio = outRate / inRate;
    if (!(ratio >= 1.0 / 256 && ratio <= 256)) throw AudioError("resampling ratio out of range");
}

// in/out as a fraction of whole numbers (the chip's rate is 14,318,180 / 288 Hz): the best
// approximation with a denominator up to a million, by continued fractions.
std::pair<std::uint32_t, std::uint32_t> asFraction(double in, double out) {
    double x = in / out;
    std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    for (int i = 0; i < 40; ++i) {
        double a = std::floor(x);
        std::uint64_t p2 = static_cast<std::uint64_t>(a) * p1 + p0, q2 = static_cast<std::uint64_t>(a) * q1 + q0;
        if (q2 > 1'000'000 || p2 > 1'000'000'000) break;
        p0 = p1; q0 = q1; p1 = p2; q1 = q2;
        double rest = x - a;
        if (rest < 1e-12) break;
        x = 1 / rest;
    }
    return {static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(q1)};
}
}  // namespace

std::vector<std::int16_t> resample(std::span<const std::int16_t> in, double inRate, double outRate) {
    StreamResampler r(inRate, outRate);
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(in.size() * (outRate / inRate)) + 16);
    r.process(in, out);
    r.flush(out);
    return out;
}

// Input samples of silence after which the filter holds nothing but silence (its length is
// well under a hundred samples at these ratios; this is ample).
constexpr std::size_t kSettledSilence = 4096;

struct StreamResampler::State {
    SpeexResamplerState* speex = nullptr;
    std::vector<std::int16_t> out;
    std::uint64_t fed = 0, made = 0;  // samples in and out of the filter since the stream began
    std::size_t silentRun = 0;        // input samples of silence the filter has been fed in a row
    bool bypass = false;              // settled in silence: silence is counted out, not filtered
    std::uint64_t bypassed = 0;       // input samples counted out so far
    ~State() {
        if (speex) speex_resampler_destroy(speex);
    }
};

StreamResampler::StreamResampler(double inRate, double outRate) : state_(std::make_unique<State>()) {
    checkRates(inRate, outRate);
    ratio_ = outRate / inRate;
    auto [num, den] = asFraction(inRate, outRate);
    int err = 0;
    state_->speex = speex_resampler_init_frac(1, num, den, static_cast<std::uint32_t>(std::lround(inRate)),
                                              static_cast<std::uint32_t>(std::lround(outRate)), kQuality, &err);
    if (!state_->speex) check(err ? err : RESAMPLER_ERR_ALLOC_FAILED);
    speex_resampler_skip_zeros(state_->speex);  // the output starts with the input's first sample
}

StreamResampler::~StreamResampler() = default;

void StreamResampler::process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    // A chip that has made nothing but silence for a while needs no filter: the silence is
    // counted out at the ratio instead (a live host feeds a block a frame, sounding or not).
    // The filter keeps what it holds, silence, and gives it out when the sound comes again.
    State& s = *state_;
    const auto lastSound = std::find_if(in.rbegin(), in.rend(), [](std::int16_t v) { return v != 0; });
    const auto trailingSilence = static_cast<std::size_t>(lastSound - in.rbegin());
    if (trailingSilence == in.size() && s.bypass) {
        // As many as the filter would have made: the stream's length in output samples so far.
        std::uint64_t before = static_cast<std::uint64_t>(static_cast<double>(s.bypassed) * ratio_);
        s.bypassed += in.size();
        std::uint64_t after = static_cast<std::uint64_t>(static_cast<double>(s.bypassed) * ratio_);
        out.insert(out.end(), after - before, 0);
        return;
    }
    s.bypass = false;
    run(in, false, out);
    s.silentRun = trailingSilence == in.size() ? s.silentRun + in.size() : trailingSilence;
    if (s.silentRun >= kSettledSilence) {
        s.bypass = true;
        s.bypassed = 0;
    }
}

void StreamResampler::flush(std::vector<std::int16_t>& out) {
    run({}, true, out);
    check(speex_resampler_reset_mem(state_->speex));  // ready for a new stream
    speex_resampler_skip_zeros(state_->speex);
    state_->fed = state_->made = 0;
    state_->silentRun = 0;
    state_->bypass = false;
}

void StreamResampler::run(std::span<const std::int16_t> in, bool last, std::vector<std::int16_t>& out) {
    State& s = *state_;
    // At the end, silence pushes out what the filter holds back, up to the stream's length.
    std::vector<std::int16_t> tail;
    if (last) {
        tail.assign(static_cast<std::size_t>(speex_resampler_get_input_latency(s.speex)) + 2, 0);
        in = tail;
    }
    const std::uint64_t due = last ? static_cast<std::uint64_t>(std::llround(static_cast<double>(s.fed) * ratio_)) : 0;
    std::size_t offset = 0;
    while (offset < in.size()) {
        s.out.resize(static_cast<std::size_t>(static_cast<double>(in.size() - offset) * ratio_) + 64);
        spx_uint32_t used = static_cast<spx_uint32_t>(in.size() - offset);
        spx_uint32_t made = static_cast<spx_uint32_t>(s.out.size());
        check(speex_resampler_process_int(s.speex, 0, in.data() + offset, &used, s.out.data(), &made));
        if (last) made = static_cast<spx_uint32_t>(std::min<std::uint64_t>(made, due > s.made ? due - s.made : 0));
        else s.fed += used;
        out.insert(out.end(), s.out.begin(), s.out.begin() + made);
        s.made += made;
        offset += used;
        if (used == 0 && made == 0) break;
    }
}

}  // namespace audio
