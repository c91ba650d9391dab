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
#include "tests/support/child_io.h"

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

// Reads `fd` into `seen` until `text` stands in what came from `from` on (or `ms` pass).
bool readUntil(int fd, std::string& seen, const std::string& text, int ms, std::size_t from = 0) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto found = [&] { return seen.find(text, from) != std::string::npos; };
    while (!found()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || test_support::readSome(fd, seen, static_cast<int>(left)) < 0) return found();
    }
    return true;
}

// Sends `key` to the caller's terminal, then reads until `text` comes after it.
bool pressFor(int master, std::string& seen, const char* key, const std::string& text, int ms) {
    const std::size_t from = seen.size();
    return write(master, key, 1) == 1 && readUntil(master, seen, text, ms, from);
}

TEST(TelnetClient, ReachesTheSectionMenuAndLeavesWithEsc) {
    if (access("/usr/bin/telnet", X_OK) != 0 || access("/usr/bin/systemd-socket-activate", X_OK) != 0)
        GTEST_SKIP() << "needs telnet and systemd-socket-activate";
    const std::string port = std::to_string(freePort());
    int log[2];
    ASSERT_EQ(pipe(log), 0);
    Child server;
    server.pid = fork();
    if (server.pid == 0) {
        if (chdir(door_test::issueFolder().c_str()) != 0) _exit(120);
        dup2(log[1], STDERR_FILENO);
        close(log[0]);
        std::string reader = door_test::binary("reader");
        std::string listen = "127.0.0.1:" + port;
        execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "--inetd", "-a", "-l", listen.c_str(),
              reader.c_str(), "--telnet", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(log[1]);
    // The listener is up once it says so (its log stays open, so that it can go on writing).
    std::string said;
    ASSERT_TRUE(readUntil(log[0], said, "Listening on", 10000)) << said;

    int master = -1;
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
    // Each key is answered by the screen it leads to: the letter, the menu, the end of the call.
    ASSERT_TRUE(pressFor(master, seen, " ", "letter from the editors", 10000));
    ASSERT_TRUE(pressFor(master, seen, "\x1b", "From Da Staff", 10000));
    EXPECT_TRUE(pressFor(master, seen, "\x1b", "Connection closed by foreign host", 15000))
        << seen.substr(seen.size() - 400);
    // The client ends with the connection.
    int exited = test_support::exitOf(client.pid);
    pollfd end{exited, POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 2000), 1);
    close(exited);
    close(master);
    close(log[0]);
}

}  // namespace
