// The chip's sound on its way to the device: what is pushed, and when a cushion goes first.
#include "host/window/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Keeps every push as its own entry, so tests can check order and sizes. The queue length is
// whatever a test sets; pushing does not change it.
class FakeSink : public host::SampleSink {
public:
    void push(const std::int16_t* samples, std::size_t count) override {
        pushes.emplace_back(samples, samples + count);
    }
    double queuedSeconds() const override { return queued; }

    double queued = 0;
    std::vector<std::vector<std::int16_t>> pushes;
};

class ChipSoundTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves into the sound object, and it stays usable
    // only as long as that object keeps the sink.
    ChipSoundTest() {
        auto owned = std::make_unique<FakeSink>();
        sink = owned.get();
        sound = std::make_unique<host::ChipSound>(std::move(owned));
    }
    // A steady tone on channel 0: both operators added, loud, instant attack, held.
    void startTone() {
        // A register write takes two steps, first the register's number and then its value, both
        // at the machine's current time.
        auto write = [this](std::uint8_t reg, std::uint8_t value) {
            machine.fm().writeAddress(machine.now(), reg);
            machine.fm().writeData(machine.now(), value);
        };
        for (std::uint8_t op : {0x00, 0x03}) {
            write(0x20 + op, 0x21);  // sustained, multiplier 1
            write(0x40 + op, 0x00);  // full level
            write(0x60 + op, 0xF0);  // fastest attack
            write(0x80 + op, 0x0F);  // sustain at the top
        }
        write(0xC0, 0x01);  // additive
        write(0xA0, 0x41);
        // Comes last, so the note starts with its operators already set up. The low two bits, 2,
        // join 0x41 from the write above to give frequency number 0x241.
        write(0xB0, 0x32);  // key on, block 4
    }

    emu::Machine machine;
    FakeSink* sink = nullptr;
    std::unique_ptr<host::ChipSound> sound;
};

const std::size_t kCushion = static_cast<std::size_t>(host::ChipSound::kCushionSeconds * emu::FmChip::kSampleRate);

TEST_F(ChipSoundTest, EverySampleGoesOnceWithACushionOnlyWhenTheQueueRanDry) {
    struct Case {
        const char* what;
        double queued;
        bool cushion;
        bool samples;
    };
    const Case cases[] = {
        {"empty queue: the start, or after a hold-up", 0.0, true, true},
        {"queue running normally", 0.07, false, true},
        {"queue far too long: this frame is left out", 0.4, false, false},
    };
    emu::Nanos t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink->pushes.clear();
        sink->queued = c.queued;
        std::uint64_t before = machine.fm().samplesRendered();
        // Time runs on across the cases, so each one gets a fresh 100 ms of sound to feed.
        t += 100 * emu::kMillisecond;
        machine.advanceTo(t);
        sound->feed(machine);
        std::size_t made = machine.fm().samplesRendered() - before;
        // One sample either way is allowed, because a frame's ends need not fall on sample
        // boundaries.
        EXPECT_NEAR(static_cast<double>(made), 0.1 * emu::FmChip::kSampleRate, 1.0);
        // Taken from the chip whatever happens to them.
        EXPECT_TRUE(machine.fm().samples().empty());
        std::vector<std::size_t> sizes;
        for (const auto& p : sink->pushes) sizes.push_back(p.size());
        std::vector<std::size_t> expected;
        if (c.cushion) expected.push_back(kCushion);
        if (c.samples) expected.push_back(made);
        // Checks the order as well as the sizes: the cushion must come before the samples, and an
        // overlong queue must get no push at all.
        EXPECT_EQ(sizes, expected);
        if (c.cushion) {
            EXPECT_EQ(sink->pushes[0], std::vector<std::int16_t>(kCushion, 0));
        }
    }
}

TEST_F(ChipSoundTest, SoundRisesFromSilenceAfterTheCushion) {
    startTone();
    machine.advanceTo(200 * emu::kMillisecond);
    sink->queued = 0;
    sound->feed(machine);
    ASSERT_EQ(sink->pushes.size(), 2u);
    const std::vector<std::int16_t>& s = sink->pushes[1];
    ASSERT_GT(s.size(), 1000u);
    int peak = 0, early = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int a = std::abs(static_cast<int>(s[i]));
        // Only the first quarter of the fade counts as early. A steady rise has reached at most a
        // quarter of full level by then, and the 1 added below leaves room for rounding.
        if (i < host::ChipSound::kFadeInSamples / 4) early = std::max(early, a);
        else peak = std::max(peak, a);
    }
    // Silence would satisfy the two checks that follow, so a sounding tone is required first.
    ASSERT_GT(peak, 1000) << "the tone did not sound";
    EXPECT_EQ(s[0], 0);
    EXPECT_LE(early, peak / 4 + 1);

    // The next frame goes on where this one ended: no second fade.
    sink->pushes.clear();
    // The queue is not empty this time, so a single push without a cushion is expected.
    sink->queued = 0.05;
    machine.advanceTo(machine.now() + 20 * emu::kMillisecond);
    std::size_t before = machine.fm().samplesRendered();
    // Renders the frame ahead of feed() and copies it, since feed() empties the chip's buffer. The
    // clock does not move in between, so feed() must pass on these same samples.
    machine.fm().renderUntil(machine.now());
    std::vector<std::int16_t> expected(machine.fm().samples());
    // Equal counts show that the buffer holds this frame alone, with nothing left over from the
    // first feed.
    ASSERT_EQ(machine.fm().samplesRendered() - before, expected.size());
    sound->feed(machine);
    ASSERT_EQ(sink->pushes.size(), 1u);
    EXPECT_EQ(sink->pushes[0], expected);
}

}  // namespace
