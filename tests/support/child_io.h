// A test's child processes and what it reads from them (a pseudo-terminal, a socket, a pipe):
// putting a child on a pseudo-terminal, waiting for output or for a child's end. No GoogleTest
// here, so the benchmarks that drive the programs as the tests do can use them too.
#pragma once
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace test_support {

// In a forked child: the pseudo-terminal whose ends are `slave` and `master` becomes its
// controlling terminal and its standard input, output and error, as in a terminal's shell.
inline void takeTerminal(int slave, int master) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(slave, fd);
    ::close(master);
    ::close(slave);
}

// A descriptor that becomes readable when child `pid` ends (a pidfd), or -1.
inline int exitOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits at most `ms` for `fd` to have something to read, or for the child whose exitOf is
// `exited` to end, and adds what `fd` has to `out`: how many bytes came, 0 for none, -1 at the
// end of the stream.
inline ssize_t readSome(int fd, std::string& out, int ms, int exited = -1) {
    pollfd p[2] = {{fd, POLLIN, 0}, {exited, POLLIN, 0}};
    if (::poll(p, exited >= 0 ? 2 : 1, ms) <= 0 || p[0].revents == 0) return 0;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    out.append(buffer, static_cast<std::size_t>(n));
    return n;
}

// Adds to `out` what `fd` has at once, to the last byte.
inline void readWhatIsThere(int fd, std::string& out) {
    while (readSome(fd, out, 0) > 0) {
    }
}

}  // namespace test_support
