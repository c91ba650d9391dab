// The virtual-time pacer with a frontend of the test's own: waits jump ahead with a frame
// each refresh, and only a key wait with nothing queued waits for input, machine time standing
// still meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/interactive/virtual_pacer.h"
#include "machine/machine.h"

namespace {

using emu::kMillisecond;

class CountingFrontend : public host::Frontend {
public:
    int keyAfterWaits = -1;  // the key comes at this input wait that may block
    std::vector<std::int64_t> timeouts;
    std::vector<char> events;  // 'p' present, 'k' key wait, 'w' a wait that may block
    emu::Nanos keyWaitAt = 0;

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        timeouts.push_back(timeout.count());
        if (timeout.count() == 0) return false;
        events.push_back('w');
        if (--keyAfterWaits != 0) return false;
        machine.keyboard().press(machine.now(), *emu::keyStrokeByName("a"));
        return true;
    }
    void present(emu::Machine&) override { events.push_back('p'); }
    void keyWait(emu::Machine& machine) override {
        events.push_back('k');
        keyWaitAt = machine.now();
    }
    int count(char e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
};

TEST(VirtualPacer, ADelayJumpsAheadWithAFrameEachRefreshAndNoWait) {
    CountingFrontend frontend;
    host::VirtualPacer pacer(frontend);
    emu::Machine machine;
    machine.setPacer(&pacer);
    machine.delay(1000 * kMillisecond);
    EXPECT_EQ(machine.now(), 1000 * kMillisecond);
    EXPECT_NEAR(frontend.count('p'), 1000 * kMillisecond / emu::kFrameNanos, 1);
    EXPECT_EQ(frontend.count('w'), 0);  // every look for input was one that does not wait
    EXPECT_EQ(frontend.count('k'), 0);
}

TEST(VirtualPacer, AKeyWaitShowsTheScreenThenWaitsForInputWithTimeStandingStill) {
    CountingFrontend frontend;
    frontend.keyAfterWaits = 3;
    host::VirtualPacer pacer(frontend);
    emu::Machine machine;
    machine.setPacer(&pacer);
    machine.delay(100 * kMillisecond);
    frontend.events.clear();
    machine.idle(emu::IdleKind::KeyWait, emu::kForever);
    EXPECT_EQ(frontend.keyWaitAt, 100 * kMillisecond);
    // Shown and announced before each wait, until the key came at the third.
    EXPECT_EQ(std::string(frontend.events.begin(), frontend.events.end()), "pkwpkwpkw");
    EXPECT_EQ(frontend.timeouts.back(), std::chrono::nanoseconds(host::VirtualPacer::kInputWait).count());
    EXPECT_EQ(machine.now(), 100 * kMillisecond);
    EXPECT_TRUE(machine.keyboard().nextByteTime(machine.now()) != emu::kForever);
}

}  // namespace
