// The run path all hosts share: every way a run ends gives one exit status and one message,
// and the program's output is printed after the host has let go of what it held.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "host/runner.h"
#include "platform/console.h"
#include "platform/dos_services.h"

namespace {

using host::RunStop;

// The program's body for the run at hand (a ProgramEntry is a plain function).
std::function<void()> g_body;
void runBody() { g_body(); }

// Machine time jumps ahead; a host part may end the run from here, as the window and the
// terminal do from their input waits.
class StepPacer : public emu::Pacer {
public:
    std::function<void()> onIdle;
    void idle(emu::Machine& machine, emu::IdleKind, emu::Nanos deadline) override {
        if (onIdle) onIdle();
        if (deadline != emu::kForever) machine.advanceTo(deadline);
    }
};

struct Ended {
    int status;
    std::string out, err;
};

Ended run(std::function<void()> body, StepPacer& pacer, const host::RunEnd& end = {}) {
    g_body = std::move(body);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = host::runOnHost({"TEST", &runBody}, {}, pacer, end);
    Ended r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

TEST(RunPath, EveryWayARunEndsGivesOneStatusAndMessage) {
    struct Case {
        const char* what;
        std::function<void()> body;
        std::function<void()> onIdle;  // a host part stopping the run while the program waits
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"the program returns", [] {}, {}, 0, ""},
        {"DOS terminate with a code", [] { platform::dosExit(3); }, {}, 3, ""},
        {"the host stops it with a message", [] { platform::delayMs(10); },
         [] { throw RunStop(124, "script used up while the program waits for a key"); }, 124,
         "test: script used up while the program waits for a key\n"},
        {"a signal stops it without a word", [] { platform::delayMs(10); }, [] { throw RunStop(130 + 13, ""); },
         143, ""},
        {"the window gives out", [] { platform::delayMs(10); },
         [] { throw RunStop(1, "stopped: the window was closed"); }, 1, "test: stopped: the window was closed\n"},
        {"a failure of the host", [] { platform::delayMs(10); }, [] { throw std::runtime_error("disk on fire"); }, 1,
         "test: disk on fire\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepPacer pacer;
        pacer.onIdle = c.onIdle;
        Ended r = run(
            [&] {
                platform::dosWriteStdout("before\r\n");
                c.body();
            },
            pacer);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // What the program wrote before it was stopped is still handed on.
        EXPECT_EQ(r.out, "before\r\n");
    }
}

TEST(RunPath, HostLetsGoBeforeTheOutputIsShownAndThePacerIsDetached) {
    StepPacer pacer;
    std::string order;
    const emu::Machine* seen = nullptr;
    host::RunEnd end;
    end.release = [&] { order += "release "; };
    end.printOutput = [&](const emu::Machine& machine) {
        order += "print";
        seen = &machine;
        EXPECT_EQ(machine.dos().standardOutput(), "done");
    };
    Ended r = run([] { platform::dosWriteStdout("done"); }, pacer, end);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // the host's own printer took over
    EXPECT_EQ(order, "release print");
    ASSERT_NE(seen, nullptr);
}

}  // namespace

namespace {

// The program's hint follows a status 2 only when DOS was asked for a file it could not find.
TEST(RunPath, MissingFileHintFollowsAFileNotFound) {
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* err;
    };
    const Case cases[] = {
        {"a file not found", [] { int e = 0; platform::dosOpen("absent.dat", 0, e); platform::dosExit(e); },
         "test: no data here\n"},
        {"status 2 for another reason", [] { platform::dosExit(2); }, ""},
        {"a file not found, then another status", [] { int e = 0; platform::dosOpen("absent.dat", 0, e); platform::dosExit(3); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_body = c.body;
        StepPacer pacer;
        testing::internal::CaptureStderr();
        host::runOnHost({"TEST", &runBody, "no data here"}, {}, pacer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

}  // namespace
