#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::ProgramRun;

class Edges : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::freshTestDir("edges_tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `args` in `dir_` with the limits; its errors are kept, its output dropped.
    ProgramRun run(const std::vector<std::string>& args, test_support::ProgramSetup setup = {}) {
        setup.dropOutput = true;
        return test_support::runProgram(dir_, args, setup);
    }
    // Every name left in `folder`.
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> n;
        for (const auto& e : fs::recursive_directory_iterator(folder)) n.push_back(e.path().lexically_relative(folder).string());
        std::sort(n.begin(), n.end());
        return n;
    }
    void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    fs::path dir_;
};

// A usable input, so that in cases built on it the option or the output is what fails.
const std::string kDemo = std::string(EMAG_SOURCE_DIR) + "/tools/oplrender/demo.log";

TEST_F(Edges, HugeWrongAndNonsenseInputsGiveOneLineAndTheDocumentedStatus) {
    fs::create_directories(dir_ / "folder");
    write(dir_ / "escape.log", "0 B0 \x1B]0;owned\x07\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{READER_PATH, "--headless", "--script", "/dev/zero"}, 64, "/dev/zero: cannot read the script (a device, not a file)"},
        {{READER_PATH, "--headless", "--script", "folder"}, 64, "folder: cannot read the script (a folder, not a file)"},
        {{READER_PATH, "--headless", "--out", "/dev/null"}, 64, "/dev/null: cannot make the folder (a device, not a folder)"},
        {{READER_PATH, "--headless", "--out", "escape.log"}, 64, "escape.log: cannot make the folder (a file, not a folder)"},
        {{READER_PATH, "--bo\x1B[2Jgus"}, 64, "reader: unknown option \"--bo\\x1B[2Jgus\" (see --help)"},
        {{OPLRENDER_PATH, "/dev/zero"}, 1, "oplrender: cannot read /dev/zero (a device, not a file)"},
        {{OPLRENDER_PATH, "folder", "x.wav"}, 1, "oplrender: cannot read folder (a folder, not a file)"},
        {{OPLRENDER_PATH, kDemo, "x.wav", "--tail", "nan"}, 2, "oplrender: --tail must be 0 to 3600 seconds"},
        {{OPLRENDER_PATH, kDemo, "x.wav", "--tail", "-inf"}, 2, "oplrender: --tail must be 0 to 3600 seconds"},
        {{OPLRENDER_PATH, kDemo, "x.wav", "--rate", "nan"}, 2, "oplrender: --rate must be 1000 to 384000"},
        {{OPLRENDER_PATH, kDemo, "x.wav", "--rate", "1e999"}, 2, "oplrender: --rate must be 1000 to 384000"},
        {{OPLRENDER_PATH, kDemo, "folder"}, 1, "oplrender: cannot write folder: a folder, not a file"},
        {{OPLRENDER_PATH, "escape.log", "x.wav"}, 1, "oplrender: escape.log: line 1: bad value '\\x1B]0;owned\\x07' (hex 00-FF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.says + "\n");
        EXPECT_FALSE(fs::exists(dir_ / "x.wav"));
    }
}

TEST_F(Edges, OnAFullDiskNothingIsLeftUnderAFinalNameAndTheFirstFailureIsNamed) {
    const test_support::ProgramSetup fullDisk{.fileSize = 5000};
    ProgramRun r = run({OPLRENDER_PATH, kDemo, "demo.wav"}, fullDisk);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "oplrender: cannot write demo.wav: File too large\n");

    // The run's sound fails first, then its end's register log: the message names the sound
    // (not the end of the script, nor the later failure), and no temporary is left.
    write(dir_ / "wait.script", "wait 2000\n");
    r = run({ADVERT_PATH, "--headless", "--script", "wait.script", "--out", "shots", "--wav", "run.wav"}, fullDisk);
    EXPECT_EQ(r.status, 124);  // the program's own status stands
    EXPECT_EQ(r.err, "advert: cannot write the sound: cannot write run.wav: File too large\n");
    EXPECT_EQ(names(dir_),
              (std::vector<std::string>{"shots", "shots/end.fm", "shots/end.png", "shots/end.screen", "wait.script"}));

    // libpng's own lines stay out of the message.
    fs::remove_all(dir_ / "shots");
    // (In the sample issue, so that no hint about a missing issue follows.)
    r = run({READER_PATH, "--headless", "--issue", EMAG_BINARY_DIR "/issue", "--out", "shots"}, {.fileSize = 100});
    EXPECT_EQ(r.err, "reader: cannot write shots/end.png: File too large\n");
    EXPECT_TRUE(names(dir_ / "shots").empty());
}

// Whether process `pid` has a handler of its own for `signal`.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

TEST_F(Edges, AStoppingSignalEndsAHeadlessRunAsItWouldHave) {
    // The run waits for its script on a pipe, with the handler that removes temporaries in place.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[0], 0);
        ::close(pipeFds[1]);
        ::execl(READER_PATH, READER_PATH, "--headless", "--script", "-", "--out", dir_.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // The run reads its script only once the handler is in place: the pipe filled, room in it
    // again says the run has begun to read.
    ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    const std::string comments(4096, '#');
    while (::write(pipeFds[1], comments.data(), comments.size()) > 0) {
    }
    pollfd room{pipeFds[1], POLLOUT, 0};
    EXPECT_EQ(::poll(&room, 1, 10000), 1);
    EXPECT_TRUE(catches(pid, SIGTERM));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(names(dir_).empty());
}

TEST_F(Edges, RunningOutOfMemoryGivesOneLineAndStatus71) {
#ifdef EMAG_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
    const test_support::ProgramSetup small{.addressSpace = 64u << 20};
    // Each checkpoint keeps its screen, palette and glyphs (about 5 KB; a picture goes once written).
    std::string snaps;
    for (int i = 0; i < 30000; ++i) snaps += "snap now s" + std::to_string(i) + "\n";
    write(dir_ / "snaps.script", snaps);
    ProgramRun r = run({ADVERT_PATH, "--headless", "--script", "snaps.script"}, small);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.err, "advert: out of memory\n");
    r = run({OPLRENDER_PATH, kDemo, "long.wav", "--tail", "1000"}, small);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.err, "oplrender: out of memory\n");
    EXPECT_FALSE(fs::exists(dir_ / "long.wav"));
#endif
}

}  // namespace
