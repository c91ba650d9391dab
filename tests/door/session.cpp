/*
 * Runs a door in a forked child and plays its caller from the test process. A factory method makes
 * the line and a pipe for standard error, forks, and gives the parent's ends and the child's pid
 * to a Session, which owns them from then on. What the door sends enters through pump, which feeds
 * the terminal and answers its questions. The methods until, settle, sync and, by default, wait
 * are loops around pump, so the terminal's state moves on only while one of these runs.
 */
#include "tests/door/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "host/door/door_host.h"
#include "tests/support/child_io.h"

namespace door_test {
namespace {

using Clock = std::chrono::steady_clock;

// Two connected descriptors: the test keeps `caller`, the child gets `door` as its standard input
// and output.
struct Pair {
    int caller, door;
};

// A childSendBuffer of 0 leaves the system's buffer sizes. A positive one is a request, which the
// kernel may adjust.
Pair socketPair(int childSendBuffer) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    if (childSendBuffer > 0) {
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &childSendBuffer, sizeof childSendBuffer);
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &childSendBuffer, sizeof childSendBuffer);
    }
    return {sv[0], sv[1]};
}

// A TCP connection from 127.0.0.1 to a socket that takes both IPv6 and IPv4 (so the door's
// end sees its caller as an IPv4 address mapped into IPv6).
Pair tcpPair() {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    int no = 0;
    // This has to come before bind. On a system whose default is IPv6 only, the IPv4 connect below
    // would fail without it.
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // The port stays 0, so the kernel picks a free one, and getsockname writes it back into `any`.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t len = sizeof any;
    if (bind(listener, reinterpret_cast<sockaddr*>(&any), len) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len) != 0)
        throw std::runtime_error("listen");
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = any.sin6_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One thread can do both ends: the kernel completes the connection into the listener's queue,
    // and accept takes it from there afterwards.
    if (connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    int door = accept(listener, nullptr, nullptr);
    close(listener);
    return {caller, door};
}

// A pseudo-terminal of 80 columns and `rows` rows: the caller at its master side.
Pair ptyPair(int rows) {
    int master = -1, slave = -1;
    winsize ws{static_cast<unsigned short>(rows), 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    return {master, slave};
}

// Only the socket pair heeds childSendBuffer; the other lines keep their default buffers.
Pair pairFor(Line line, int childSendBuffer) {
    switch (line) {
        case Line::Tcp: return tcpPair();
        case Line::Pty: return ptyPair(25);
        case Line::SocketPair: break;
    }
    return socketPair(childSendBuffer);
}

// The standard descriptors are copies, so the originals can go. The caller's end must be closed
// here too, or the child would itself hold its line open and never see the caller hang up.
void intoChild(const Pair& p, int errWrite) {
    dup2(p.door, STDIN_FILENO);
    dup2(p.door, STDOUT_FILENO);
    dup2(errWrite, STDERR_FILENO);
    close(p.door);
    close(p.caller);
    close(errWrite);
}

// The caller's end of the socket, the child, and the read end of its standard error.
struct Started {
    int caller;
    pid_t pid;
    int err;
};

// Forks a child whose standard input and output are the door's end of a socket pair and whose
// standard error is a pipe, in `cwd`, and runs `body` there; `body` does not return.
template <class Body>
Started startChild(int childSendBuffer, const std::string& cwd, Body body, Line line = Line::SocketPair) {
    Pair p = pairFor(line, childSendBuffer);
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        intoChild(p, err[1]);
        close(err[0]);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test process. Status 120 tells a failed chdir from the 127 of a failed exec.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        body();
    }
    // The parent must drop the child's ends, or its reads would never see the end of the stream
    // once the child is gone.
    close(p.door);
    close(err[1]);
    return {p.caller, pid, err[0]};
}

// The child's part of exec: `argv` in its place.
[[noreturn]] void execArgv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which live until execv replaces the process.
    // execv does not search PATH, so the first one must be a path.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The child's part of fork: the door with `program`, in the child's folder.
[[noreturn]] void runDoorChild(const host::ProgramInfo& program, const host::DoorOptions& options) {
    emu::MachineConfig config;
    config.programName = program.name;
    // Read after startChild's chdir, so this is the `cwd` the test asked for.
    config.workingDirectory = std::filesystem::current_path();
    _exit(host::runDoor(program, config, options));
}

}  // namespace

Session Session::exec(const std::vector<std::string>& argv, const std::string& cwd, int childSendBuffer) {
    Started started = startChild(childSendBuffer, cwd, [&] { execArgv(argv); });
    return Session(started.pid, started.caller, started.err);
}

Session Session::fork(host::ProgramEntry entry, const host::DoorOptions& options, int childSendBuffer,
                      const std::string& cwd) {
    Started started = startChild(childSendBuffer, cwd, [&] { runDoorChild({"DOORTEST", entry}, options); });
    return Session(started.pid, started.caller, started.err);
}

Session Session::forkVia(Line line, host::ProgramEntry entry, const host::DoorOptions& options) {
    Started started = startChild(0, ".", [&] { runDoorChild({"DOORTEST", entry}, options); }, line);
    return Session(started.pid, started.caller, started.err);
}

Session Session::execVia(Line line, const std::vector<std::string>& argv, const std::string& cwd) {
    Started started = startChild(0, cwd, [&] { execArgv(argv); }, line);
    return Session(started.pid, started.caller, started.err);
}

Session Session::forkProgram(const host::ProgramInfo& program, const host::DoorOptions& options,
                             const std::string& cwd) {
    Started started = startChild(0, cwd, [&] { runDoorChild(program, options); });
    return Session(started.pid, started.caller, started.err);
}

// The source is left with no descriptors and no child. Otherwise its destructor would close the
// line and kill the door that the new Session has just taken over.
Session::Session(Session&& o) noexcept
    : term(std::move(o.term)), answer(o.answer), fontSlot(o.fontSlot), closed(o.closed), fd(o.fd), pid_(o.pid_),
      errFd_(o.errFd_), errors_(std::move(o.errors_)), scan_(std::move(o.scan_)), marksSeen_(o.marksSeen_) {
    o.fd = o.errFd_ = -1;
    o.pid_ = -1;
}

// SIGKILL cannot be ignored, so the waitpid after it comes back. hangUp and wait set what they
// have finished with to -1, so nothing is closed or reaped twice.
Session::~Session() {
    if (fd >= 0) close(fd);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) close(errFd_);
}

bool Session::pump(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!closed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Even pump(0) thus makes one attempt to read.
        if (left < 0) left = 0;
        std::string got;
        const ssize_t n = test_support::readSome(fd, got, static_cast<int>(left));
        if (n == 0) break;
        if (n < 0) {
            closed = true;
            break;
        }
        term.feed(got);
        // A question may be split between two reads: the first may end in "\x1b[" and the next
        // begin with "c". Joined to the kept tail it is still found.
        scan_ += got;
        if (answer == Answer::CTerm) {
            auto answerTo = [&](const std::string& q, const std::string& a) {
                std::size_t at = scan_.find(q);
                if (at == std::string::npos) return;
                send(a);
                // Erasing through the question keeps the next read from answering it again.
                scan_.erase(0, at + q.size());
            };
            answerTo("\x1b[c", "\x1b[=67;84;101;114;109;1;332c");
            answerTo("\x1b[<c", "\x1b[<0;1;2;3;4c");
            // fontSlot is looked up when the question arrives, so a test must set it before it
            // pumps that far.
            answerTo("\x1b[=1n", "\x1b[=1;" + std::to_string(fontSlot) + ";99;0;0;0;0n");
        }
        // The longest question has five bytes, so 64 are ample for an unfinished one. With
        // Answer::Nothing this is the only limit on scan_.
        if (scan_.size() > 64) scan_.erase(0, scan_.size() - 64);
        // Ends the pump on time even when the door sends without a pause.
        if (Clock::now() >= until) break;
    }
    return !closed;
}

// The condition is tested before the connection and the clock, so one that already holds gives
// true even after the door has closed. It is tested again only between pumps of 20 ms.
bool Session::until(const std::function<bool()>& done, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (closed || Clock::now() >= end) return false;
        pump(20);
    }
    return true;
}

void Session::settle(int quietMs, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!closed && Clock::now() < end) {
        // term.bytes counts telnet commands too, so these also break the quiet.
        std::uint64_t before = term.bytes;
        pump(quietMs);
        if (term.bytes == before) return;
    }
}

bool Session::sync(int ms) {
    // The mark, then its answer among the telnet commands the terminal has seen.
    send(std::string("\xff\xfd\x06", 3));
    // In telnet this is WILL for option 6, the timing mark, in answer to the DO just sent.
    const std::string reply("\xff\xfb\x06", 3);
    bool answered = until(
        [&] {
            // marksSeen_ lasts from call to call, so the answer to one mark cannot pass for the
            // answer to the next. Other commands are stepped over.
            for (; marksSeen_ < term.telnetCommands.size(); ++marksSeen_)
                if (term.telnetCommands[marksSeen_] == reply) {
                    ++marksSeen_;
                    return true;
                }
            return false;
        },
        ms);
    return answered;
}

// Bytes go out as they are: a data byte 255 meant for a telnet door must already be doubled.
// MSG_NOSIGNAL turns a write to a closed line into an error instead of a signal that would end the
// test; the rest is then dropped silently.
void Session::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes.data() + at, bytes.size() - at);  // a terminal
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
    }
}

// The child is left running, and wait can still collect its status.
void Session::hangUp() {
    if (fd >= 0) close(fd);
    fd = -1;
    closed = true;
}

// Gives a status once only: the pid is forgotten afterwards, and a second call returns -1 at once.
// A child killed by signal 9 gives 128 + 9 = 137.
int Session::wait(int ms, bool keepReading) {
    if (pid_ <= 0) return -1;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    const int exited = test_support::exitOf(pid_);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            close(exited);
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            close(exited);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        // Keep reading, so the door is never held up by a full socket while it ends.
        if (keepReading && fd >= 0 && !closed) {
            // Short, so that waitpid soon gets its next turn.
            pump(10);
        } else {
            // poll skips a negative descriptor and then merely sleeps for the time given.
            pollfd p{exited, POLLIN, 0};
            poll(&p, 1, exited >= 0 ? static_cast<int>(left) : 10);  // without a pidfd, in short steps
        }
    }
}

// Non-blocking, because a living child holds the pipe open and read would otherwise wait for more.
// The text gathers in errors_, so each call returns everything so far.
std::string Session::errors() {
    if (errFd_ >= 0) {
        int flags = fcntl(errFd_, F_GETFL);
        fcntl(errFd_, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(errFd_, buffer, sizeof buffer)) > 0) errors_.append(buffer, static_cast<std::size_t>(n));
    }
    return errors_;
}

}  // namespace door_test
