// Both run paths hold the program's folder open before it starts, as the folder stands: a
// program reads one set of files whole, whatever a builder swaps in meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <functional>
#include <string>

#include "files/folder_swap.h"
#include "host/headless.h"
#include "platform/dos_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::function<void()> g_between;  // runs while the program is between its two files

// Prints the first bytes of a.dat, lets the test change the folder, then prints b.dat's.
void twoFiles() {
    for (const char* name : {"a.dat", "b.dat"}) {
        int error = 0;
        int handle = platform::dosOpen(name, 0, error);
        char bytes[8] = {};
        if (handle >= 0) platform::dosRead(handle, bytes, 3, error);
        if (handle >= 0) platform::dosClose(handle, error);
        platform::dosWriteStdout(handle >= 0 ? std::string(bytes) + " " : "none ");
        if (g_between) g_between();
    }
}

class HeldFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::freshTestDir("held_files"); }
    void TearDown() override {
        g_between = nullptr;
        files::setSwapStepHook(nullptr);
        fs::remove_all(dir_);
    }
    void swap(const std::string& a, const std::string& b) {
        std::vector<std::uint8_t> aBytes(a.begin(), a.end()), bBytes(b.begin(), b.end());
        std::string error;
        auto lock = files::FolderLock::take(dir_, true, error);
        ASSERT_TRUE(files::swapIn(dir_, {{"a.dat", &aBytes}, {"b.dat", &bBytes}}, error)) << error;
    }
    std::string run() {
        emu::MachineConfig config;
        config.workingDirectory = dir_;
        return host::runHeadless({"TWO", &twoFiles}, config, {}, {}).standardOutput;
    }
    fs::path dir_;
};

TEST_F(HeldFiles, ASwapWhileTheProgramRunsLeavesItWithTheSetItStartedWith) {
    swap("old", "old");
    g_between = [&] {
        g_between = nullptr;
        swap("new", "new");
    };
    EXPECT_EQ(run(), "old old ");
    EXPECT_EQ(run(), "new new ");
}

// The program's part (a.dat here) is loaded from the same held set as the files it reads.
TEST_F(HeldFiles, AProgramStartedAfterAnInterruptedSwapReadsTheSetItWasGoingTo) {
    swap("old", "old");
    int status = test_support::inChild([&] {
        files::setSwapStepHook([](int step) {
            if (step == 3) ::raise(SIGKILL);  // the journal is there, no file in place yet
        });
        swap("new", "new");
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(dir_ / files::kSwapJournal));
    std::array<std::uint8_t, 8> room{};
    const host::ProgramPart part{"a.dat", room, 3, "", "missing"};
    host::loadProgramPart({"TWO", &twoFiles, nullptr, {}, nullptr, &part}, dir_);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(room.data())), "new");
    EXPECT_EQ(run(), "new new ");
}

}  // namespace
