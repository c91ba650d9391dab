// How fast the synthesiser renders, as a multiple of real time ("x_realtime": seconds of
// sound per second of one core).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "machine/fm_chip.h"
#include "machine/opl2.h"
#include "machine/opl2_log.h"

namespace {

constexpr std::size_t kSecondOfSound = 49716;

void setRate(benchmark::State& state, std::size_t samples) {
    state.counters["x_realtime"] = benchmark::Counter(double(samples) / emu::Opl2::kSampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

// All nine channels sounding: FM and additive, feedback, vibrato and tremolo on some.
void nineChannels(emu::Opl2& chip, bool rhythm) {
    chip.write(0x01, 0x20);
    chip.write(0xBD, rhythm ? 0xE0 : 0xC0);
    static const int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    for (int c = 0; c < 9; ++c) {
        int m = mod[c];
        chip.write(0x20 + m, 0xE1 + (c & 1) * 2);
        chip.write(0x20 + m + 3, 0x61);
        chip.write(0x40 + m, 0x10);
        chip.write(0x40 + m + 3, 0x00);
        chip.write(0x60 + m, 0xF2);
        chip.write(0x60 + m + 3, 0xF1);
        chip.write(0x80 + m, 0x11);
        chip.write(0x80 + m + 3, 0x11);
        chip.write(0xE0 + m, c & 3);
        chip.write(0xC0 + c, 0x0C | (c % 3 == 2));
        chip.write(0xA0 + c, 0x44 + 16 * c);
        chip.write(0xB0 + c, 0x32);
    }
    if (rhythm) chip.write(0xBD, 0xFF);
}

void BM_NineChannels(benchmark::State& state) {
    emu::Opl2 chip;
    nineChannels(chip, state.range(0) != 0);
    std::vector<std::int16_t> out(kSecondOfSound);
    for (auto _ : state) {
        chip.generate(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}
BENCHMARK(BM_NineChannels)->Arg(0)->Arg(1)->ArgName("rhythm")->Unit(benchmark::kMillisecond);

// Two channels sounding as above; the other seven struck, then released to silence.
void BM_TwoChannelsSounding(benchmark::State& state) {
    emu::Opl2 chip;
    nineChannels(chip, false);
    static const int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    for (int c = 2; c < 9; ++c) {
        chip.write(0x80 + mod[c], 0x1F);
        chip.write(0x80 + mod[c] + 3, 0x1F);
        chip.write(0xB0 + c, 0x12);
    }
    std::vector<std::int16_t> out(kSecondOfSound);
    chip.generate(out.data(), out.size());
    for (auto _ : state) {
        chip.generate(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}
BENCHMARK(BM_TwoChannelsSounding)->Unit(benchmark::kMillisecond);

void BM_SilentChip(benchmark::State& state) {
    emu::Opl2 chip;
    std::vector<std::int16_t> out(kSecondOfSound);
    for (auto _ : state) {
        chip.generate(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}
BENCHMARK(BM_SilentChip)->Unit(benchmark::kMicrosecond);

// The demo tune through the bus side (writes at their machine time), as a host renders it.
void BM_DemoTune(benchmark::State& state) {
    std::ifstream in(EMAG_OPL_DEMO, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto writes = emu::parseFmCapture(data);
    std::size_t samples = 0;
    for (auto _ : state) {
        auto s = emu::renderFmWrites(writes);
        samples = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    setRate(state, samples);
}
BENCHMARK(BM_DemoTune)->Unit(benchmark::kMillisecond);

}  // namespace
