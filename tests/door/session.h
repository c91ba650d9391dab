// A caller's end of a door run for the tests: the door in a child process with one end of a
// socket pair as its connection, and a TestTerminal reading the other end.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/door/door_host.h"
#include "tests/door/test_terminal.h"

namespace door_test {

enum class Answer { CTerm, Nothing };

// The caller's line: a socket pair, a TCP connection over the loopback (from 127.0.0.1 to a
// socket that takes IPv6 and IPv4), or a pseudo-terminal of 80x25 (the caller at its master).
enum class Line { SocketPair, Tcp, Pty };

class Session {
public:
    // `argv` run in `cwd` with the connection on standard input and output (and stderr kept).
    static Session exec(const std::vector<std::string>& argv, const std::string& cwd, int childSendBuffer = 0);
    // host::runDoor(program) in a forked child, connection as above.
    static Session fork(host::ProgramEntry entry, const host::DoorOptions& options, int childSendBuffer = 0,
                        const std::string& cwd = ".");
    // As fork and exec, on another kind of line.
    static Session forkVia(Line line, host::ProgramEntry entry, const host::DoorOptions& options);
    static Session execVia(Line line, const std::vector<std::string>& argv, const std::string& cwd);
    // host::runDoor(program) in a forked child in `cwd`, as the program's binary would run it.
    static Session forkProgram(const host::ProgramInfo& program, const host::DoorOptions& options,
                               const std::string& cwd);
    Session(Session&& other) noexcept;
    ~Session();

    // Reads what comes for up to `ms`, answering the terminal questions as `answer` says.
    // False when the door closed the connection.
    bool pump(int ms);
    // Pumps until `done` holds (true) or `ms` passed (false).
    bool until(const std::function<bool()>& done, int ms);
    // Pumps until nothing came for `quietMs` (at most `ms` in all).
    void settle(int quietMs, int ms = 10000);
    void send(const std::string& bytes);
    // Sends a telnet timing mark and pumps until the door answers it (true) or `ms` passed:
    // the door answers once what was sent before has reached the program and it waits again.
    bool sync(int ms = 10000);
    void hangUp();
    // The child's exit status (128 + signal when killed), or -1 when it did not end in `ms`
    // (it is killed then).
    int wait(int ms, bool keepReading = true);
    std::string errors();  // what the child wrote on stderr
    pid_t pid() const { return pid_; }

    TestTerminal term;
    Answer answer = Answer::CTerm;
    int fontSlot = 47;  // the first free slot the CTerm answer names
    bool closed = false;
    int fd = -1;

private:
    Session(pid_t pid, int fd, int errFd) : fd(fd), pid_(pid), errFd_(errFd) {}
    pid_t pid_ = -1;
    int errFd_ = -1;
    std::string errors_;
    std::string scan_;  // the tail of the stream, for the door's questions
    std::size_t marksSeen_ = 0;
};

}  // namespace door_test
