#include "host/door/door_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "files/exit_status.h"
#include "host/door/door_input.h"
#include "host/door/door_screen.h"
#include "host/door/drop_file.h"
#include "host/door/telnet.h"
#include "host/terminal/posix_terminal.h"
#include "host/interactive/realtime_pacer.h"
#include "host/interactive/virtual_pacer.h"
#include "text/quote.h"

namespace host {
namespace {

using namespace door;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the terminal has to say what it is, for each of the two questions.
constexpr milliseconds kAskTimeout{500};
// How long the last words (a goodbye) may take to go out before the door gives up on them.
constexpr milliseconds kLastWordsTimeout{1000};
// Telnet answers are dropped rather than queued once this much waits to go (a caller
// flooding options); a frame is far less.
constexpr std::size_t kMaxQueuedReplies = 64 * 1024;
// A frame is drawn only while the socket holds less than this unsent: frames wait neither in
// the door nor, beyond this, in the system's buffer (which may hold seconds of a slow link).
constexpr int kMaxUnsentInSocket = 16 * 1024;
// The most read from the caller at once; the rest waits in the socket.
constexpr std::size_t kReadChunk = 4096;

// The connection to the caller: non-blocking, telnet-escaped output kept in one buffer that
// holds at most the frame being sent, and reads that notice a hang-up.
class Link {
public:
    Link(int in, int out, bool telnet, std::string gone) : in_(in), out_(out), telnet_(telnet), gone_(std::move(gone)) {
        struct stat st{};
        socket_ = fstat(out_, &st) == 0 && S_ISSOCK(st.st_mode);
        for (int fd : {in_, out_}) {
            int flags = fcntl(fd, F_GETFL);
            savedFlags_.push_back({fd, flags});
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        if (socket_) {
            int one = 1;
            setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
        }
    }
    ~Link() {
        // The board gets its socket back as it gave it (the flags are shared with it).
        for (auto it = savedFlags_.rbegin(); it != savedFlags_.rend(); ++it)
            if (it->second >= 0) fcntl(it->first, F_SETFL, it->second);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void queue(std::string_view bytes) {
        if (telnet_) appendEscapingIac(pending_, bytes);
        else pending_.append(bytes);
    }
    // Bytes that are protocol, not screen: sent as they are.
    void queueRaw(std::string_view bytes) {
        if (pending_.size() - sent_ < kMaxQueuedReplies) pending_.append(bytes);
    }
    bool idle() const { return sent_ == pending_.size(); }

    // Whether a new frame may go now: nothing of ours waits, and the socket's own queue is
    // short. Sends what waits first.
    bool readyForFrame() {
        if (!flush()) return false;
        int unsent = 0;
        return !socket_ || ioctl(out_, SIOCOUTQ, &unsent) != 0 || unsent < kMaxUnsentInSocket;
    }

    // Writes what the connection takes now; true when everything queued is gone.
    bool flush() {
        while (sent_ < pending_.size()) {
            const char* p = pending_.data() + sent_;
            std::size_t n = pending_.size() - sent_;
            ssize_t w = socket_ ? ::send(out_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(out_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (w <= 0) throw RunStop(exit_status::kHangUp, gone_);
            sent_ += static_cast<std::size_t>(w);
            bytesSent_ += static_cast<std::uint64_t>(w);
        }
        pending_.clear();
        sent_ = 0;
        return true;
    }

    // Waits up to `timeout` for the caller's bytes (and, while output waits, for room to send
    // it, which is then sent). Returns what was read, empty when nothing came.
    std::string waitAndRead(std::chrono::nanoseconds timeout) {
        if (timeout.count() < 0) timeout = std::chrono::nanoseconds(0);
        pollfd p[2] = {{in_, POLLIN, 0}, {out_, POLLOUT, 0}};
        nfds_t count = idle() ? 1 : (in_ == out_ ? 1 : 2);
        if (!idle() && in_ == out_) p[0].events |= POLLOUT;
        timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000), static_cast<long>(timeout.count() % 1'000'000'000)};
        int r = ppoll(p, count, &ts, nullptr);
        if (r <= 0) return {};
        short inEvents = p[0].revents;
        short outEvents = in_ == out_ ? p[0].revents : p[1].revents;
        if (outEvents & (POLLOUT | POLLERR | POLLHUP)) flush();
        if (!(inEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return {};
        char buffer[kReadChunk];
        ssize_t n = ::read(in_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        if (n <= 0) throw RunStop(exit_status::kHangUp, gone_);
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // Sends what is queued, waiting up to `timeout` for a slow connection; a gone caller or
    // the timeout lets the rest go.
    void drain(milliseconds timeout) {
        auto until = Clock::now() + timeout;
        try {
            while (!flush()) {
                auto left = until - Clock::now();
                if (left <= Clock::duration::zero()) break;
                pollfd p{out_, POLLOUT, 0};
                poll(&p, 1, static_cast<int>(std::chrono::duration_cast<milliseconds>(left).count()) + 1);
            }
        } catch (const RunStop&) {
        }
    }

    std::uint64_t bytesSent() const { return bytesSent_; }

private:
    int in_, out_;
    bool telnet_;
    bool socket_ = false;
    std::string gone_;
    std::string pending_;
    std::size_t sent_ = 0;
    std::uint64_t bytesSent_ = 0;
    std::vector<std::pair<int, int>> savedFlags_;
};

std::vector<int> reportNumbers(std::string_view report) {
    std::vector<int> numbers;
    int n = -1;
    for (char c : report.substr(3)) {
        if (c >= '0' && c <= '9') {
            n = (n < 0 ? 0 : n) * 10 + (c - '0');
            if (n > 100000) n = 100000;
        } else {
            if (n >= 0) numbers.push_back(n);
            n = -1;
        }
    }
    return numbers;
}

// What the terminal said it is.
struct Terminal {
    TerminalCaps caps;
    bool cterm = false;
    std::string kind = "ANSI";
};

class DoorFrontend : public Frontend {
public:
    DoorFrontend(Link& link, DoorInput& input, const std::string& who, const DoorOptions& options,
                 std::optional<Clock::time_point> endAt)
        : link_(link), input_(input), who_(who), endAt_(endAt),
          idleLimit_(options.idleLimit), lastKey_(Clock::now()) {}

    // Asks the terminal what it is, with a short timeout for each question; keys typed
    // meanwhile are kept for the program.
    Terminal askTerminal() {
        Terminal t;
        link_.queue("\x1b[c");
        link_.flush();
        auto deadline = Clock::now() + kAskTimeout;
        bool answered = false, features = false, fontState = false;
        while (Clock::now() < deadline) {
            DoorInput::Result r = read(deadline - Clock::now());
            // Keys typed meanwhile are kept for the program, as many as a keyboard buffer holds.
            for (const auto& k : r.keys)
                if (early_.size() < 15) early_.push_back(k);
            for (const std::string& report : r.reports) {
                if (report.rfind("\x1b[=67;84;101;114;109", 0) == 0 && report.back() == 'c' && !t.cterm) {
                    t.cterm = true;
                    t.kind = "CTerm";
                    t.caps.c0Glyphs = true;  // the family shows the code page's glyphs 1..31
                    link_.queue("\x1b[<c\x1b[=1n");
                    link_.flush();
                    deadline = Clock::now() + kAskTimeout;
                } else if (report.rfind("\x1b[<", 0) == 0 && report.back() == 'c' && t.cterm) {
                    for (int f : reportNumbers(report)) {
                        if (f == 1) t.caps.fonts = true;
                        if (f == 2) t.caps.palette = true;
                    }
                    features = true;
                } else if (report.rfind("\x1b[=1;", 0) == 0 && report.back() == 'n' && t.cterm) {
                    std::vector<int> n = reportNumbers(report);
                    if (n.size() >= 2 && n[1] >= 1 && n[1] <= 255) t.caps.fontSlot = n[1];
                    fontState = true;
                }
                answered = answered || report.back() == 'c';
            }
            if (answered && (!t.cterm || (features && fontState))) break;
        }
        input_.setDeleteIsDel(t.cterm);
        return t;
    }

    void setTerminal(const Terminal& t) { caps_ = t.caps; }

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        try {
            return pump(machine, timeout);
        } catch (const RunStop&) {
            stopped_ = true;
            throw;
        }
    }

    void present(emu::Machine& machine) override {
        try {
            show(machine);
        } catch (const RunStop&) {
            stopped_ = true;
            throw;
        }
    }

    // Timing marks are answered once the keys sent before them have reached the program,
    // it waits for the next, and the screen it waits on has gone out.
    void keyWait(emu::Machine&) override {
        if (marks_ == 0 || behind_ || input_.pending() || !early_.empty()) return;
        for (; marks_ > 0; --marks_) link_.queueRaw(timingMarkReply());
        link_.flush();
    }

    // Whether the host ended the run (its line is then printed by the run path).
    bool stopped() const { return stopped_; }
    // Frames the connection could not take when they were due.
    std::uint64_t framesDropped() const { return framesDropped_; }

    // The caller is let go with one line; the run ends with `status`.
    [[noreturn]] void goodbye(const std::string& line, int status, const std::string& log) {
        finish(line);
        throw RunStop(status, log);
    }

    // The terminal as it was, and a last line when there is one.
    void finish(const std::string& line = {}) {
        if (finished_) return;
        finished_ = true;
        std::string out = doorScreenEnd(caps_);
        if (!line.empty()) out += "\x1b[2J\x1b[H" + line + "\r\n";
        else out += "\x1b[25;1H\r\n";
        link_.queue(out);
        link_.drain(kLastWordsTimeout);
    }

private:
    bool pump(emu::Machine& machine, std::chrono::nanoseconds timeout) {
        checkClocks();
        bool delivered = deliver(machine, std::move(early_));
        early_.clear();
        if (delivered) return true;
        auto now = Clock::now();
        if (input_.pending()) {
            auto left = escapeSince_ + milliseconds(kEscapeWaitMs) - now;
            if (left <= Clock::duration::zero()) {
                DoorInput::Result r;
                input_.flush(r);
                return deliver(machine, std::move(r.keys));
            }
            timeout = std::min<std::chrono::nanoseconds>(timeout, left);
        }
        DoorInput::Result r = read(timeout);
        return deliver(machine, std::move(r.keys));
    }

    void show(emu::Machine& machine) {
        checkClocks();
        // A frame the connection cannot take yet is dropped: the next one is drawn from
        // what the caller has to the newest screen.
        behind_ = !link_.readyForFrame();
        if (behind_) {
            ++framesDropped_;
            return;
        }
        if (!shown_) link_.queue(doorScreenStart());
        const DoorScreen& next = composer_.compose(machine.vga(), machine.now(), caps_);
        std::string out = renderDoorScreen(shown_ ? &*shown_ : nullptr, next, caps_);
        if (!out.empty()) {
            link_.queue(out);
            link_.flush();
        }
        shown_ = next;
    }

    DoorInput::Result read(std::chrono::nanoseconds timeout) {
        DoorInput::Result r;
        std::string bytes = link_.waitAndRead(timeout);
        if (bytes.empty()) return r;
        bool wasPending = input_.pending();
        input_.feed(bytes, r);
        marks_ += r.timingMarks;
        if (input_.pending() && !wasPending) escapeSince_ = Clock::now();
        if (!r.replies.empty()) {
            link_.queueRaw(r.replies);
            link_.flush();
        }
        return r;
    }

    bool deliver(emu::Machine& machine, std::vector<emu::KeyStroke> keys) {
        if (keys.empty()) return false;
        lastKey_ = Clock::now();
        // No more than the PC would hold: the rest of a flood is dropped.
        for (const auto& k : keys)
            if (machine.keyboard().roomForAKey()) machine.keyboard().press(machine.now(), k);
        return true;
    }

    void checkClocks() {
        // A stopping signal (the board or systemd closing the door): a goodbye, and the
        // terminal's palette and font given back.
        if (int sig = terminal::StopSignalScope::signal())
            goodbye("The board is closing this door. Goodbye!", 128 + sig,
                    who_ + ": stopped by signal " + std::to_string(sig));
        auto now = Clock::now();
        if (endAt_ && now >= *endAt_)
            goodbye("Your time is up for today. Goodbye!", 0, who_ + ": time is up, sent back to the board");
        if (now - lastKey_ >= idleLimit_) {
            auto s = idleLimit_.count();
            auto count = [](long long n, const char* unit) {
                return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
            };
            std::string idle = s % 60 == 0 ? count(s / 60, "minute") : count(s, "second");
            goodbye("No key for " + idle + ". Goodbye!", 0, who_ + ": idle for " + idle + ", disconnected");
        }
    }

    Link& link_;
    DoorInput& input_;
    std::string who_;
    std::optional<Clock::time_point> endAt_;
    std::chrono::seconds idleLimit_;
    Clock::time_point lastKey_;
    Clock::time_point escapeSince_{};
    TerminalCaps caps_;
    DoorComposer composer_;
    std::optional<DoorScreen> shown_;
    std::vector<emu::KeyStroke> early_;
    std::uint64_t framesDropped_ = 0;
    int marks_ = 0;        // timing marks not yet answered
    bool behind_ = false;  // the last frame could not go out
    bool finished_ = false;
    bool stopped_ = false;
};

std::string peerName(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

int runDoor(const ProgramInfo& program, const emu::MachineConfig& config, const DoorOptions& options) {
    const std::string self = commandName(program.name);
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    bool telnet = true;
    std::string who;
    std::optional<DropFile> drop;
    if (options.dropFile) {
        try {
            drop = readDropFile(*options.dropFile);
        } catch (const DropFileError& e) {
            reportMessage(self, e.what());
            return exit_status::kBadData;
        }
        who = "node " + std::to_string(drop->node) + ": " +
              (drop->callerName.empty() ? std::string("the caller") : text::quoted(drop->callerName, 64));
        if (drop->comm == DropFile::Comm::Serial) {
            reportMessage(self, who + ": the drop file asks for a serial line (comm type 1); this door runs "
                                      "over telnet (comm type 2) or on the local console (comm type 0)");
            return exit_status::kBadData;
        }
        if (drop->comm == DropFile::Comm::Telnet) {
            struct stat st{};
            if (fstat(drop->handle, &st) != 0 || !S_ISSOCK(st.st_mode)) {
                reportMessage(self, who + ": the socket handle " + std::to_string(drop->handle) +
                                        " of the drop file (line 2) is not an open socket");
                return exit_status::kBadData;
            }
            in = out = drop->handle;
        } else {
            telnet = false;
        }
    } else {
        std::string peer = peerName(in);
        who = peer.empty() ? "the caller" : "the caller from " + peer;
    }

    // A write to a caller who has gone must not end the process before it has tidied up; a
    // stop signal ends the call at the next look.
    terminal::StopSignalScope stops;
    // A sysop's try on the local console: raw, and given back on every way out.
    terminal::RawTerminal console(in, out, {});
    Link link(in, out, telnet, who + ": hung up");
    DoorInput input(telnet);
    std::optional<Clock::time_point> endAt;
    if (drop) {
        // Ends half a minute before the board's time runs out (half the time when less is left).
        auto left = std::chrono::seconds(drop->timeLeftMinutes * 60);
        endAt = Clock::now() + left - std::min<std::chrono::seconds>(std::chrono::seconds(30), left / 2);
    }
    DoorFrontend frontend(link, input, who, options, endAt);

    int status = 0;
    try {
        if (!drop) {
            link.queueRaw(input.telnet().opening());
            link.flush();
        }
        if (drop && drop->timeLeftMinutes == 0)
            frontend.goodbye("You have no time left for today. Goodbye!", 0, who + ": no time left, sent back to the board");
        Terminal terminal = frontend.askTerminal();
        frontend.setTerminal(terminal);
        RunEnd end;
        end.release = [&] { frontend.finish(); };
        end.printOutput = [](const emu::Machine&) {};  // the caller has seen the last screen
        status = options.virtualTime ? runVirtual(program, config, frontend, end)
                                     : runRealtime(program, config, frontend, nullptr, end);
        if (!frontend.stopped()) {
            std::string size = input.telnet().columns() > 0 ? ", window " + std::to_string(input.telnet().columns()) +
                                                                  "x" + std::to_string(input.telnet().rows())
                                                            : "";
            std::string dropped = frontend.framesDropped() > 0
                                      ? ", " + std::to_string(frontend.framesDropped()) + " frames dropped"
                                      : "";
            reportMessage(self, who + ": left (" + terminal.kind + size + ", " + std::to_string(link.bytesSent()) +
                                    " bytes sent" + dropped + "), status " + std::to_string(status));
        }
    } catch (const RunStop& stop) {
        reportMessage(self, stop.what());
        status = stop.status;
    }
    return status;
}

}  // namespace host
