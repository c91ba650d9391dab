// Debian's own telnet client, in a pseudo-terminal, calling the reader started per connection
// by systemd-socket-activate (as inetd or a socket unit would): it reaches the section menu
// and leaves with Esc.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/door/test_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns a loopback port that was unused a moment ago. Binding to port 0 makes the kernel choose
// one, and getsockname reads the choice back. The socket is closed again so that the listener can
// bind the same number; call this just before starting it.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Ends and reaps a forked process when a test leaves its scope, also through a failed ASSERT. The
// pid > 0 test matters: kill with 0 or -1 would signal a whole group of processes.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Everything the pseudo-terminal shows until `text` appears (or `ms` pass).
bool readUntil(int master, std::string& seen, const std::string& text, int ms) {
    // The deadline is fixed once, so output trickling in cannot stretch the wait. `seen` carries
    // over between calls, and text already in it counts at once.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        // Linux makes this read fail once the client has gone and its side of the terminal is
        // closed, so the wait ends before the deadline.
        if (n <= 0) return seen.find(text) != std::string::npos;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(TelnetClient, ReachesTheSectionMenuAndLeavesWithEsc) {
    if (access("/usr/bin/telnet", X_OK) != 0 || access("/usr/bin/systemd-socket-activate", X_OK) != 0)
        GTEST_SKIP() << "needs telnet and systemd-socket-activate";
    const std::string port = std::to_string(freePort());
    Child server;
    server.pid = fork();
    // With --inetd and -a, a reader is started for each connection, with the socket as its
    // standard input and output. _exit keeps the child from running the test's destructors and
    // gtest's exit code.
    if (server.pid == 0) {
        if (chdir(door_test::issueFolder().c_str()) != 0) _exit(120);
        std::string reader = door_test::binary("reader");
        std::string listen = "127.0.0.1:" + port;
        execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "--inetd", "-a", "-l", listen.c_str(),
              reader.c_str(), "--telnet", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The listener is up when a connection goes through.
    for (int i = 0; i < 100; ++i) {
        // A fresh socket is made for each try, because one whose connect failed cannot be reused
        // portably. The tries are 20 ms apart, about 2 seconds in all.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (up) break;
        usleep(20000);
    }

    int master = -1;
    // 25 rows by 80 columns; winsize takes the rows first.
    winsize ws{25, 80, 0, 0};
    Child client;
    client.pid = forkpty(&master, nullptr, nullptr, &ws);
    if (client.pid == 0) {
        execl("/usr/bin/telnet", "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(client.pid, 0);
    std::string seen;
    ASSERT_TRUE(readUntil(master, seen, "press any key", 40000)) << seen.substr(0, 400);
    ASSERT_EQ(write(master, " ", 1), 1);
    usleep(1500000);  // the letter comes in
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    ASSERT_TRUE(readUntil(master, seen, "sections", 10000));
    // A pause keeps the two Esc bytes apart, so they arrive as separate key presses.
    usleep(500000);
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_TRUE(readUntil(master, seen, "Connection closed by foreign host", 15000)) << seen.substr(seen.size() - 400);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(client.pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    // Disarms the destructor: a reaped pid may already belong to another process. The server is
    // still stopped by its own destructor.
    client.pid = -1;
    close(master);
}

}  // namespace
