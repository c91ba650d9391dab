// The door host's figures, measured on the real reader and advert binaries with the test
// terminal of tests/door at the caller's end (over socket pairs):
//   - bytes sent for the whole tour and for one minute of the advert's marquee, to a CTerm
//     terminal (palette, fonts) and to a plain ANSI terminal;
//   - CPU and memory of one caller's process while the reader waits in the section menu;
//   - 50 callers at once in the section menu: how soon each is answered after a key.
// Prints a table; exits 1 when a figure is out of its bound (1 % CPU, 15 MB, 50 ms).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/tour_walk.h"

namespace {

namespace fs = std::filesystem;
using namespace door_test;
using Clock = std::chrono::steady_clock;

fs::path g_screens;

std::uint64_t tourBytes(const Dialect& d) {
    Session s = Session::exec({binary("reader"), "--telnet"}, issueFolder());
    s.answer = d.answer;
    std::string why;
    if (!walkTour(s, d, g_screens, why)) std::fprintf(stderr, "door_bench: %s\n", why.c_str());
    s.wait(10000);
    return s.term.bytes;
}

std::uint64_t marqueeBytes(const Dialect& d) {
    Session s = Session::exec({binary("advert"), "--telnet"}, issueFolder());
    s.answer = d.answer;
    s.pump(5000);  // the picture is drawn; then a minute of the marquee alone
    std::uint64_t before = s.term.bytes;
    s.pump(60000);
    return s.term.bytes - before;
}

// User and system time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/<file> ("VmHWM:", "Pss:") in megabytes.
double procMegabytes(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// Brings a caller to the section menu.
bool toMenu(Session& s, const std::vector<std::uint8_t>& title, const std::vector<std::uint8_t>& letter,
            const std::vector<std::uint8_t>& menu) {
    if (!s.until([&] { return shows(s.term, title, false); }, 60000)) return false;
    s.send(" ");
    if (!s.until([&] { return shows(s.term, letter, false); }, 20000)) return false;
    s.send("\x1b");
    return s.until([&] { return shows(s.term, menu, false); }, 20000);
}

void row(const char* what, const std::string& value) { std::printf("%-56s %12s\n", what, value.c_str()); }
std::string fixed(double v, const char* unit, int decimals = 1) {
    char s[64];
    std::snprintf(s, sizeof s, "%.*f %s", decimals, v, unit);
    return s;
}

}  // namespace

int main() {
    g_screens = fs::temp_directory_path() / ("door-bench-" + std::to_string(getpid()));
    if (!makeHeadlessScreens(g_screens)) {
        std::fprintf(stderr, "door_bench: the headless tour failed\n");
        return 1;
    }
    auto title = readScreen(g_screens / "title.screen"), letter = readScreen(g_screens / "letter.screen"),
         menu = readScreen(g_screens / "menu.screen");
    bool ok = true;

    // Bytes sent, the four runs side by side.
    std::uint64_t bytes[4] = {};
    {
        std::vector<std::thread> runs;
        runs.emplace_back([&] { bytes[0] = tourBytes(kCTerm); });
        runs.emplace_back([&] { bytes[1] = tourBytes(kPlain); });
        runs.emplace_back([&] { bytes[2] = marqueeBytes(kCTerm); });
        runs.emplace_back([&] { bytes[3] = marqueeBytes(kPlain); });
        for (auto& t : runs) t.join();
    }
    row("figure", "value");
    row("bytes sent, whole tour, CTerm (palette, fonts)", std::to_string(bytes[0]));
    row("bytes sent, whole tour, plain ANSI", std::to_string(bytes[1]));
    row("bytes sent, one minute of the marquee, CTerm", std::to_string(bytes[2]));
    row("bytes sent, one minute of the marquee, plain ANSI", std::to_string(bytes[3]));

    // One caller waiting in the section menu.
    {
        Session s = Session::exec({binary("reader"), "--telnet"}, issueFolder());
        if (!toMenu(s, title, letter, menu)) {
            std::fprintf(stderr, "door_bench: the caller did not reach the menu\n");
            return 1;
        }
        double before = cpuSeconds(s.pid());
        auto start = Clock::now();
        s.pump(20000);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = (cpuSeconds(s.pid()) - before) / seconds * 100;
        double peak = procMegabytes(s.pid(), "status", "VmHWM:");
        double pss = procMegabytes(s.pid(), "smaps_rollup", "Pss:");
        row("CPU of one caller in the section menu (of one core)", fixed(cpu, "%", 2));
        row("memory of one caller: peak resident", fixed(peak, "MB"));
        row("memory of one caller: proportional share (PSS)", fixed(pss, "MB"));
        ok = ok && cpu <= 1.0 && pss <= 15.0;
    }

    // Fifty callers at once, each pressing Down (and Up again) in the section menu.
    {
        constexpr int kCallers = 50, kRounds = 10;
        std::vector<std::unique_ptr<Session>> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.push_back(std::make_unique<Session>(Session::exec({binary("reader"), "--telnet"}, issueFolder())));
        for (auto& s : callers)
            if (!toMenu(*s, title, letter, menu)) {
                std::fprintf(stderr, "door_bench: a caller did not reach the menu\n");
                return 1;
            }
        for (auto& s : callers) s->settle(200, 2000);
        std::vector<double> answers;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<Clock::time_point> sent(kCallers);
            std::vector<bool> answered(kCallers, false);
            for (int i = 0; i < kCallers; ++i) {
                callers[static_cast<std::size_t>(i)]->send(round % 2 == 0 ? "\x1b[B" : "\x1b[A");
                sent[static_cast<std::size_t>(i)] = Clock::now();
            }
            auto deadline = Clock::now() + std::chrono::seconds(5);
            int left = kCallers;
            while (left > 0 && Clock::now() < deadline) {
                std::vector<pollfd> p;
                for (auto& s : callers) p.push_back({s->fd, POLLIN, 0});
                poll(p.data(), p.size(), 100);
                auto now = Clock::now();
                for (int i = 0; i < kCallers; ++i) {
                    auto& s = *callers[static_cast<std::size_t>(i)];
                    if (!(p[static_cast<std::size_t>(i)].revents & POLLIN)) continue;
                    std::uint64_t before = s.term.bytes;
                    s.pump(0);
                    if (!answered[static_cast<std::size_t>(i)] && s.term.bytes > before) {
                        answered[static_cast<std::size_t>(i)] = true;
                        answers.push_back(
                            std::chrono::duration<double, std::milli>(now - sent[static_cast<std::size_t>(i)]).count());
                        --left;
                    }
                }
            }
            if (left > 0) std::fprintf(stderr, "door_bench: %d callers got no answer in round %d\n", left, round);
            for (auto& s : callers) s->settle(100, 2000);
        }
        double pssSum = 0;
        for (auto& s : callers) pssSum += procMegabytes(s->pid(), "smaps_rollup", "Pss:");
        std::sort(answers.begin(), answers.end());
        double median = answers.empty() ? 0 : answers[answers.size() / 2];
        double worst = answers.empty() ? 1e9 : answers.back();
        row("50 callers: answer after a key, median", fixed(median, "ms"));
        row("50 callers: answer after a key, slowest", fixed(worst, "ms"));
        row("50 callers: memory per caller (PSS)", fixed(pssSum / kCallers, "MB"));
        ok = ok && worst <= 50.0 && answers.size() == static_cast<std::size_t>(kCallers * kRounds);
    }
    fs::remove_all(g_screens);
    return ok ? 0 : 1;
}
