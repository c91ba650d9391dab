// Whole runs in a window on SDL's dummy video driver: programs end, read keys from the window
// and are stopped when it closes; without a display the host steps aside.
#include "host/window/window_host.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "files/exit_status.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "platform/video.h"
#include "tests/support/sdl_keys.h"

namespace {

using test_support::pushKey;

// The programs run on the host's machine, with the window open: they can post the window's
// events themselves, just as a person at the window would cause them.
// The last screen stays after the program until a key: the key that will close the window.
void keyToClose() { pushKey(SDL_SCANCODE_SPACE); }

void greetAndStop() {
    platform::dosWriteStdout("greetings from the window\r\n");
    keyToClose();
    platform::dosExit(3);
}

void echoOneKey() {
    pushKey(SDL_SCANCODE_Q);
    std::uint8_t key = platform::readKey();
    platform::dosWriteStdout(std::string("read ") + static_cast<char>(key));
    keyToClose();
}

void ctrlCTwice() {
    platform::consoleStartup();
    platform::setBreakCheck(false);  // as the programs do: Ctrl-C is a key to them
    pushKey(SDL_SCANCODE_C, KMOD_LCTRL);
    std::uint8_t first = platform::readKey();
    platform::dosWriteStdout("got " + std::to_string(first) + "\r\n");
    pushKey(SDL_SCANCODE_C, KMOD_LCTRL);
    platform::readKey();
    platform::dosWriteStdout("after the second\r\n");
}

void endAndCloseTheWindow() {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    platform::dosExit(3);
}

void waitForAKeyThatNeverComes() {
    platform::dosWriteStdout("waiting\r\n");
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    platform::readKey();
    platform::dosWriteStdout("after the key\r\n");
}

// Says whether SDL's audio had started when the program began (before the window showed a
// frame) and after a few frames.
void audioBeforeAndAfterTheFirstFrame() {
    const bool before = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    for (int i = 0; i < 3; ++i) platform::waitRetrace();
    const bool after = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    platform::dosWriteStdout(std::string("audio ") + (before ? "before" : "not before") + ", " + (after ? "after" : "not after"));
    keyToClose();
}

struct WindowRun {
    std::optional<int> status;
    std::string out, err;
};

// With `audioDriver`, the run has sound through that SDL audio driver.
WindowRun runDummy(host::ProgramEntry entry, const char* audioDriver = nullptr) {
    host::WindowOptions options;
    options.videoDriver = "dummy";
    options.requireDisplay = false;
    options.sound = audioDriver != nullptr;
    if (audioDriver) SDL_SetHint(SDL_HINT_AUDIODRIVER, audioDriver);
    options.hidden = true;
    emu::MachineConfig config;
    config.programName = "TEST";
    WindowRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = host::runInWindow(host::ProgramInfo{"TEST", entry}, config, options);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(WindowHost, SoundDeviceOpensOnceTheFirstFrameIsShown) {
    WindowRun r = runDummy(audioBeforeAndAfterTheFirstFrame, "dummy");
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 0);
    EXPECT_EQ(r.out, "audio not before, after");
    EXPECT_EQ(r.err, "") << "the dummy device did not open";
}

// ALSA without a sound card prints its search on stderr, line after line; the person sees
// the one line that says the sound is off, and why.
TEST(WindowHost, NoSoundDeviceIsOneLine) {
    WindowRun r = runDummy(audioBeforeAndAfterTheFirstFrame, "alsa");
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 0);
    if (r.out == "audio not before, after") GTEST_SKIP() << "this machine has a sound card";
    EXPECT_EQ(r.err.rfind("test: sound is off (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A run in the window, ended by its program or stopped: what comes back of it.
struct EndCase {
    const char* name;
    host::ProgramEntry entry;
    int status;
    const char* out;
    const char* err;
};

class WindowEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(WindowEnds, StatusOutputAndMessageComeBack) {
    const EndCase& c = GetParam();
    WindowRun r = runDummy(c.entry);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    WindowHost, WindowEnds,
    ::testing::Values(
        EndCase{"TheProgramEnds", greetAndStop, 3, "greetings from the window\r\n", ""},
        EndCase{"KeysPressedInTheWindowReachTheProgram", echoOneKey, 0, "read q", ""},
        // What the program wrote before is still handed on; the rest never ran.
        EndCase{"ClosingTheWindowStopsTheProgram", waitForAKeyThatNeverComes, exit_status::kStopped, "waiting\r\n",
                "test: stopped: the window was closed\n"},
        // The first Ctrl-C reached the program.
        EndCase{"CtrlCTwiceStopsTheProgram", ctrlCTwice, 130, "got 3\r\n", "test: stopped: Ctrl-C was pressed twice\n"},
        EndCase{"ClosingTheWindowAfterTheEndKeepsTheProgramsStatus", endAndCloseTheWindow, 3, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowHost, TitleNamesTheProgramAndItsFolder) {
    const char* home = std::getenv("HOME");
    std::string keep = home ? home : "";
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(host::windowTitle("READER", "/home/ann/issues/five/"), "READER \u2014 ~/issues/five");
    EXPECT_EQ(host::windowTitle("READER", "/srv/issue6"), "READER \u2014 /srv/issue6");
    EXPECT_EQ(host::windowTitle("ADVERT", "/tmp/a\x1b]0;x\xff"), "ADVERT \u2014 /tmp/a\uFFFD]0;x\uFFFD");
    if (home) setenv("HOME", keep.c_str(), 1);
    else unsetenv("HOME");
}

// Restores an environment variable when the test ends.
class ScopedUnset {
public:
    explicit ScopedUnset(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
        unsetenv(name);
    }
    ~ScopedUnset() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(WindowHost, StepsAsideWhenNoWindowCanBeOpened) {
    emu::MachineConfig config;
    {
        ScopedUnset display("DISPLAY"), wayland("WAYLAND_DISPLAY");
        EXPECT_FALSE(host::runInWindow(host::ProgramInfo{"TEST", greetAndStop}, config).has_value());
    }
    host::WindowOptions options;
    options.videoDriver = "no-such-driver";
    options.requireDisplay = false;
    options.sound = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(host::runInWindow(host::ProgramInfo{"TEST", greetAndStop}, config, options).has_value());
    // The program did not run, so nothing of it may show.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
