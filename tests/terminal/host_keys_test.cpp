// The host's own keys, as every interactive host gets them: through Frontend::press and the
// realtime pacer, on a clock of the test's own (so fast-forward is measured in no wall time).
#include "host/interactive/host_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/interactive/realtime_pacer.h"
#include "machine/machine.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

emu::KeyStroke key(const char* name) { return *emu::keyStrokeByName(name); }
emu::KeyStroke hostKey(emu::KeyCode code, bool shift = false, bool ctrl = false) {
    emu::KeyStroke k{code};
    k.shift = shift;
    k.ctrl = ctrl;
    return k;
}

// Types the strokes it is given at the next input wait; the wait moves the test's clock on.
class TypingFrontend : public host::Frontend {
public:
    std::chrono::nanoseconds wall{1'000'000'000'000};
    std::vector<emu::KeyStroke> toType;

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        bool delivered = false;
        for (const auto& k : toType) delivered = press(machine, k) || delivered;
        toType.clear();
        wall += timeout;
        return delivered;
    }
    void present(emu::Machine&) override {}
};

struct CountingSink : audio::SoundSink {
    void push(std::span<const std::int16_t> samples) override { pushed += samples.size(); }
    double queuedSeconds() const override { return 0.03; }
    std::size_t pushed = 0;
};

class HostKeysRun : public testing::Test {
protected:
    TypingFrontend frontend;
    host::HostKeys keys{"test", {}, [this] { return frontend.wall; }};
    host::RealtimePacer pacer{frontend, [this] { return frontend.wall; }};
    emu::Machine machine;
    CountingSink sink;

    void SetUp() override {
        pacer.setHostKeys(&keys);
        pacer.setSound(&sink);
        machine.setPacer(&pacer);
        machine.fm().writeAddress(machine.now(), 0xB0);  // the chip is in use: it makes sound
        machine.fm().writeData(machine.now(), 0x32);
        machine.delay(emu::kMillisecond);
    }
    // Wall time a delay of `ms` machine milliseconds takes.
    std::chrono::nanoseconds wallFor(int ms) {
        auto start = frontend.wall;
        machine.delay(static_cast<emu::Nanos>(ms) * emu::kMillisecond);
        return frontend.wall - start;
    }
    void type(emu::KeyStroke k) {
        frontend.toType.push_back(k);
        machine.delay(emu::kMillisecond);
    }
};

TEST_F(HostKeysRun, FastForwardRunsMachineTimeEightTimesFasterWithoutSound) {
    EXPECT_NEAR(wallFor(400) / 1ms, 400, 2);
    type(hostKey(host::kHostKeyF11));
    ASSERT_TRUE(keys.fastForward());
    std::size_t before = sink.pushed;
    EXPECT_NEAR(wallFor(800) / 1ms, 100, 2);
    EXPECT_EQ(sink.pushed, before) << "sound went out while fast-forwarding";
    type(hostKey(host::kHostKeyF11));
    EXPECT_NEAR(wallFor(400) / 1ms, 400, 2);
    EXPECT_GT(sink.pushed, before) << "the sound did not come back";
    EXPECT_FALSE(machine.keyboard().hasQueuedInput());
}

TEST_F(HostKeysRun, ShiftF11MutesAndUnmutes) {
    type(hostKey(host::kHostKeyF11, true));
    std::size_t before = sink.pushed;
    EXPECT_NEAR(wallFor(300) / 1ms, 300, 2);
    EXPECT_EQ(sink.pushed, before);
    type(hostKey(host::kHostKeyF11, true));
    wallFor(300);
    EXPECT_GT(sink.pushed, before);
}

TEST_F(HostKeysRun, HostKeysNeverReachTheProgram) {
    for (auto k : {hostKey(host::kHostKeyF11, false, true), hostKey(host::kHostKeyF12, true),
                   hostKey(host::kHostKeyF12, false, true)}) {
        type(k);
        EXPECT_FALSE(machine.keyboard().hasQueuedInput());
    }
    EXPECT_FALSE(keys.fastForward());
    EXPECT_FALSE(keys.muted());
    type(key("F10"));
    EXPECT_TRUE(machine.keyboard().hasQueuedInput());
}

TEST_F(HostKeysRun, CtrlCTwiceWithinASecondStops) {
    // The first reaches the program, as on DOS.
    type(key("Ctrl-C"));
    EXPECT_TRUE(machine.keyboard().hasQueuedInput());
    // A second one after more than a second is a key again.
    frontend.wall += 1500ms;
    type(key("Ctrl-C"));
    frontend.wall += 900ms;
    frontend.toType.push_back(key("Ctrl-C"));
    try {
        machine.delay(emu::kMillisecond);
        FAIL() << "the second Ctrl-C did not stop the run";
    } catch (const host::RunStop& stop) {
        EXPECT_EQ(stop.status, 130);
        EXPECT_STREQ(stop.what(), "stopped: Ctrl-C was pressed twice");
    }
}

class Captures : public testing::Test {
protected:
    static host::HostKeyOptions into(const std::filesystem::path& folder) {
        host::HostKeyOptions options;
        options.captureDir = folder;
        return options;
    }
    std::filesystem::path dir;
    void SetUp() override {
        // In the build's own tree: two builds testing at once must not share a capture folder.
        dir = test_support::freshTestDir("terminal");
        std::filesystem::remove_all(dir);  // each test makes it (or fails to) itself
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::pair<int, int> pngSize(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<unsigned char> b(24);
        in.read(reinterpret_cast<char*>(b.data()), 24);
        auto be = [&](int at) { return b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
        return {be(16), be(20)};
    }
};

TEST_F(Captures, F12WritesBothPicturesAndTheTextScreen) {
    emu::Machine machine;
    machine.textScreen()[0] = 'A';
    host::HostKeys keys("reader", into(dir));
    EXPECT_TRUE(keys.take(machine, hostKey(host::kHostKeyF12)));
    EXPECT_TRUE(keys.take(machine, hostKey(host::kHostKeyF12)));
    ASSERT_EQ(keys.report().size(), 6u);
    std::vector<std::filesystem::path> files;
    for (const auto& line : keys.report()) {
        ASSERT_EQ(line.rfind("captured ", 0), 0u) << line;
        files.emplace_back(line.substr(9));
        EXPECT_TRUE(std::filesystem::exists(files.back())) << line;
        EXPECT_EQ(files.back().parent_path(), dir);
        EXPECT_EQ(files.back().filename().string().rfind("reader-20", 0), 0u) << line;
    }
    EXPECT_EQ(pngSize(files[0]), std::make_pair(720, 400));
    EXPECT_EQ(pngSize(files[1]), std::make_pair(960, 720));
    std::ifstream screen(files[2], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(screen)), {});
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes[0], 'A');
    // A second capture in the same second does not overwrite the first.
    EXPECT_NE(files[3], files[0]);
}

TEST_F(Captures, FolderDefaultsUnderXdgDataAndFailuresAreReported) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    EXPECT_EQ(host::defaultCaptureDir(), dir / "emag" / "captures");
    if (saved) setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");

    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    emu::Machine machine;
    host::HostKeys keys("reader", into(dir / "file" / "sub"));
    keys.take(machine, hostKey(host::kHostKeyF12));
    ASSERT_EQ(keys.report().size(), 1u);
    EXPECT_EQ(keys.report()[0].rfind("capture failed: cannot make the folder", 0), 0u) << keys.report()[0];
}

// The 4:3 copy: each target pixel the average of what it covers.
TEST(ScalePicture, AveragesWhatEachPixelCovers) {
    // 4x2: a red left half, a blue right half, the bottom row white.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t r = y ? 255 : x < 2 ? 255 : 0, g = y ? 255 : 0, b = y ? 255 : x < 2 ? 0 : 255;
            rgb.insert(rgb.end(), {r, g, b});
        }
    auto px = [](const std::vector<std::uint8_t>& p, int w, int x, int y) {
        const std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 3];
        return std::vector<int>{q[0], q[1], q[2]};
    };
    std::vector<std::uint8_t> out = host::scalePicture(rgb, 4, 2, 3, 3);
    EXPECT_EQ(px(out, 3, 0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(px(out, 3, 1, 0), (std::vector<int>{128, 0, 128}));  // half red, half blue
    EXPECT_EQ(px(out, 3, 2, 0), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(px(out, 3, 0, 1), (std::vector<int>{255, 128, 128}));  // half red, half white
    EXPECT_EQ(px(out, 3, 2, 2), (std::vector<int>{255, 255, 255}));
}

}  // namespace
