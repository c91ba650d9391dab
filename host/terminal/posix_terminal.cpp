/*
 * Puts a terminal into raw mode and gets it back to its saved settings on normal exit, stop, crash
 * or suspend. RawTerminal fills g_tty, installs handlers if asked, then calls takeAgain; handlers
 * and restore both go through giveBack, which acts only while g_tty.on is set. Signal handlers
 * mostly just set flags, which the program polls through static calls. HandlerSet records each
 * replaced handler and puts it back when its owner is destroyed.
 */
#include "host/terminal/posix_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace host::terminal {
namespace {

// The alternate screen, cleared; and on the way back colours and attributes reset, the
// terminal's own cursor shape, the cursor shown, the main screen.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

// The raw terminal in force, as the signal handlers reach it.
struct Tty {
    int in = -1, out = -1;
    termios saved{}, raw{};
    bool alternateScreen = false;
    volatile sig_atomic_t on = 0;
};
Tty g_tty;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_secondEnds = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
std::terminate_handler g_previousTerminate = nullptr;

void writeAll(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: only write() and tcsetattr().
void giveBack() {
    // Clearing `on` before writing means a handler that interrupts this call finds nothing to do
    // and does not send the reset twice. errno is kept because the interrupted code may be about
    // to read it.
    if (!g_tty.on) return;
    g_tty.on = 0;
    int saved = errno;
    if (g_tty.alternateScreen) writeAll(g_tty.out, kLeaveScreen, sizeof kLeaveScreen - 1);
    tcsetattr(g_tty.in, TCSANOW, &g_tty.saved);
    errno = saved;
}

void takeAgain() {
    tcsetattr(g_tty.in, TCSANOW, &g_tty.raw);
    if (g_tty.alternateScreen) writeAll(g_tty.out, kEnterScreen, sizeof kEnterScreen - 1);
    g_tty.on = 1;
}

// The first signal is kept and later ones do not overwrite it. With g_secondEnds, TERM followed by
// INT (2) exits with 130. _exit runs no destructors, so the terminal has to be given back before
// it.
void onStopSignal(int sig) {
    if (g_stop != 0 && g_secondEnds) {
        giveBack();
        _exit(128 + sig);
    }
    if (g_stop == 0) g_stop = sig;
}

// Raising the signal again under its default action lets the process end with the true signal
// status instead of returning to the faulting code.
void onCrash(int sig) {
    giveBack();
    ::signal(sig, SIG_DFL);
    raise(sig);
}

void onResize(int) { g_resized = 1; }

void onSuspend(int sig) {
    // The terminal back while stopped, and taken again when continued. The handler runs with
    // the signal unblocked (SA_NODEFER), so the raise below stops the process at once.
    bool wasOn = g_tty.on != 0;
    giveBack();
    ::signal(sig, SIG_DFL);
    raise(sig);
    struct sigaction again{};
    again.sa_handler = onSuspend;
    again.sa_flags = SA_NODEFER;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    if (wasOn) {
        takeAgain();
        g_continued = 1;
    }
}

// The abort is reached if no earlier handler was set or it returned. Its SIGABRT may enter
// onCrash, where giveBack then finds `on` already 0.
void onTerminate() {
    giveBack();
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

// Handlers installed for a while, and those they replaced.
class HandlerSet {
public:
    void install(int sig, void (*handler)(int), int flags) {
        struct sigaction a{};
        a.sa_handler = handler;
        a.sa_flags = flags;
        sigemptyset(&a.sa_mask);
        sigaction(sig, &a, &saved_[count_].action);
        saved_[count_++].signal = sig;
    }
    // Undone newest first, so if one signal was installed twice, the handler from before both is
    // what remains.
    ~HandlerSet() {
        for (int i = count_ - 1; i >= 0; --i) sigaction(saved_[i].signal, &saved_[i].action, nullptr);
    }

private:
    struct Saved {
        int signal;
        struct sigaction action;
    };
    // Room for 16 installs, with no check in install; the larger user, RawTerminal, needs 8.
    Saved saved_[16]{};
    int count_ = 0;
};

}  // namespace

struct StopSignalScope::Saved : HandlerSet {};

StopSignalScope::StopSignalScope(bool secondEnds) : saved_(new Saved) {
    // Cleared before the handlers go in, so a signal arriving during setup is not wiped. The stop
    // handlers are installed without SA_RESTART, so a blocking read can fail with EINTR and let
    // the caller look at signal().
    g_stop = 0;
    g_secondEnds = secondEnds ? 1 : 0;
    for (int sig : kStopSignals) saved_->install(sig, onStopSignal, 0);
    saved_->install(SIGPIPE, SIG_IGN, 0);
}

StopSignalScope::~StopSignalScope() { delete saved_; }

int StopSignalScope::signal() { return g_stop; }
void StopSignalScope::note(int sig) {
    if (g_stop == 0) g_stop = sig;
}

// Leaves saved_ alone, so the destructor still brings back the handlers from before the scope, not
// the ones replaced here.
void StopSignalScope::reassert() {
    for (int sig : kStopSignals) {
        struct sigaction now{};
        sigaction(sig, nullptr, &now);
        if (now.sa_handler == onStopSignal) continue;
        struct sigaction a{};
        a.sa_handler = onStopSignal;
        sigemptyset(&a.sa_mask);
        sigaction(sig, &a, nullptr);
    }
}

struct RawTerminal::Handlers : HandlerSet {};

RawTerminal::RawTerminal(int in, int out, Options options) : out_(out) {
    // Checked before g_tty is touched, since the running session's saved settings live there. Each
    // early return leaves active_ false and handlers_ null, which makes the destructor do nothing.
    if (g_tty.on) {
        error_ = "a terminal session is already running";
        return;
    }
    if (!isatty(in)) {
        error_ = "not a terminal";
        return;
    }
    if (tcgetattr(in, &g_tty.saved) != 0) {
        error_ = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return;
    }
    g_tty.in = in;
    g_tty.out = out;
    g_tty.alternateScreen = options.alternateScreen;
    g_tty.raw = g_tty.saved;
    g_tty.raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    g_tty.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ISIG, Ctrl-C arrives as byte 3 instead of raising SIGINT. With OPOST off above, a LF
    // no longer returns to column one, so output needs its own CR.
    g_tty.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    g_tty.raw.c_cflag |= CS8;
    // With both at 0 a read returns at once, with 0 bytes when nothing was typed, so callers must
    // wait by other means such as poll.
    g_tty.raw.c_cc[VMIN] = 0;
    g_tty.raw.c_cc[VTIME] = 0;
    g_resized = 0;
    g_continued = 0;
    // Handlers go in before takeAgain, so raw mode is already covered when it begins.
    if (options.followSignals) {
        handlers_ = new Handlers;
        for (int s : kCrashSignals) handlers_->install(s, onCrash, SA_RESETHAND | SA_NODEFER);
        handlers_->install(SIGWINCH, onResize, SA_RESTART);
        handlers_->install(SIGTSTP, onSuspend, SA_NODEFER);
        g_previousTerminate = std::set_terminate(onTerminate);
    }
    takeAgain();
    active_ = true;
}

void RawTerminal::restore() {
    if (!active_) return;
    active_ = false;
    giveBack();
    tcsetattr(g_tty.in, TCSADRAIN, &g_tty.saved);  // and whatever output waits, drained
}

RawTerminal::~RawTerminal() {
    // The terminal goes back first, while the crash handlers still stand.
    restore();
    if (handlers_) {
        std::set_terminate(g_previousTerminate);
        delete handlers_;
    }
}

std::optional<winsize> RawTerminal::size() const {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return ws;
}

// Reading clears the flag, so several resizes between two calls are reported once.
bool RawTerminal::resized() { return g_resized ? (g_resized = 0, true) : false; }
bool RawTerminal::continued() { return g_continued ? (g_continued = 0, true) : false; }

// Loops because write may take only part of the bytes. On false, some of them may already be out.
bool RawTerminal::write(std::string_view bytes) const {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t w = ::write(out_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace host::terminal
