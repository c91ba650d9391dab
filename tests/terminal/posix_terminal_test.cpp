// The POSIX terminal layer on its own: the stop-signal scope puts the handlers there were back,
// and the raw terminal gives a pseudo-terminal its settings back, and refuses what is none.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "host/terminal/posix_terminal.h"

namespace {

using host::terminal::RawTerminal;
using host::terminal::StopSignalScope;

volatile sig_atomic_t g_before = 0;
void before(int sig) { g_before = sig; }

void (*handlerOf(int sig))(int) {
    struct sigaction now{};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(StopSignalScope, NotesTheFirstStopAndPutsTheHandlersBack) {
    signal(SIGTERM, before);
    signal(SIGPIPE, SIG_DFL);
    {
        StopSignalScope stops;
        EXPECT_EQ(StopSignalScope::signal(), 0);
        raise(SIGTERM);
        raise(SIGHUP);
        EXPECT_EQ(StopSignalScope::signal(), SIGTERM);
        EXPECT_EQ(g_before, 0);
        EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
        signal(SIGINT, SIG_DFL);  // a library took one over
        stops.reassert();
        EXPECT_NE(handlerOf(SIGINT), SIG_DFL);
    }
    EXPECT_EQ(handlerOf(SIGTERM), &before);
    EXPECT_EQ(handlerOf(SIGPIPE), SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

TEST(RawTerminal, IsRawForItsLifeAndGivesTheSettingsBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios start{};
    tcgetattr(slave, &start);
    ASSERT_TRUE(start.c_lflag & ECHO);
    {
        RawTerminal tty(slave, slave, {});
        ASSERT_TRUE(tty.active()) << tty.error();
        termios raw{};
        tcgetattr(slave, &raw);
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
        EXPECT_FALSE(raw.c_oflag & OPOST);
        // One at a time.
        RawTerminal second(slave, slave, {});
        EXPECT_FALSE(second.active());
    }
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, start.c_lflag);
    EXPECT_EQ(after.c_oflag, start.c_oflag);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    RawTerminal none(p[0], p[1], {});
    EXPECT_FALSE(none.active());
    EXPECT_EQ(none.error(), "not a terminal");
    for (int fd : {master, slave, p[0], p[1]}) close(fd);
}

}  // namespace
