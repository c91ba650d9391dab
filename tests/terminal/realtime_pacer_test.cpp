// The interactive pacer, on a clock of the test's own: the pacer's only way to wait is the
// frontend's input wait, which here moves that clock on. So it runs in no wall time at all.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "machine/machine.h"
#include "host/interactive/realtime_pacer.h"

namespace {

using namespace std::chrono_literals;
using emu::kMillisecond;

class FakeFrontend : public host::Frontend {
public:
    std::chrono::nanoseconds wall{1'000'000'000'000};  // far from zero, like a real clock
    std::optional<std::chrono::nanoseconds> keyAt;     // when a key will be typed
    int waits = 0, presents = 0;
    std::chrono::nanoseconds presentCost{0};

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        EXPECT_GE(timeout.count(), 0);
        ++waits;
        if (keyAt && *keyAt <= wall + timeout) {
            wall = std::max(wall, *keyAt);
            keyAt.reset();
            machine.keyboard().press(machine.now(), *emu::keyStrokeByName("a"));
            return true;
        }
        wall += timeout;
        return false;
    }
    void present(emu::Machine&) override {
        ++presents;
        wall += presentCost;
    }
};

class Pacer : public testing::Test {
protected:
    FakeFrontend frontend;
    host::RealtimePacer pacer{frontend, [this] { return frontend.wall; }};
    emu::Machine machine;

    void SetUp() override {
        machine.setPacer(&pacer);
        machine.delay(kMillisecond);  // the pacer takes its bearings
    }
    std::chrono::nanoseconds wallSince(std::chrono::nanoseconds start) const { return frontend.wall - start; }
};

TEST_F(Pacer, DelayFollowsTheWallWithFramesButNoBusyWaiting) {
    auto start = frontend.wall;
    emu::Nanos t0 = machine.now();
    int waits = frontend.waits, presents = frontend.presents;
    machine.delay(1000 * kMillisecond);
    EXPECT_EQ(machine.now(), t0 + 1000 * kMillisecond);
    EXPECT_NEAR(static_cast<double>(wallSince(start).count()), 1e9, 1e6);
    // One frame a refresh at most: 70 in a second.
    EXPECT_GE(frontend.presents - presents, 65);
    EXPECT_LE(frontend.presents - presents, 71);
    // It slept between frames rather than spinning.
    EXPECT_LE(frontend.waits - waits, 2 * (frontend.presents - presents) + 2);
}

TEST_F(Pacer, MachineAheadOfTheWallWaitsForIt) {
    auto start = frontend.wall;
    machine.advanceBy(50 * kMillisecond);  // as thousands of port writes would
    machine.idle(emu::IdleKind::StatusPoll, machine.now() + 10 * emu::kMicrosecond);
    EXPECT_GE(wallSince(start), 49ms);
    EXPECT_LE(wallSince(start), 51ms);
}

TEST_F(Pacer, RetracePollingSleepsInFewLargerSteps) {
    auto start = frontend.wall;
    emu::Nanos t0 = machine.now();
    int waits = frontend.waits;
    // A status bit that changes every 16 microseconds, polled for 16 ms.
    for (int i = 0; i < 1000; ++i) machine.idle(emu::IdleKind::StatusPoll, machine.now() + 16 * emu::kMicrosecond);
    EXPECT_EQ(machine.now(), t0 + 16 * kMillisecond);
    EXPECT_GE(wallSince(start), 15ms);
    EXPECT_LE(frontend.waits - waits, 100);
}

TEST_F(Pacer, HostHeldUpRebasesInsteadOfRacing) {
    frontend.wall += 10s;  // the host was suspended
    auto start = frontend.wall;
    emu::Nanos t0 = machine.now();
    machine.delay(20 * kMillisecond);
    EXPECT_EQ(machine.now(), t0 + 20 * kMillisecond);
    // The delay still takes its time: the lost ten seconds are not rushed through.
    EXPECT_GE(wallSince(start), 19ms);
    EXPECT_LE(wallSince(start), 21ms);
}

TEST_F(Pacer, KeyWaitEndsWithInputAndDelayDoesNot) {
    // A key wait with no end returns when a key comes, machine time at the moment it came.
    frontend.keyAt = frontend.wall + 5ms;
    emu::Nanos t0 = machine.now();
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_TRUE(machine.keyboard().hasQueuedInput());
    EXPECT_GE(machine.now(), t0 + 5 * kMillisecond);
    EXPECT_LE(machine.now(), t0 + 6 * kMillisecond);

    // The program takes the key.
    machine.advanceBy(20 * kMillisecond);
    machine.serviceInterrupts();
    EXPECT_TRUE(machine.keyboard().biosRead().has_value());
    ASSERT_FALSE(machine.keyboard().hasQueuedInput());

    // Without input it returns after showing a frame, so blink and cursor go on.
    int presents = frontend.presents;
    auto start = frontend.wall;
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_EQ(frontend.presents, presents + 1);
    EXPECT_LE(wallSince(start), std::chrono::nanoseconds(emu::kFrameNanos + kMillisecond));

    // A delay runs to its end even when a key arrives in between.
    frontend.keyAt = frontend.wall + 10ms;
    t0 = machine.now();
    machine.delay(50 * kMillisecond);
    EXPECT_EQ(machine.now(), t0 + 50 * kMillisecond);
    EXPECT_FALSE(frontend.keyAt.has_value());
}

TEST_F(Pacer, SlowFramesBecomeFewer) {
    // Showing a frame takes three refreshes: frames thin out, and the program still gets time.
    frontend.presentCost = std::chrono::nanoseconds(3 * emu::kFrameNanos);
    int presents = frontend.presents;
    emu::Nanos t0 = machine.now();
    machine.delay(1000 * kMillisecond);
    EXPECT_EQ(machine.now(), t0 + 1000 * kMillisecond);
    EXPECT_LE(frontend.presents - presents, 12);
    EXPECT_GE(frontend.presents - presents, 5);
}

// The pacer hands the chip's sound on with every frame, up to machine time.
TEST_F(Pacer, ChipSoundGoesToTheSinkWithEveryFrame) {
    struct Sink : audio::SoundSink {
        void push(std::span<const std::int16_t> samples) override {
            ++pushes;
            pushed += samples.size();
        }
        double queuedSeconds() const override { return 0.03; }  // the device keeps pace
        int pushes = 0;
        std::size_t pushed = 0;
    } sink;
    pacer.setSound(&sink);
    machine.fm().writeAddress(machine.now(), 0xB0);  // any write: the chip is in use
    machine.fm().writeData(machine.now(), 0x32);
    int presents = frontend.presents;
    machine.delay(500 * kMillisecond);
    EXPECT_EQ(sink.pushes, frontend.presents - presents);
    EXPECT_TRUE(machine.fm().samples().empty());
    // All of it, save what the last frame has not handed on yet.
    EXPECT_NEAR(static_cast<double>(sink.pushed), static_cast<double>(machine.fm().samplesRendered()),
                emu::FmChip::kSampleRate / 70 + 1);
    EXPECT_GT(sink.pushed, static_cast<std::size_t>(0.45 * emu::FmChip::kSampleRate));
}

// A program that waits for the retrace and then moves on a step, as the marquee does: every
// frame shows exactly one step more than the last, one wait a frame, however long showing a
// frame takes (here it varies from a tenth of a millisecond to six) and wherever in the frame
// grid the machine's retrace falls.
TEST(PacerRetrace, EveryFrameShowsOneStepWithOneWaitAFrame) {
    struct StepFrontend : FakeFrontend {
        const int* step = nullptr;
        std::vector<int> shown;
        int costIndex = 0;
        void present(emu::Machine& m) override {
            static constexpr std::chrono::microseconds kCosts[] = {100us, 2000us, 4000us, 6000us, 1000us, 3000us, 5000us};
            presentCost = kCosts[costIndex++ % std::size(kCosts)];
            FakeFrontend::present(m);
            shown.push_back(*step);
        }
    };
    for (emu::Nanos phase = 0; phase < emu::kFrameNanos; phase += 2 * kMillisecond) {
        StepFrontend frontend;
        int step = 0;
        frontend.step = &step;
        host::RealtimePacer pacer{frontend, [&] { return frontend.wall; }};
        emu::Machine machine;
        machine.advanceBy(phase);  // where the pacer's grid starts in the card's frame
        machine.setPacer(&pacer);
        machine.delay(kMillisecond);
        const int waits = frontend.waits;
        const std::size_t shownBefore = frontend.shown.size();
        for (int frame = 0; frame < 140; ++frame) {
            while (machine.in(0x3DA) & 0x08) machine.idle(emu::IdleKind::StatusPoll, emu::Vga::nextStatusChange(machine.now()));
            while (!(machine.in(0x3DA) & 0x08)) machine.idle(emu::IdleKind::StatusPoll, emu::Vga::nextStatusChange(machine.now()));
            ++step;
        }
        const std::vector<int> shown(frontend.shown.begin() + static_cast<std::ptrdiff_t>(shownBefore) + 2, frontend.shown.end());
        ASSERT_GT(shown.size(), 120u) << "phase " << phase;
        for (std::size_t i = 1; i < shown.size(); ++i)
            ASSERT_EQ(shown[i], shown[i - 1] + 1) << "frame " << i << ", phase " << phase;
        EXPECT_LE(frontend.waits - waits, static_cast<int>(frontend.shown.size() - shownBefore) + 4) << "phase " << phase;
    }
}

}  // namespace

namespace {

// A frontend that shows only changes and knows when the screen next changes by itself.
class StillScreenFrontend : public FakeFrontend {
public:
    emu::Nanos blinkPeriod = 0;  // 0: nothing blinks
    std::vector<emu::Nanos> shownAt;
    emu::Nanos nextScreenChange(const emu::Machine& m) override {
        return blinkPeriod ? (m.now() / blinkPeriod + 1) * blinkPeriod : emu::kForever;
    }
    void present(emu::Machine& m) override {
        FakeFrontend::present(m);
        shownAt.push_back(m.now());
    }
};

TEST(PacerStillScreen, AKeyWaitSleepsUntilTheNextChangeOrInput) {
    StillScreenFrontend frontend;
    host::RealtimePacer pacer{frontend, [&] { return frontend.wall; }};
    emu::Machine machine;
    machine.setPacer(&pacer);
    machine.delay(kMillisecond);

    // Nothing due: a sleep a second instead of a wake-up every refresh, and the key that
    // ends the wait is taken when it comes.
    int waits = frontend.waits, presents = frontend.presents;
    frontend.keyAt = frontend.wall + 3s;
    emu::Nanos t0 = machine.now();
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_TRUE(machine.keyboard().hasQueuedInput());
    EXPECT_LE(frontend.waits - waits, 8);
    EXPECT_LE(frontend.presents - presents, 6);
    EXPECT_GE(machine.now(), t0 + 3 * emu::kSecond);
    EXPECT_LE(machine.now(), t0 + 3 * emu::kSecond + kMillisecond);
    machine.advanceBy(20 * kMillisecond);  // the key's release reaches the controller too
    machine.serviceInterrupts();
    ASSERT_TRUE(machine.keyboard().biosRead().has_value());
    ASSERT_FALSE(machine.keyboard().hasQueuedInput());

    // A blink every 200 ms: each is shown within a frame of its moment, with sleeps between.
    frontend.blinkPeriod = 200 * kMillisecond;
    frontend.keyAt = frontend.wall + 1s;
    frontend.shownAt.clear();
    waits = frontend.waits;
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_LE(frontend.waits - waits, 12);
    ASSERT_GE(frontend.shownAt.size(), 5u);
    for (std::size_t i = 1; i < frontend.shownAt.size(); ++i)
        EXPECT_LT(frontend.shownAt[i] % frontend.blinkPeriod, emu::kFrameNanos) << "frame " << i << " is late";
    machine.advanceBy(20 * kMillisecond);  // the key's release reaches the controller too
    machine.serviceInterrupts();
    ASSERT_TRUE(machine.keyboard().biosRead().has_value());
    ASSERT_FALSE(machine.keyboard().hasQueuedInput());
    frontend.blinkPeriod = 0;

    // A chip that sounds is fed every frame: no long sleeps then.
    machine.fm().writeAddress(machine.now(), 0x20);
    machine.fm().writeData(machine.now(), 0x01);
    presents = frontend.presents;
    auto start = frontend.wall;
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_EQ(frontend.presents, presents + 1);
    EXPECT_LE(frontend.wall - start, std::chrono::nanoseconds(emu::kFrameNanos + kMillisecond));
}

}  // namespace
