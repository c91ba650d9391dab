// Playing in a terminal, through a pseudo-terminal: the live view follows the song, Right
// steps the order, Space pauses, q stops, and the terminal is left as it was found. The sound
// goes to SDL's dummy device, which takes it at the real rate.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "tests/modplay/modplay_fixture.h"
#include "tests/support/child_io.h"

namespace {

using modplay_test::Modplay;

class LivePlay : public Modplay {
protected:
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        Modplay::TearDown();
    }

    void start(const std::string& file) {
        winsize ws{25, 80, 0, 0};
        int slave = -1;
        ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, &ws), 0);
        tcgetattr(slave, &before_);
        const std::string program = std::string(EMAG_BINARY_DIR) + "/bin/modplay";
        child_ = fork();
        if (child_ == 0) {
            test_support::takeTerminal(slave, master_);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(program.c_str(), "modplay", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        slave_ = slave;
    }

    // Reads until `text` has appeared after what was seen before; false after 5 seconds.
    bool waitFor(const std::string& text) {
        const std::size_t from = output_.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (output_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || test_support::readSome(master_, output_, static_cast<int>(left.count())) < 0) return false;
        }
        return true;
    }
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Waits (up to 5 seconds) for the program to end, reading what it still writes.
    int finish() {
        int status = -1;
        const int exited = test_support::exitOf(child_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            test_support::readSome(master_, output_, static_cast<int>(left.count()), exited);
        }
        if (exited >= 0) close(exited);
        test_support::readWhatIsThere(master_, output_);  // what was written just before the end
        return status;
    }

    int master_ = -1, slave_ = -1;
    pid_t child_ = -1;
    termios before_{};
    std::string output_;
};

TEST_F(LivePlay, ViewFollowsTheSongAndKeysSteerIt) {
    // Four patterns that each start a note of their own on channel 0.
    std::string file = put("song.rad", modplay_test::compile("speed 6\norder 0 1 2 3\n"
                                                              "pattern 0\n00 | C-4 01 ...\npattern 1\n00 | D-4 02 ...\n"
                                                              "pattern 2\n00 | E-4 01 ...\npattern 3\n00 | F-4 02 ...\n"));
    start(file);
    ASSERT_TRUE(waitFor(" order   0/4    pattern  0  line  ")) << output_;
    ASSERT_TRUE(waitFor("  0  C-4   01   ...")) << output_;
    type("\x1b[C");  // Right: on to order position 1, whose first line plays at once
    ASSERT_TRUE(waitFor(" order   1/4    pattern  1  line  ")) << output_;
    ASSERT_TRUE(waitFor("  0  D-4   02   ...")) << output_;
    type(" ");
    ASSERT_TRUE(waitFor("[paused]")) << output_;
    type("\x1b[D\x1b[D");  // Left twice from 1: back to 0, then round to the last entry
    ASSERT_TRUE(waitFor(" order   3/4    pattern  3  line  0")) << output_;
    type("q");
    int status = finish();
    ASSERT_TRUE(WIFEXITED(status)) << output_;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    termios after{};
    tcgetattr(slave_, &after);
    close(slave_);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before_.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_NE(output_.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);
}

// Without a terminal the song plays for as long as asked, with one line to say so.
TEST_F(Modplay, WithoutATerminalPlaysWithOneProgressLine) {
    std::string file = put("song.rad", modplay_test::compile("speed 6\norder 0\npattern 0\n00 | C-4 01 ...\n"));
    const std::string command = "SDL_AUDIODRIVER=dummy " + std::string(EMAG_BINARY_DIR) + "/bin/modplay '" + file +
                                "' --seconds 0.3 </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_EQ(text, "modplay: playing " + file + " \"RAD             \", 0.3 seconds\n");
}

}  // namespace
