// The terminal host end to end on a pseudo-terminal: a child process runs a small program in
// it while the test plays the person at the keyboard. Checks what stays in the terminal after
// the run and that the terminal's settings come back on every way out.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dos_services.h"
#include "host/terminal/terminal_host.h"
#include "platform/video.h"
#include "tests/support/child_io.h"
#include "tests/support/test_support.h"

namespace {

void putText(int column, int row, const std::string& s, std::uint8_t attr) {
    auto* cells = reinterpret_cast<std::uint8_t*>(&platform::screenBuffer());
    for (std::size_t i = 0; i < s.size(); ++i) {
        cells[(row - 1) * 160 + (column - 1 + static_cast<int>(i)) * 2] = static_cast<std::uint8_t>(s[i]);
        cells[(row - 1) * 160 + (column - 1 + static_cast<int>(i)) * 2 + 1] = attr;
    }
}

// Waits for one key and reports it on standard output, the way DOS would show it.
void reportOneKey() {
    platform::consoleStartup();
    platform::setBreakCheck(false);
    putText(1, 1, "READY", 0x0F);
    std::string s = "key";
    std::uint8_t k = platform::readKey();
    s += " " + std::to_string(k);
    if (k == 0) s += " " + std::to_string(platform::readKey());
    platform::dosWriteStdout(s + "\r\n");
}

void drawAndEnd() {
    putText(1, 3, "HELLO THERE", 0x1E);
    platform::delayMs(30);  // long enough for a frame or two to be shown
    platform::dosWriteStdout("bye\r\n");
}

void drawBoxAndEnd() {
    putText(1, 3, "\xDA\xC4\xBF caf\x82", 0x07);
    platform::delayMs(30);
    platform::dosWriteStdout("\xC9\xCD\xBB\r\n");
}

void errorOnBlackScreen() {
    putText(1, 3, "A PICTURE", 0x0F);
    std::uint8_t black[768] = {};
    platform::writeDacBlock(black);
    platform::dosWriteStdout("Runtime error 002 at 0000:0001.\r\n");
    platform::dosExit(2);
}

void waitForever() {
    putText(1, 1, "READY", 0x0F);
    for (;;) {
        while (!platform::keyPressed()) {
        }
        platform::readKey();
    }
}

// Does not look at the keyboard for a while, then counts what was queued meanwhile.
void countQueuedKeys() {
    putText(1, 1, "READY", 0x0F);
    platform::delayMs(300);
    int keys = 0;
    for (int quiet = 0; quiet < 5; ++quiet) {
        platform::delayMs(20);
        while (platform::keyPressed()) {
            platform::readKey();
            ++keys;
            quiet = 0;
        }
    }
    platform::dosWriteStdout("queued " + std::to_string(keys) + "\r\n");
}

// Takes no keys at all: the keyboard buffer fills up.
void busyForever() {
    putText(1, 1, "READY", 0x0F);
    for (;;) platform::delayMs(10);
}

void crash() {
    putText(1, 1, "READY", 0x0F);
    platform::delayMs(20);
    std::abort();
}

void throwFromProgram() {
    platform::delayMs(20);
    throw std::runtime_error("the machine broke");
}

struct PtyRun {
    std::string output;  // everything the terminal was sent, standard error included
    int status = 0;      // as waitpid gives it
    termios before{}, after{};

    std::string afterLeaving() const {
        std::size_t at = output.rfind("\x1b[?1049l");
        return at == std::string::npos ? std::string() : output.substr(at);
    }
};

// Environment variables for the child, on top of a truecolour UTF-8 xterm; null unsets one.
using Env = std::vector<std::pair<const char*, const char*>>;

// Runs `entry` through the terminal host in a child whose terminal is a fresh pty of the given
// size. `input` is typed once the program's first output has appeared (after `waitFor` has, if
// given); `signalToSend` is sent then instead when not 0.
// The terminal on the test's side answers the device attributes query as every terminal does;
// with `trueColour` it also answers the question for the colour set (DECRQSS) with 24 bits.
PtyRun runOnPty(host::ProgramEntry entry, const std::string& input = "", const std::string& waitFor = "",
             int signalToSend = 0, unsigned short columns = 80, unsigned short rows = 25, const Env& env = {},
             bool trueColour = false) {
    PtyRun run;
    int master = -1, slave = -1;
    winsize ws{rows, columns, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        ADD_FAILURE() << "openpty failed";
        return run;
    }
    tcgetattr(slave, &run.before);
    pid_t child = fork();
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the crash case leaves no core file behind
        test_support::takeTerminal(slave, master);
        Env all = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LC_ALL", "C.UTF-8"}};
        all.insert(all.end(), env.begin(), env.end());
        for (const auto& [name, value] : all) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        emu::MachineConfig config;
        int code = host::runInTerminal({"TEST", entry}, config);
        std::fflush(stdout);
        _exit(code);
    }
    bool typed = input.empty() && signalToSend == 0;
    const std::string trigger = waitFor.empty() ? "READY" : waitFor;
    bool exited = false, answered = false;
    // Bounded: a host that hangs fails the test instead of hanging it.
    const int exitFd = test_support::exitOf(child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        test_support::readSome(master, run.output, static_cast<int>(std::max<long long>(left.count(), 0)), exitFd);
        if (!answered && run.output.find("\x1b[c") != std::string::npos) {
            answered = true;
            std::string answer = trueColour ? "\x1bP1$r0;48:2::1:2:3m\x1b\\" : "";
            answer += "\x1b[?62;22c";
            if (write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) ADD_FAILURE();
        }
        if (!typed && run.output.find(trigger) != std::string::npos) {
            typed = true;
            if (signalToSend) kill(child, signalToSend);
            else if (write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
        }
        exited = waitpid(child, &run.status, WNOHANG) == child;
    }
    if (exitFd >= 0) close(exitFd);
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &run.status, 0);
        ADD_FAILURE() << "the run did not end; output so far: " << testing::PrintToString(run.output);
    }
    test_support::readWhatIsThere(master, run.output);  // what is still on its way
    tcgetattr(slave, &run.after);
    close(master);
    close(slave);
    return run;
}

void expectTerminalRestored(const PtyRun& r) {
    EXPECT_EQ(r.after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), r.before.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(r.after.c_iflag & (ICRNL | IXON), r.before.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(r.after.c_oflag & OPOST, r.before.c_oflag & OPOST);
    std::size_t enter = r.output.find("\x1b[?1049h"), leave = r.output.rfind("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    // Colours reset and the cursor shown on the way out.
    EXPECT_NE(r.output.rfind("\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l"), std::string::npos);
}

int exitCode(const PtyRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(TerminalHost, LastScreenAndOutputStayAfterANormalEnd) {
    PtyRun r = runOnPty(drawAndEnd, "", "HELLO");
    EXPECT_EQ(exitCode(r), 0);
    expectTerminalRestored(r);
    std::string after = r.afterLeaving();
    EXPECT_NE(after.find("\x1b[38;2;255;255;85;48;2;0;0;170mHELLO THERE"), std::string::npos) << after;
    // "bye" went onto the screen as well (below the DOS prompt): it is not printed twice.
    EXPECT_EQ(count(after, "bye"), 1u) << after;
    EXPECT_NE(after.find("C:\\>PROGRAM"), std::string::npos);
}

TEST(TerminalHost, ErrorLineOnABlackScreenIsPrintedAgainPlainly) {
    PtyRun r = runOnPty(errorOnBlackScreen, "", "\x1b[?1049h");
    EXPECT_EQ(exitCode(r), 2);
    expectTerminalRestored(r);
    std::string after = r.afterLeaving();
    EXPECT_NE(after.find("\x1b[0mRuntime error 002 at 0000:0001."), std::string::npos) << after;
    EXPECT_EQ(after.find("A PICTURE"), std::string::npos) << "a black screen shows nothing";
}

TEST(TerminalHost, KeysReachTheProgram) {
    struct Case {
        const char* typed;
        const char* reported;
    };
    const Case cases[] = {
        {"\x1bOP", "key 0 59"},    // F1
        {"\x1b[6~", "key 0 81"},   // PgDn
        {"\x1bx", "key 0 45"},     // Alt-X
        {"\x03", "key 3"},         // Ctrl-C is a key, it ends nothing
        {"\r", "key 13"},
        {"\x1b", "key 27"},        // a lone Esc, after the wait for more
    };
    for (const Case& c : cases) {
        PtyRun r = runOnPty(reportOneKey, c.typed);
        EXPECT_EQ(exitCode(r), 0) << c.reported;
        EXPECT_NE(r.afterLeaving().find(c.reported), std::string::npos) << testing::PrintToString(r.afterLeaving());
    }
}

TEST(TerminalHost, TerminalComesBackOnEveryWayOut) {
    PtyRun term = runOnPty(waitForever, "", "", SIGTERM);
    EXPECT_EQ(exitCode(term), 128 + SIGTERM);
    expectTerminalRestored(term);

    PtyRun hup = runOnPty(waitForever, "", "", SIGHUP);
    EXPECT_EQ(exitCode(hup), 128 + SIGHUP);
    expectTerminalRestored(hup);

    PtyRun aborted = runOnPty(crash);
    EXPECT_TRUE(WIFSIGNALED(aborted.status) && WTERMSIG(aborted.status) == SIGABRT);
    expectTerminalRestored(aborted);

    PtyRun thrown = runOnPty(throwFromProgram, "", "\x1b[?1049h");
    EXPECT_EQ(exitCode(thrown), 1);
    expectTerminalRestored(thrown);
    EXPECT_NE(thrown.afterLeaving().find("test: the machine broke"), std::string::npos);
}

TEST(TerminalHost, TooSmallTerminalShowsAMessageAndCanBeLeft) {
    PtyRun r = runOnPty(waitForever, "q", "at least 80x25", 0, 60, 20);
    EXPECT_NE(r.output.find("This needs a terminal of at least 80x25; this one is 60x20."), std::string::npos);
    EXPECT_EQ(exitCode(r), 128 + SIGINT);
    expectTerminalRestored(r);
    // The 80-column screen is not poured into the narrow terminal afterwards.
    EXPECT_EQ(r.afterLeaving().find("READY"), std::string::npos) << r.afterLeaving();
}

// The colours of one known cell (bright yellow on blue) at each depth the terminal may have.
TEST(TerminalHost, ColourDepthFollowsTheTerminal) {
    struct Case {
        const char* what;
        Env env;
        const char* cell;
        bool answersTrueColour = false;
    };
    const Case cases[] = {
        {"COLORTERM=truecolor", {{"COLORTERM", "truecolor"}}, "\x1b[38;2;255;255;85;48;2;0;0;170mHELLO THERE"},
        {"COLORTERM=24bit", {{"COLORTERM", "24bit"}, {"TERM", "xterm"}}, "\x1b[38;2;255;255;85;48;2;0;0;170mHELLO THERE"},
        {"a 256-colour terminal", {{"COLORTERM", nullptr}}, "\x1b[38;5;227;48;5;19mHELLO THERE"},
        {"a plain xterm", {{"COLORTERM", nullptr}, {"TERM", "xterm"}}, "\x1b[93;44mHELLO THERE"},
        {"a terminal that answers for 24 bits", {{"COLORTERM", nullptr}, {"TERM", "xterm"}},
         "\x1b[38;2;255;255;85;48;2;0;0;170mHELLO THERE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun r = runOnPty(drawAndEnd, "", "HELLO", 0, 80, 25, c.env, c.answersTrueColour);
        EXPECT_EQ(exitCode(r), 0);
        std::size_t leave = r.output.rfind("\x1b[?1049l");
        EXPECT_LT(r.output.find(c.cell), leave) << testing::PrintToString(r.output);
        EXPECT_NE(r.afterLeaving().find(c.cell), std::string::npos) << testing::PrintToString(r.afterLeaving());
    }
}

TEST(TerminalHost, LargerTerminalShowsTheScreenInItsMiddle) {
    PtyRun r = runOnPty(drawAndEnd, "", "HELLO", 0, 101, 31);
    EXPECT_EQ(exitCode(r), 0);
    // Row 3, column 1 of the screen lies at the terminal's row 3 + 3, column 1 + 10.
    EXPECT_NE(r.output.find("\x1b[6;11H\x1b[38;2;255;255;85;48;2;0;0;170mHELLO THERE"), std::string::npos)
        << testing::PrintToString(r.output);
}

TEST(TerminalHost, LocaleWithoutUtf8GetsAsciiStandIns) {
    PtyRun r = runOnPty(drawBoxAndEnd, "", "+-+", 0, 80, 25, {{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "C"}});
    EXPECT_EQ(exitCode(r), 0);
    EXPECT_NE(r.output.find("+-+ cafe"), std::string::npos) << testing::PrintToString(r.output);
    EXPECT_NE(r.afterLeaving().find("+=+"), std::string::npos) << testing::PrintToString(r.afterLeaving());
    for (char ch : r.output) EXPECT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << "a byte that is not ASCII";
}

TEST(TerminalHost, EightBitMetaIsAlt) {
    struct Case {
        const char* locale;
        const char* typed;
    };
    for (const Case& c : {Case{"C", "\xf8"}, Case{"C.UTF-8", "\xc3\xb8"}}) {
        PtyRun r = runOnPty(reportOneKey, c.typed, "", 0, 80, 25, {{"LC_ALL", c.locale}});
        EXPECT_NE(r.afterLeaving().find("key 0 45"), std::string::npos) << c.locale << testing::PrintToString(r.afterLeaving());
    }
}

TEST(TerminalHost, DumbTerminalIsToldAndRefused) {
    PtyRun r = runOnPty(drawAndEnd, "", "", 0, 80, 25, {{"TERM", "dumb"}});
    EXPECT_EQ(exitCode(r), 64);
    EXPECT_NE(r.output.find("test: this terminal (TERM=dumb) cannot move the cursor"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\x1b["), std::string::npos) << "escapes sent to a dumb terminal";
}

TEST(TerminalHost, HostKeysCtrlCTwiceStopsAndF12Captures) {
    PtyRun stopped = runOnPty(waitForever, "\x03\x03");
    EXPECT_EQ(exitCode(stopped), 130);
    expectTerminalRestored(stopped);
    EXPECT_NE(stopped.afterLeaving().find("test: stopped: Ctrl-C was pressed twice"), std::string::npos);

    // With the keyboard buffer full (a paste the program never reads) the stop still works.
    PtyRun full = runOnPty(busyForever, std::string(40, 'a') + "\x03\x03");
    EXPECT_EQ(exitCode(full), 130);

    std::filesystem::path data = test_support::freshTestDir("terminal");
    PtyRun captured = runOnPty(reportOneKey, "\x1b[24~x", "", 0, 80, 25, {{"XDG_DATA_HOME", data.c_str()}});
    EXPECT_EQ(exitCode(captured), 0);
    std::string after = captured.afterLeaving();
    EXPECT_NE(after.find("key 120"), std::string::npos) << "F12 reached the program: " << after;
    std::string line = "test: captured " + (data / "emag" / "captures" / "test-").string();
    EXPECT_NE(after.find(line), std::string::npos) << after;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data / "emag" / "captures")) files += entry.is_regular_file();
    EXPECT_EQ(files, 3);
    std::filesystem::remove_all(data);
}

TEST(TerminalHost, APasteQueuesNoMoreThanThePcHolds) {
    PtyRun r = runOnPty(countQueuedKeys, std::string(10000, 'a'));
    EXPECT_EQ(exitCode(r), 0);
    std::string after = r.afterLeaving();
    std::size_t at = after.find("queued ");
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(after);
    int queued = std::atoi(after.c_str() + at + 7);
    EXPECT_GE(queued, 1);
    EXPECT_LE(queued, 100);  // a handful of BIOS buffers, not ten thousand keys
}

}  // namespace
