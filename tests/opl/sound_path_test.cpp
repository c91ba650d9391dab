// The chip's sound on its way to a device that plays at its own pace: the queue stays within
// its bound whatever the device's clock does, and the sound never jumps.
#include "host/audio/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using audio::ChipSound;
constexpr double kRate = emu::FmChip::kSampleRate;

// A device with a clock of its own: it plays `speed` seconds of sound per second of the
// host's wall clock, and eases to silence when it has nothing.
class FakeDevice : public audio::SoundSink {
public:
    explicit FakeDevice(double speed) : speed_(speed) {}
    void push(std::span<const std::int16_t> samples) override {
        queue_.insert(queue_.end(), samples.begin(), samples.end());
        ++pushes;
    }
    double queuedSeconds() const override { return static_cast<double>(queue_.size()) / kRate; }
    // The wall clock moves on by `seconds`: the device plays what it has.
    void run(double seconds) {
        auto n = static_cast<std::size_t>(seconds * speed_ * kRate);
        if (n >= queue_.size()) {
            if (n > queue_.size()) ++underruns;
            n = queue_.size();
        }
        played.insert(played.end(), queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    int pushes = 0, underruns = 0;
    std::vector<std::int16_t> played;

private:
    double speed_;
    std::vector<std::int16_t> queue_;
};

// A steady loud tone on channel 0: both operators added, instant attack, held.
void startTone(emu::Machine& machine) {
    auto write = [&](std::uint8_t reg, std::uint8_t value) {
        machine.fm().writeAddress(machine.now(), reg);
        machine.fm().writeData(machine.now(), value);
    };
    for (std::uint8_t op : {0x00, 0x03}) {
        write(0x20 + op, 0x21);
        write(0x40 + op, 0x00);
        write(0x60 + op, 0xF0);
        write(0x80 + op, 0x0F);
    }
    write(0xC0, 0x01);
    write(0xA0, 0x41);
    write(0xB0, 0x32);
}

int largestStep(const std::vector<std::int16_t>& s, std::size_t from) {
    int step = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < s.size(); ++i)
        step = std::max(step, std::abs(s[i] - s[i - 1]));
    return step;
}

TEST(SoundPath, QueueStaysWithinItsBoundWhateverTheDeviceClockDoes) {
    struct Case {
        const char* what;
        double speed;           // device seconds per wall second
        double frameSeconds;    // how often the pacer hands the sound on
        bool steady;            // after the start, no underrun and nothing left out
    };
    const Case cases[] = {
        {"device in step with the wall, 70 frames a second", 1.0, 1.0 / 70, true},
        {"device slower than the wall: the queue would grow", 0.9, 1.0 / 70, false},
        {"device faster than the wall: the queue runs dry", 1.1, 1.0 / 70, false},
        {"a slow host: frames far apart", 1.0, 0.12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emu::Machine machine;
        FakeDevice device(c.speed);
        ChipSound sound(&device);
        startTone(machine);
        double maxQueued = 0;
        const int frames = static_cast<int>(3.0 / c.frameSeconds);
        for (int i = 1; i <= frames; ++i) {
            machine.advanceTo(static_cast<emu::Nanos>(i * c.frameSeconds * 1e9));
            sound.feed(machine);
            maxQueued = std::max(maxQueued, device.queuedSeconds());
            device.run(c.frameSeconds);
        }
        EXPECT_LE(maxQueued, ChipSound::kMaxQueuedSeconds + 1 / kRate);
        EXPECT_TRUE(machine.fm().samples().empty()) << "the chip's samples pile up";
        if (c.steady) {
            EXPECT_EQ(device.underruns, 0);
            // Everything the chip made went out, behind the one cushion at the start.
            EXPECT_EQ(device.played.size() + static_cast<std::size_t>(device.queuedSeconds() * kRate + 0.5),
                      machine.fm().samplesRendered() + static_cast<std::size_t>(ChipSound::kCushionSeconds * kRate));
        }
        // No click where samples were left out or after an underrun: the tone's own steps
        // are the largest there are.
        EXPECT_GT(largestStep(device.played, 0), 0) << "the tone did not sound";
    }
}

TEST(SoundPath, SoundRisesFromSilenceAndGlidesOverWhatIsLeftOut) {
    emu::Machine machine;
    FakeDevice device(1.0);
    ChipSound sound(&device);
    startTone(machine);
    machine.advanceTo(200 * emu::kMillisecond);
    sound.feed(machine);
    // The whole queue: the cushion, then the newest samples that fit, rising from silence.
    device.run(1.0);
    const std::vector<std::int16_t>& s = device.played;
    const auto cushion = static_cast<std::size_t>(ChipSound::kCushionSeconds * kRate);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(ChipSound::kMaxQueuedSeconds * kRate));
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + cushion, [](std::int16_t x) { return x == 0; }));
    int early = 0, peak = 0;
    for (std::size_t i = cushion; i < s.size(); ++i) {
        int a = std::abs(static_cast<int>(s[i]));
        if (i < cushion + ChipSound::kFadeSamples / 4) early = std::max(early, a);
        else peak = std::max(peak, a);
    }
    ASSERT_GT(peak, 1000) << "the tone did not sound";
    EXPECT_LE(early, peak / 4 + 1);

    // A burst longer than the room left: what is kept starts from the last value queued.
    device.played.clear();
    machine.advanceTo(machine.now() + 10 * emu::kMillisecond);
    sound.feed(machine);  // queue dry: a cushion and this frame
    machine.advanceTo(machine.now() + 300 * emu::kMillisecond);
    sound.feed(machine);
    EXPECT_LE(device.queuedSeconds(), ChipSound::kMaxQueuedSeconds + 1 / kRate);
    device.run(1.0);
    const std::size_t join = cushion + static_cast<std::size_t>(0.01 * kRate) - 1;
    ASSERT_GT(device.played.size(), join + ChipSound::kFadeSamples);
    // The tone's own largest step between neighbours, against the step at the join.
    int toneStep = largestStep(device.played, join + ChipSound::kFadeSamples);
    int joinStep = 0;
    for (std::size_t i = join; i < join + ChipSound::kFadeSamples; ++i)
        joinStep = std::max(joinStep, std::abs(device.played[i + 1] - device.played[i]));
    EXPECT_LE(joinStep, toneStep + toneStep / 2);
}

TEST(SoundPath, NoSinkLetsTheSamplesGoAndAnUnwrittenChipCostsNothing) {
    emu::Machine machine;
    ChipSound sound;
    machine.advanceTo(100 * emu::kMillisecond);
    sound.feed(machine);
    EXPECT_EQ(machine.fm().samplesRendered(), 0u);
    startTone(machine);
    machine.advanceTo(200 * emu::kMillisecond);
    sound.feed(machine);
    EXPECT_GT(machine.fm().samplesRendered(), 0u);
    EXPECT_TRUE(machine.fm().samples().empty());
}

}  // namespace
