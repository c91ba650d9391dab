// The stream resampler counts out settled silence instead of filtering it: what comes out
// must still be silence of the right length, and the sound after it must come out whole.
#include <gtest/gtest.h>

#include <cmath>

#include "host/audio/audio.h"
#include "opl_helpers.h"

namespace {

TEST(ResampleSilence, SoundSilenceSoundKeepsLengthLevelAndPitch) {
    constexpr std::size_t kBlock = 710;  // about one frame at the chip's rate
    const double rate = 48000, ratio = rate / emu::FmChip::kSampleRate;
    auto tone = [](std::size_t i) {
        return static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / emu::FmChip::kSampleRate));
    };
    audio::StreamResampler r(emu::FmChip::kSampleRate, rate);
    std::vector<std::int16_t> out, block(kBlock);
    std::size_t fed = 0;
    auto feed = [&](int blocks, bool sounding) {
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < kBlock; ++i) block[i] = sounding ? tone(fed + i) : 0;
            r.process(block, out);
            fed += kBlock;
        }
    };
    feed(30, true);
    const std::size_t silenceFrom = out.size();
    feed(200, false);  // about three seconds
    const std::size_t silenceTo = out.size();
    feed(30, true);
    r.flush(out);

    EXPECT_NEAR(double(out.size()), fed * ratio, 8) << "silence was not counted out at the ratio";
    // The tail of the first tone rings out within a few samples; then exact silence.
    for (std::size_t i = silenceFrom + 200; i < silenceTo; ++i) ASSERT_EQ(out[i], 0) << "at " << i;
    // The second tone: its level and pitch, away from its edges.
    std::vector<std::int16_t> second(out.begin() + silenceTo + 1000, out.end() - 200);
    ASSERT_GT(second.size(), 10000u);
    EXPECT_NEAR(opltest::rms(second, 0, second.size()), 10000 / std::sqrt(2.0), 100);
    EXPECT_NEAR(opltest::measureFrequency(second) * rate / emu::FmChip::kSampleRate, 1000.0, 0.5);
}

}  // namespace
