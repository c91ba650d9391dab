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
#include "host/door/terminal_probe.h"
#include "host/terminal/posix_terminal.h"
#include "host/interactive/realtime_pacer.h"
#include "host/interactive/virtual_pacer.h"
#include "text/quote.h"

namespace host {
namespace {

using namespace door;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the first screen waits for the terminal to say what it is; an answer that comes
// later upgrades the call then.
constexpr milliseconds kAskTimeout{100};
// How long a caller with a short window reads the line that says so before the screen comes.
constexpr milliseconds kShortWindowNotice{2000};
// The most frames a second a caller is sent.
constexpr emu::Nanos kFrameRate = 25;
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
    Link(int in, int out, bool telnet) : in_(in), out_(out), telnet_(telnet) {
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
            if (w <= 0) throw RunStop(exit_status::kHangUp, "hung up");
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
        if (n <= 0) throw RunStop(exit_status::kHangUp, "hung up");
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

    // Waits up to `timeout` until a frame may go (readyForFrame).
    void waitForRoom(milliseconds timeout) {
        auto until = Clock::now() + timeout;
        try {
            while (!readyForFrame() && Clock::now() < until) {
                pollfd p{out_, POLLOUT, 0};
                poll(&p, 1, 5);
                if (idle()) usleep(5000);  // the system's buffer drains as the caller reads
            }
        } catch (const RunStop&) {
        }
    }

    std::uint64_t bytesSent() const { return bytesSent_; }

private:
    int in_, out_;
    bool telnet_;
    bool socket_ = false;
    std::string pending_;
    std::size_t sent_ = 0;
    std::uint64_t bytesSent_ = 0;
    std::vector<std::pair<int, int>> savedFlags_;
};

class DoorFrontend : public Frontend {
public:
    DoorFrontend(Link& link, DoorInput& input, const DoorOptions& options, std::optional<Clock::time_point> endAt,
                 bool asciiOnly)
        : link_(link), input_(input), endAt_(endAt), idleLimit_(options.idleLimit), lastKey_(Clock::now()),
          virtualTime_(options.virtualTime) {
        caps_.asciiOnly = asciiOnly;
    }

    // Asks the terminal what it is and waits a moment for the answers (keys typed meanwhile
    // are kept for the program); what comes later upgrades the call when it comes.
    void askTerminal() {
        link_.queue(TerminalProbe::kQuestion);
        link_.flush();
        auto deadline = Clock::now() + kAskTimeout;
        while (!probe_.settled() && Clock::now() < deadline) {
            DoorInput::Result r = read(deadline - Clock::now());
            // As many as a keyboard buffer holds.
            for (const auto& k : r.keys)
                if (early_.size() < 15) early_.push_back(k);
        }
    }

    const Terminal& terminal() const { return probe_.terminal(); }

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        try {
            return pump(machine, timeout);
        } catch (const RunStop& stop) {
            throw stopped(stop);
        }
    }

    void present(emu::Machine& machine) override {
        try {
            show(machine);
        } catch (const RunStop& stop) {
            throw stopped(stop);
        }
    }

    // Timing marks are answered once the keys sent before them have reached the program,
    // it waits for the next, and the screen it waits on has gone out.
    void keyWait(emu::Machine& machine) override {
        try {
            show(machine, true);
            if (marks_ == 0 || behind_ || input_.pending() || !early_.empty()) return;
            for (; marks_ > 0; --marks_) link_.queueRaw(timingMarkReply());
            link_.flush();
        } catch (const RunStop& stop) {
            throw stopped(stop);
        }
    }

    // How the host ended the run, when it did (empty: the program ended it).
    const std::string& ending() const { return ending_; }
    // Frames the connection could not take when they were due.
    std::uint64_t framesDropped() const { return framesDropped_; }

    // The screen the program left, whatever the frames before it could take.
    void showLast(emu::Machine& machine) {
        if (finished_ || ending_ == "hung up") return;
        link_.waitForRoom(kLastWordsTimeout);
        try {
            show(machine, true);
        } catch (const RunStop& stop) {
            throw stopped(stop);
        }
    }

    // The caller is let go with one line; the call ends with `status`, `how` for the log.
    [[noreturn]] void goodbye(const std::string& line, int status, const std::string& how) {
        finish(line);
        throw RunStop(status, how);
    }

    // The terminal as it was: colours, palette and font given back, and the cursor below the
    // picture without scrolling it (on a window of 25 rows, at the start of the last row,
    // cleared for the caller's own program to write its words in); or a last line alone.
    void finish(const std::string& line = {}) {
        if (finished_) return;
        finished_ = true;
        std::string out = doorScreenEnd(caps_);
        int rows = input_.telnet().rows();
        if (!line.empty()) out += "\x1b[2J\x1b[H" + line + "\r\n";
        else if (rows > emu::kTextRows) out += "\x1b[" + std::to_string(emu::kTextRows + 1) + ";1H";
        else out += "\x1b[" + std::to_string(std::min(caps_.rows, emu::kTextRows)) + ";1H\x1b[K";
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

    // `force`: the screen as it stands now, however soon after the last frame.
    void show(emu::Machine& machine, bool force = false) {
        checkClocks();
        // Frames at most kFrameRate a second of machine time: a caller's terminal shows fades
        // and a marquee smoothly at that rate, and the link carries less than half of the
        // card's 70. The screen a key wait shows always goes.
        if (shown_ && !force && machine.now() < nextFrameAt_) return;
        // A frame the connection cannot take yet is dropped: the next one is drawn from
        // what the caller has to the newest screen. In virtual time, where machine time does
        // not follow the wall, the machine waits for the caller instead: every frame goes.
        if (virtualTime_) link_.waitForRoom(kLastWordsTimeout);
        behind_ = !link_.readyForFrame();
        if (behind_) {
            ++framesDropped_;
            return;
        }
        if (noticeUntil_ && Clock::now() < *noticeUntil_) return;  // the caller reads the line
        if (!shown_) link_.queue(doorScreenStart());
        const DoorScreen& next = composer_.compose(machine.vga(), machine.now(), caps_);
        std::string out = encoder_.encode(shown_ ? &*shown_ : nullptr, next, caps_);
        if (!out.empty()) {
            link_.queue(out);
            link_.flush();
        }
        shown_ = next;
        nextFrameAt_ = machine.now() + emu::kSecond / kFrameRate;
    }

    DoorInput::Result read(std::chrono::nanoseconds timeout) {
        DoorInput::Result r;
        std::string bytes = link_.waitAndRead(timeout);
        if (bytes.empty()) return r;
        bool wasPending = input_.pending();
        input_.feed(bytes, r);
        marks_ += r.timingMarks;
        if (input_.pending() && !wasPending) escapeSince_ = Clock::now();
        for (const std::string& report : r.reports) link_.queue(probe_.take(report));
        if (!r.replies.empty()) link_.queueRaw(r.replies);
        link_.flush();
        follow();
        return r;
    }

    // What the terminal said since, and the window it reported: a change is drawn afresh at
    // the next frame (a palette terminal gets its palette and font then).
    void follow() {
        TerminalCaps caps = probe_.terminal().caps;
        caps.asciiOnly = caps_.asciiOnly;
        caps.rows = input_.telnet().rows() > 0 ? input_.telnet().rows() : emu::kTextRows;
        if (caps == caps_) return;
        if (rowsLeftOut(caps.rows) > 0 && rowsLeftOut(caps.rows) != rowsLeftOut(caps_.rows)) tellShortWindow(caps.rows);
        caps_ = caps;
        input_.setDeleteIsDel(probe_.terminal().cterm);
        shown_.reset();
    }

    void tellShortWindow(int rows) {
        int skip = rowsLeftOut(rows);
        std::string line = "Your window has " + std::to_string(rows) + " rows, the screen 25: its top " +
                           (skip == 1 ? std::string("row is") : std::to_string(skip) + " rows are") + " left out.";
        link_.queue("\x1b[0m\x1b[2J\x1b[H" + line.substr(0, emu::kTextColumns));
        noticeUntil_ = Clock::now() + kShortWindowNotice;
    }

    // A RunStop from within the run: kept for the log line, which the door writes itself.
    RunStop stopped(const RunStop& stop) {
        if (ending_.empty()) ending_ = stop.what();
        return RunStop(stop.status, "");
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
            goodbye("The board is closing this door. Goodbye!", 128 + sig, "stopped by signal " + std::to_string(sig));
        auto now = Clock::now();
        if (endAt_ && now >= *endAt_)
            goodbye("Your time is up for today. Goodbye!", 0, "time is up, sent back to the board");
        if (now - lastKey_ >= idleLimit_) {
            auto s = idleLimit_.count();
            auto count = [](long long n, const char* unit) {
                return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
            };
            std::string idle = s % 60 == 0 ? count(s / 60, "minute") : count(s, "second");
            goodbye("No key for " + idle + ". Goodbye!", 0, "idle for " + idle + ", disconnected");
        }
    }

    Link& link_;
    DoorInput& input_;
    TerminalProbe probe_;
    std::optional<Clock::time_point> endAt_;
    std::optional<Clock::time_point> noticeUntil_;
    std::chrono::seconds idleLimit_;
    Clock::time_point lastKey_;
    bool virtualTime_;
    Clock::time_point escapeSince_{};
    TerminalCaps caps_;
    DoorComposer composer_;
    DoorEncoder encoder_;
    std::optional<DoorScreen> shown_;
    std::vector<emu::KeyStroke> early_;
    std::uint64_t framesDropped_ = 0;
    emu::Nanos nextFrameAt_ = 0;
    int marks_ = 0;        // timing marks not yet answered
    bool behind_ = false;  // the last frame could not go out
    bool finished_ = false;
    std::string ending_;
};

// The address of the caller at the other end of socket `fd` (an IPv4 caller of an IPv6
// socket as IPv4); empty when `fd` is no network socket.
std::string peerName(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
        else inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
    return text;
}

bool isSocket(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// How the caller is reached, and who it is for the log.
struct Call {
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    bool telnet = true;
    std::optional<DropFile> drop;
    std::string who;  // node, caller and address
};

// The call the options and the drop file describe; a message and the exit status when there
// can be none.
std::optional<int> openCall(const std::string& self, const DoorOptions& options, Call& call) {
    int node = static_cast<int>(getpid());  // a call without a board's node number
    std::string caller;
    if (options.dropFile) {
        try {
            call.drop = readDropFile(*options.dropFile);
        } catch (const DropFileError& e) {
            reportMessage(self, e.what());
            return exit_status::kBadData;
        }
        const DropFile& d = *call.drop;
        if (d.node > 0) node = d.node;
        caller = d.callerName.empty() ? "" : " " + text::quoted(d.callerName, 64);
        call.telnet = d.comm == DropFile::Comm::Telnet;
        if (call.telnet) call.in = call.out = d.handle;
    } else {
        call.telnet = !options.stdio;
    }
    std::string peer = isSocket(call.in) ? peerName(call.in) : "";
    call.who = "node " + std::to_string(node) + caller + (peer.empty() ? "" : " from " + peer);
    if (call.drop && call.drop->comm == DropFile::Comm::Serial) {
        reportMessage(self, call.who + ": the drop file asks for a serial line (comm type 1); this door runs over "
                                       "telnet (comm type 2) or on standard input and output (comm type 0)");
        return exit_status::kBadData;
    }
    if (call.drop && call.telnet && !isSocket(call.in)) {
        reportMessage(self, call.who + ": the socket handle " + std::to_string(call.in) +
                                " of the drop file (line 2) is not an open socket");
        return exit_status::kBadData;
    }
    if (!call.drop && call.telnet && !isSocket(call.in)) {
        reportMessage(self, "--telnet needs the telnet connection (a socket) on standard input and output; for a "
                            "board that runs doors in a terminal, use --stdio");
        return exit_status::kUsage;
    }
    return std::nullopt;
}

// "1 h 02 min 03 s", "4 min 05 s", "6 s".
std::string callLength(Clock::duration d) {
    long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[48];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", s / 3600, s / 60 % 60, s % 60);
    else if (s >= 60) std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld s", s);
    return text;
}

// The moment the call must end: half a minute before the board's time runs out (half the
// time when less is left); none without a drop file.
std::optional<Clock::time_point> endOf(const Call& call) {
    if (!call.drop) return std::nullopt;
    auto left = std::chrono::seconds(call.drop->timeLeftSeconds);
    return Clock::now() + left - std::min<std::chrono::seconds>(std::chrono::seconds(30), left / 2);
}

// The call itself, from the telnet opening to the program's end; returns its status.
int runCall(const ProgramInfo& program, const emu::MachineConfig& config, const DoorOptions& options,
            const Call& call, DoorFrontend& frontend, Link& link, DoorInput& input) {
    if (call.telnet && !call.drop) {
        link.queueRaw(input.telnet().opening());
        link.flush();
    }
    if (call.drop && call.drop->timeLeftSeconds == 0)
        frontend.goodbye("You have no time left for today. Goodbye!", 0, "no time left, sent back to the board");
    frontend.askTerminal();
    RunEnd end;
    end.linger = [&](emu::Machine& machine, const RunOutcome&) { frontend.showLast(machine); };
    end.release = [&] { frontend.finish(); };
    end.printOutput = [](const emu::Machine&) {};  // the caller has seen the last screen
    return options.virtualTime ? runVirtual(program, config, frontend, end)
                               : runRealtime(program, config, frontend, nullptr, end);
}

}  // namespace

int runDoor(const ProgramInfo& program, const emu::MachineConfig& config, const DoorOptions& options) {
    const std::string self = commandName(program.name);
    Call call;
    if (std::optional<int> refused = openCall(self, options, call)) return *refused;
    // A write to a caller who has gone must not end the process before it has tidied up; a
    // stop signal ends the call at the next look.
    terminal::StopSignalScope stops;
    // A sysop's try on the console, or a board's pseudo-terminal: raw while the call lasts.
    terminal::RawTerminal console(call.in, call.out, {});
    Link link(call.in, call.out, call.telnet);
    DoorInput input(call.telnet);
    DoorFrontend frontend(link, input, options, endOf(call), call.drop && call.drop->asciiOnly);
    const auto start = Clock::now();
    int status = 0;
    std::string how;
    try {
        status = runCall(program, config, options, call, frontend, link, input);
        how = frontend.ending().empty() ? "left with status " + std::to_string(status) : frontend.ending();
    } catch (const RunStop& stop) {
        status = stop.status;
        how = stop.what();
    }
    // One line for the whole call.
    const TelnetInput& t = input.telnet();
    std::string window = t.columns() > 0 ? ", window " + std::to_string(t.columns()) + "x" + std::to_string(t.rows()) : "";
    reportMessage(self, call.who + ": " + how + " after " + callLength(Clock::now() - start) + "; " +
                            frontend.terminal().kind + window + ", " + std::to_string(link.bytesSent()) + " bytes sent, " +
                            std::to_string(frontend.framesDropped()) + " frames dropped");
    return status;
}

}  // namespace host
