// Host sound: WAV files, resampling, and the demo tune rendered end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/audio/audio.h"
#include "machine/fm_chip.h"
#include "machine/opl2_log.h"
#include "tests/opl/opl_helpers.h"

namespace {

// Reads a little-endian word; the caller must leave four bytes from `at` on. Bytes promote to int
// when shifted, so the top one is made unsigned first: a value of 80h or more shifted by 24 would
// not fit an int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(Wav, HeaderDescribes16BitMonoPcmAtTheGivenRate) {
    const std::vector<std::int16_t> s = {0, 1, -1, 32767, -32768};
    auto b = audio::wavBytes(s, 49716);
    // A 44-byte header, then two bytes for each of the five samples.
    ASSERT_EQ(b.size(), 44u + 10u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own field and the tag before it: 44 - 8 = 36, plus the data.
    EXPECT_EQ(le32(b, 4), 36u + 10u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);       // PCM
    EXPECT_EQ(le16(b, 22), 1);       // mono
    EXPECT_EQ(le32(b, 24), 49716u);  // rate
    EXPECT_EQ(le32(b, 28), 99432u);  // bytes a second
    EXPECT_EQ(le16(b, 32), 2);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(b, 40), 10u);
    // Sample i starts at byte 44 + 2i, so these are samples 3 and 4. The two extremes would expose
    // swapped bytes or a clipped sign; the cast turns 8000h back into -32768.
    EXPECT_EQ(static_cast<std::int16_t>(le16(b, 50)), 32767);
    EXPECT_EQ(static_cast<std::int16_t>(le16(b, 52)), -32768);
}

TEST(Resample, KeepsLengthAndPitch) {
    // A 1 kHz sine at the chip's rate, to 44.1 kHz and 48 kHz.
    std::vector<std::int16_t> in(49716);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / emu::FmChip::kSampleRate));
    for (double rate : {44100.0, 48000.0}) {
        auto out = audio::resample(in, emu::FmChip::kSampleRate, rate);
        EXPECT_NEAR(double(out.size()), rate * in.size() / emu::FmChip::kSampleRate, 4) << rate;
        // Pitch: measured in the output's own samples.
        std::vector<std::int16_t> mid(out.begin() + 1000, out.end() - 1000);
        // The helper takes its input to be at the chip's rate, so its result is scaled to the real
        // one. At 48 kHz a 1 kHz period is 48 samples, which the helper reads as 49716 / 48 =
        // 1035.75 Hz; times 48000 / 49716 that is 1000 Hz again.
        double f = opltest::measureFrequency(mid) * rate / emu::FmChip::kSampleRate;
        EXPECT_NEAR(f, 1000.0, 0.05) << rate;
        // A sine's RMS is its peak over the square root of 2, here about 7071, so a resampler that
        // changed the gain would fail.
        EXPECT_NEAR(opltest::rms(mid, 0, mid.size()), 10000 / std::sqrt(2.0), 50) << rate;
    }
}

TEST(Resample, StreamingInPiecesMatchesOneGo) {
    std::vector<std::int16_t> in(20000);
    // The subtraction wraps below zero because i is unsigned; the cast to 16 bits brings the
    // negative value back. For i = 0 it gives -1000, and the ramp stays within -1000 to 999.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    auto whole = audio::resample(in, emu::FmChip::kSampleRate, 48000);
    audio::StreamResampler r(emu::FmChip::kSampleRate, 48000);
    std::vector<std::int16_t> pieces;
    // 777 does not divide 20000: 25 full pieces are followed by one of 575, which is why the
    // length is capped at what is left.
    for (std::size_t i = 0; i < in.size(); i += 777)
        r.process(std::span(in).subspan(i, std::min<std::size_t>(777, in.size() - i)), pieces);
    // Has to follow the last piece, so that what the resampler still holds back is counted in the
    // comparison of lengths.
    r.flush(pieces);
    EXPECT_EQ(pieces.size(), whole.size());
}

TEST(Resample, RejectsNonsenseRates) {
    const std::vector<std::int16_t> in(10);
    // One rate of zero and one target far too low: each must throw and return no samples.
    EXPECT_THROW(audio::resample(in, 0, 48000), audio::AudioError);
    EXPECT_THROW(audio::resample(in, 49716, 1), audio::AudioError);
}

TEST(DemoTune, RendersToAWavFileWithSound) {
    std::ifstream in(std::string(EMAG_SOURCE_DIR) + "/tools/oplrender/demo.log", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto writes = emu::parseFmCapture(data);
    ASSERT_GT(writes.size(), 100u);
    auto samples = emu::renderFmWrites(writes);
    // The length comes from the number of samples rendered, not from the times in the log.
    const double seconds = samples.size() / emu::FmChip::kSampleRate;
    EXPECT_GT(seconds, 10.0);
    EXPECT_GT(opltest::rms(samples, 0, samples.size()), 1000.0);

    auto path = std::filesystem::path(EMAG_BINARY_DIR) / "tests" / "opl_demo.wav";
    audio::writeWav(path, samples, emu::FmChip::kSampleRate);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * samples.size());
    auto resampledPath = std::filesystem::path(EMAG_BINARY_DIR) / "tests" / "opl_demo_44k.wav";
    // The extra argument asks for a file at another rate than the samples have, so the same tune
    // is resampled on its way out.
    audio::writeWav(resampledPath, samples, emu::FmChip::kSampleRate, 44100);
    // File size less the header, halved, is the sample count; it may differ by a few samples from
    // the exact duration times 44100.
    EXPECT_NEAR(double(std::filesystem::file_size(resampledPath) - 44) / 2, seconds * 44100, 8);
    EXPECT_THROW(audio::writeWav("/nonexistent-dir/x.wav", samples, emu::FmChip::kSampleRate), audio::AudioError);
}

}  // namespace

namespace {

TEST(OutputStage, BlocksAHeldLevelAndEasesThroughAnUnderrun) {
    const int rate = 48000;
    audio::OutputStage stage(rate);
    // A constant level (the chip after its registers are cleared) dies away.
    int last = 0;
    // One second of the same input; only the last output matters, as the level needs time to
    // decay.
    for (int i = 0; i < rate; ++i) last = stage.next(12000);
    EXPECT_LT(std::abs(last), 30);
    // The whole-buffer variant gets the same check with a negative level, again over about one
    // second.
    const std::vector<std::int16_t> held(49716, -1592);
    EXPECT_LT(std::abs(audio::acCoupled(held, 49716).back()), 30);

    // A loud tone, then nothing to play: no step bigger than the tone's own steps.
    audio::OutputStage s(rate);
    int prev = 0, biggestToneStep = 0, biggestStep = 0;
    for (int i = 0; i < rate / 10; ++i) {
        int v = s.next(static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 440 * i / rate)));
        // The first sample has no predecessor in the tone, so it sets no step. At 440 Hz and
        // amplitude 20000 the input's steepest step is about 20000 * 2 * pi * 440 / 48000 = 1152.
        if (i > 0) biggestToneStep = std::max(biggestToneStep, std::abs(v - prev));
        prev = v;
    }
    for (int i = 0; i < rate / 20; ++i) {
        // `prev` still holds the tone's last sample, so the join between the tone and the underrun
        // is measured too.
        int v = s.starve();
        biggestStep = std::max(biggestStep, std::abs(v - prev));
        prev = v;
    }
    EXPECT_EQ(prev, 0);  // silent within 50 ms
    // The stream comes back at full level: it fades in.
    for (int i = 0; i < 200; ++i) {
        // Without a fade the first step would be close to 20000, some 17 times the tone's largest.
        int v = s.next(20000);
        biggestStep = std::max(biggestStep, std::abs(v - prev));
        prev = v;
    }
    EXPECT_LE(biggestStep, biggestToneStep);
}

}  // namespace
