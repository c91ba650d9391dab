#include <samplerate.h>

#include <algorithm>
#include <cmath>

#include "host/audio/audio.h"

namespace audio {
namespace {
constexpr int kQuality = SRC_SINC_MEDIUM_QUALITY;

void check(int err) {
    if (err) throw AudioError(std::string("resampling failed: ") + src_strerror(err));
}

std::int16_t toSample(float v) {
    float s = std::round(v * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

void checkRates(double inRate, double outRate) {
    if (!(inRate > 0) || !(outRate > 0)) throw AudioError("resampling needs positive sample rates");
    double ratio = outRate / inRate;
    if (!src_is_valid_ratio(ratio)) throw AudioError("resampling ratio out of range");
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

struct StreamResampler::State {
    SRC_STATE* src = nullptr;
    std::vector<float> in, out;
    ~State() {
        if (src) src_delete(src);
    }
};

StreamResampler::StreamResampler(double inRate, double outRate) : state_(std::make_unique<State>()) {
    checkRates(inRate, outRate);
    ratio_ = outRate / inRate;
    int err = 0;
    state_->src = src_new(kQuality, 1, &err);
    if (!state_->src) check(err ? err : 1);
}

StreamResampler::~StreamResampler() = default;

void StreamResampler::process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    run(in, false, out);
}

void StreamResampler::flush(std::vector<std::int16_t>& out) {
    run({}, true, out);
    src_reset(state_->src);  // ready for a new stream
}

void StreamResampler::run(std::span<const std::int16_t> in, bool last, std::vector<std::int16_t>& out) {
    State& s = *state_;
    s.in.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) s.in[i] = in[i] / 32768.0f;
    std::size_t offset = 0;
    for (;;) {
        s.out.resize(static_cast<std::size_t>((in.size() - offset) * ratio_) + 256);
        SRC_DATA d{};
        d.data_in = s.in.data() + offset;
        d.input_frames = static_cast<long>(in.size() - offset);
        d.data_out = s.out.data();
        d.output_frames = static_cast<long>(s.out.size());
        d.src_ratio = ratio_;
        d.end_of_input = last ? 1 : 0;
        check(src_process(s.src, &d));
        for (long i = 0; i < d.output_frames_gen; ++i) out.push_back(toSample(s.out[static_cast<std::size_t>(i)]));
        offset += static_cast<std::size_t>(d.input_frames_used);
        // Done when all input is taken and (at the end) the filter has nothing more to give.
        if (offset >= in.size() && (!last || d.output_frames_gen == 0)) break;
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
}

}  // namespace audio
