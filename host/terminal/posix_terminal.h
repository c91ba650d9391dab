// The POSIX terminal as the hosts and tools that run in one use it: a raw-terminal object that
// gives the terminal back on every way out, and a scope for the stop signals.
//
//   host::terminal::StopSignalScope stops;                 // TERM, HUP, INT noted; PIPE ignored
//   host::terminal::RawTerminal tty(STDIN_FILENO, STDOUT_FILENO, {.alternateScreen = true});
//   if (!tty.active()) ...tty.error()...
//   while (!StopSignalScope::signal()) ...
//
// One raw terminal at a time (signal handlers reach it through plain globals).
#pragma once
#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <string_view>

namespace host::terminal {

// For as long as it lives: TERM, HUP and INT are noted (signal() tells which came first) and
// SIGPIPE is ignored (a write to a reader who has gone fails instead of ending the process);
// the handlers there were before are put back at the end.
class StopSignalScope {
public:
    // `secondEnds`: a second stop signal while the first is still waiting ends the process at
    // once (status 128 + signal), the raw terminal given back first: a program that does not
    // get round to stopping is stopped all the same.
    explicit StopSignalScope(bool secondEnds = false);
    ~StopSignalScope();
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;

    // The stop signal that came (0: none yet).
    static int signal();
    // Notes a stop the host found itself (a hang-up it read), as if the signal had come.
    static void note(int sig);
    // Puts this scope's handlers back where something else (a library) replaced them.
    void reassert();

private:
    struct Saved;
    Saved* saved_;
};

// Raw mode on the terminal `in` (bytes as typed, no echo, no signals from Ctrl-C, no flow
// control, no CR translation; output exactly as written) for as long as it lives.
class RawTerminal {
public:
    struct Options {
        bool alternateScreen = false;  // the alternate screen, cleared, and the main one back at the end
        // Crash signals and std::terminate give the terminal back first; Ctrl-Z gives it back
        // while stopped and takes it again on continue (continued() says so); window size
        // changes are noted (resized()).
        bool followSignals = false;
    };
    RawTerminal(int in, int out, Options options);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Whether raw mode is in force; when not, error() says why (nothing was changed).
    bool active() const { return active_; }
    const std::string& error() const { return error_; }
    // The terminal's settings (and screen) back now; the destructor does nothing more.
    void restore();

    // The window size of `out`, when the terminal tells it.
    std::optional<winsize> size() const;
    // Whether the window size changed, or the terminal was taken again after a stop, since the
    // last call (with followSignals).
    static bool resized();
    static bool continued();

    // Writes all of `bytes` to `out`; false when it cannot be written.
    bool write(std::string_view bytes) const;

private:
    struct Handlers;
    int out_;
    bool active_ = false;
    std::string error_;
    Handlers* handlers_ = nullptr;
};

}  // namespace host::terminal
