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

// Input samples of silence after which the filter holds nothing but silence (its half
// length is some fifty samples at these ratios; this is ample).
constexpr std::size_t kSettledSilence = 4096;

struct StreamResampler::State {
    SRC_STATE* src = nullptr;
    std::vector<float> in, out;
    std::size_t silentRun = 0;  // input samples of silence the filter has been fed in a row
    bool bypass = false;        // settled in silence: silence is counted out, not filtered
    double carry = 0;           // the fraction of an output sample the bypass owes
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
    // A chip that has made nothing but silence for a while needs no filter: the silence is
    // counted out at the ratio instead (a live host feeds a block a frame, sounding or not).
    State& s = *state_;
    const auto lastSound = std::find_if(in.rbegin(), in.rend(), [](std::int16_t v) { return v != 0; });
    const auto trailingSilence = static_cast<std::size_t>(lastSound - in.rbegin());
    if (trailingSilence == in.size() && s.bypass) {
        double due = s.carry + static_cast<double>(in.size()) * ratio_;
        auto whole = static_cast<std::size_t>(due);
        s.carry = due - static_cast<double>(whole);
        out.insert(out.end(), whole, 0);
        return;
    }
    if (s.bypass) {
        // Sound again: the filter starts from silence, which is what it last held.
        s.bypass = false;
        s.carry = 0;
    }
    run(in, false, out);
    s.silentRun = trailingSilence == in.size() ? s.silentRun + in.size() : trailingSilence;
    if (s.silentRun >= kSettledSilence) {
        // What the filter holds back for the input it took comes out first (silence, nearly),
        // so that no sample of the stream's length is lost.
        run({}, true, out);
        src_reset(s.src);
        s.bypass = true;
    }
}

void StreamResampler::flush(std::vector<std::int16_t>& out) {
    if (!state_->bypass) run({}, true, out);
    src_reset(state_->src);  // ready for a new stream
    state_->silentRun = 0;
    state_->bypass = false;
    state_->carry = 0;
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
