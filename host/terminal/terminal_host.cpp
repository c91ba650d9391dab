#include "host/terminal/terminal_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>

#include "files/exit_status.h"
#include "host/audio/audio.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/posix_terminal.h"
#include "host/interactive/realtime_pacer.h"
#include "host/terminal/screen_render.h"
#include "host/terminal/terminal_kind.h"

namespace host {
namespace {

using terminal::Frame;

using terminal::RawTerminal;
using terminal::StopSignalScope;

bool bigEnough(const winsize& ws) { return ws.ws_col >= emu::kTextColumns && ws.ws_row >= emu::kTextRows; }

std::chrono::nanoseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Whether the terminal takes 24-bit colours although COLORTERM does not say so: one is set and
// asked back (DECRQSS for SGR), then the device attributes are asked for, which terminals
// answer in order and all answer, so the wait ends as soon as the answers are in (or after
// kColourQueryWait with a terminal that answers nothing). Keys typed meanwhile are lost.
constexpr std::chrono::milliseconds kColourQueryWait{300};

bool terminalTakesDirectColour(const RawTerminal& tty) {
    tty.write("\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m\x1b[c");
    std::string replies;
    const auto deadline = monotonicNow() + kColourQueryWait;
    while (replies.size() < 1024) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonicNow()).count();
        if (left <= 0) break;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buffer[256];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        replies.append(buffer, static_cast<std::size_t>(n));
        std::size_t attributes = replies.find("\x1b[?");
        if (attributes != std::string::npos && replies.find('c', attributes) != std::string::npos) break;
    }
    // "ESC P 1 $ r <the setting> ESC \": the background asked for, as 48;2;1;2;3 or 48:2::1:2:3.
    std::size_t at = replies.find("\x1bP1$r");
    if (at == std::string::npos) return false;
    std::string setting = replies.substr(at, replies.find("\x1b\\", at) - at);
    return setting.find(";1;2;3") != std::string::npos || setting.find(":1:2:3") != std::string::npos;
}

// The terminal went away (hang-up) or a signal asked to stop: the program ends, unwinding to
// where it was started as a DOS terminate would.
[[noreturn]] void stopProgram(int sig) { throw RunStop(128 + sig, ""); }

// --- the frontend the pacer drives -------------------------------------------------------------

class TerminalFrontend : public Frontend {
public:
    TerminalFrontend(const terminal::TerminalKind& kind, const RawTerminal& tty) : tty_(tty), decoder_(kind.utf8) {
        style_.colours = kind.colours;
        style_.utf8 = kind.utf8;
    }

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        if (int sig = StopSignalScope::signal()) stopProgram(sig);
        bool delivered = false;
        auto deliver = [&](const std::vector<emu::KeyStroke>& strokes) {
            // No more than the PC would hold: the rest of a paste is dropped, so the program
            // answers the next key at once instead of working through thousands. What the host
            // watches for itself (its keys, Ctrl-C) comes through all the same.
            for (const auto& k : strokes)
                if (machine.keyboard().roomForAKey() || HostKeys::watches(k)) delivered = press(machine, k) || delivered;
        };
        std::chrono::nanoseconds now = monotonicNow();
        if (decoder_.pending()) {
            std::chrono::nanoseconds left = escapeSince_ + std::chrono::milliseconds(terminal::kEscapeTimeoutMs) - now;
            if (left <= std::chrono::nanoseconds(0)) {
                deliver(decoder_.flush());
                if (delivered) return true;
            }
            timeout = std::min(timeout, std::max(left, std::chrono::nanoseconds(0)));
        }
        if (!waitReadable(timeout)) {
            if (decoder_.pending() &&
                monotonicNow() - escapeSince_ >= std::chrono::milliseconds(terminal::kEscapeTimeoutMs))
                deliver(decoder_.flush());
            return delivered;
        }
        char buffer[1024];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            StopSignalScope::note(SIGHUP);  // the terminal is gone
            stopProgram(SIGHUP);
        }
        if (n > 0) {
            bool wasPending = decoder_.pending();
            deliver(decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
            if (decoder_.pending() && !wasPending) escapeSince_ = monotonicNow();
        }
        return delivered;
    }

    void present(emu::Machine& machine) override {
        if (int sig = StopSignalScope::signal()) stopProgram(sig);
        if (RawTerminal::continued()) shown_.reset();
        if (RawTerminal::resized() || !sizeChecked_) {
            auto ws = tty_.size();
            bool changed = !sizeChecked_ || ws.has_value() != size_.has_value() ||
                           (ws && (ws->ws_col != size_->ws_col || ws->ws_row != size_->ws_row));
            sizeChecked_ = true;
            if (changed) {
                size_ = ws;
                shown_.reset();
                placeScreen();
                writeAll("\x1b[0m\x1b[2J");
            }
        }
        if (size_ && !bigEnough(*size_)) waitForRoom();
        const Frame& frame = composer_.compose(machine.vga(), machine.now());
        std::string out = terminal::renderFrame(shown_ ? &*shown_ : nullptr, frame, style_);
        if (!out.empty()) writeAll(out);
        shown_ = frame;
    }

private:
    // A larger terminal shows the screen in its middle.
    void placeScreen() {
        style_.left = size_ ? std::max(0, (size_->ws_col - emu::kTextColumns) / 2) : 0;
        style_.top = size_ ? std::max(0, (size_->ws_row - emu::kTextRows) / 2) : 0;
    }

    bool waitReadable(std::chrono::nanoseconds timeout) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (timeout < std::chrono::nanoseconds(0)) timeout = std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000), static_cast<long>(timeout.count() % 1'000'000'000)};
        int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0) return false;  // a signal came: the caller looks at the flags
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
            StopSignalScope::note(SIGHUP);
            stopProgram(SIGHUP);
        }
        return r > 0;
    }

    void writeAll(const std::string& s) {
        if (tty_.write(s)) return;
        StopSignalScope::note(SIGHUP);  // nobody to show anything to
        stopProgram(SIGHUP);
    }

    // Too small a terminal: a message in its middle instead of the screen, and the program held
    // until the terminal is large enough (or Ctrl-C, q or Esc ends the run).
    void waitForRoom() {
        for (;;) {
            if (int sig = StopSignalScope::signal()) stopProgram(sig);
            if (RawTerminal::resized()) {
                size_ = tty_.size();
                shown_.reset();
            }
            if (!size_ || bigEnough(*size_)) {
                placeScreen();
                writeAll("\x1b[0m\x1b[2J");
                return;
            }
            showTooSmall(*size_);
            if (waitReadable(std::chrono::milliseconds(250))) {
                char buffer[256];
                ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0 && !(n < 0 && errno == EINTR)) stopProgram(SIGHUP);
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[i] == 3 || buffer[i] == 'q' || buffer[i] == 'Q') stopProgram(SIGINT);
            }
        }
    }

    void showTooSmall(const winsize& ws) {
        std::string lines[2] = {
            "This needs a terminal of at least 80x25; this one is " + std::to_string(ws.ws_col) + "x" +
                std::to_string(ws.ws_row) + ".",
            "Make it larger to go on, or press q to quit.",
        };
        std::string out = "\x1b[0m\x1b[?25l\x1b[2J";
        int top = ws.ws_row / 2;  // 1-based row of the first line, so both sit around the middle
        for (int i = 0; i < 2; ++i) {
            std::string& l = lines[i];
            if (l.size() > ws.ws_col) l.resize(ws.ws_col);
            int column = (static_cast<int>(ws.ws_col) - static_cast<int>(l.size())) / 2 + 1;
            int row = std::max(1, std::min<int>(top + i, ws.ws_row));
            out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H" + l;
        }
        writeAll(out);
    }

    const RawTerminal& tty_;
    terminal::KeyDecoder decoder_;
    terminal::FrameComposer composer_;
    terminal::RenderStyle style_;
    std::chrono::nanoseconds escapeSince_{0};
    bool sizeChecked_ = false;
    std::optional<winsize> size_;  // nothing when the terminal does not tell
    std::optional<Frame> shown_;
};

// What stays in the terminal after the run: the last screen (blink shown in its visible phase),
// then the program's standard output unless it can already be read on that screen. A terminal
// too narrow or short for the screen gets the output alone: 80-column rows would wrap into a
// mess there.
void printAftermath(const emu::Machine& machine, const terminal::TerminalKind& kind, const RawTerminal& tty) {
    emu::Nanos blinkVisible = machine.now() / (32 * emu::kFrameNanos) * (32 * emu::kFrameNanos);
    Frame last = terminal::composeFrame(machine.vga(), blinkVisible);
    auto size = tty.size();
    const bool showScreen = !size || bigEnough(*size);
    terminal::RenderStyle style;
    style.colours = kind.colours;
    style.utf8 = kind.utf8;
    std::string out = showScreen ? terminal::renderFinalScreen(last, style) : std::string();
    const std::string& dosText = machine.dos().standardOutput();
    std::string text = terminal::standardOutputAsText(dosText, kind.utf8);
    if (!text.empty() && !(showScreen && terminal::textLegibleOnScreen(dosText, last))) {
        out += "\x1b[0m";
        out += text;
        if (text.back() != '\n') out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int runInTerminal(const ProgramInfo& program, const emu::MachineConfig& config, const HostKeyOptions& keys) {
    const std::string self = commandName(program.name);
    terminal::TerminalKind kind = terminal::terminalKindFromEnvironment();
    if (kind.dumb) {
        std::fprintf(stderr,
                     "%s: this terminal (TERM=dumb) cannot move the cursor or show colours; run it in a terminal "
                     "that can (TERM=xterm, say), in a window, or with --headless\n",
                     self.c_str());
        return exit_status::kUsage;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: the terminal host needs a terminal for its input and output\n", self.c_str());
        return 1;
    }
    // Stop signals: a second one while the program has not got round to the first ends the
    // process at once, the terminal given back.
    StopSignalScope stops(true);
    RawTerminal tty(STDIN_FILENO, STDOUT_FILENO, {.alternateScreen = true, .followSignals = true});
    if (!tty.active()) {
        std::fprintf(stderr, "%s: %s\n", self.c_str(), tty.error().c_str());
        return 1;
    }
    if (kind.colours != terminal::ColourDepth::Direct && terminalTakesDirectColour(tty))
        kind.colours = terminal::ColourDepth::Direct;
    TerminalFrontend frontend(kind, tty);
    // The audio device opens the first time the chip's sound comes (most programs never use
    // the chip). Without one the run goes on silent: the screen is no place to say so.
    audio::LatePlayer sound({}, [&stops] { stops.reassert(); });
    RunEnd end;
    end.release = [&tty] { tty.restore(); };
    end.printOutput = [&kind, &tty](const emu::Machine& machine) {
        if (StopSignalScope::signal() != SIGHUP) printAftermath(machine, kind, tty);
    };
    return runRealtime(program, config, frontend, &sound, end, keys);
}

}  // namespace host
