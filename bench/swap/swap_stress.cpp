// The issue folder's swap under kills and concurrent readers, with the real issue tool:
//
//   build/bench/swap_stress [KILLS [SECONDS]]     (defaults: 3000 kills, 600 seconds;
//                                                  EMAG_ISSUE_TOOL: another issue binary)
//
// Two issues are made from the sample's sources: A as it is, B with another number and one
// article longer, so that every file of the folder differs between them. Then:
//  1. KILLS times, `issue build` of A or B (in turn) into the folder, every rename slowed by
//     2 ms (the preloaded shim), killed at a random moment; after each kill a reader opens the
//     folder as the hosts do (files::openAsItStands) and must find A or B whole.
//  2. SECONDS of two builders building A and B over and over, slowed alike, under three
//     readers opening the folder in a loop, each read checked the same way.
// Prints the counts; the exit status is 1 when any read saw a mix.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/folder_swap.h"
#include "files/read_file.h"

namespace {

namespace fs = std::filesystem;
using Issue = std::map<std::string, std::string>;  // file name -> bytes

// The issue tool: $EMAG_ISSUE_TOOL (a copy, so that the build may go on meanwhile), else the build's.
const char* issueTool() {
    const char* tool = std::getenv("EMAG_ISSUE_TOOL");
    return tool && *tool ? tool : ISSUE_TOOL_PATH;
}

pid_t startBuild(const fs::path& sources, const fs::path& out) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LD_PRELOAD", SLOW_RENAME_PATH, 1);
        ::setenv("EMAG_SLOW_RENAME_US", "2000", 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(issueTool(), issueTool(), "build", sources.c_str(), out.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

bool buildWhole(const fs::path& sources, const fs::path& out) {
    int status = 0;
    ::waitpid(startBuild(sources, out), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Issue issueIn(const fs::path& dir) {
    Issue issue;
    bool complete = false;
    for (const files::OpenedFile& f : files::openAsItStands(dir, 64, complete)) {
        std::string bytes, error;
        if (files::readBoundedFrom(f.fd, 16 << 20, bytes, error)) issue[f.name] = bytes;
        ::close(f.fd);
    }
    return issue;
}

// B: another number, and one article a line longer.
void makeSourcesB(const fs::path& a, const fs::path& b) {
    fs::remove_all(b);
    fs::copy(a, b, fs::copy_options::recursive);
    std::string cmd = "sed -i 's/^number .*/number 9/' '" + (b / "issue.txt").string() + "' && echo 'One more line.' >> '" +
                      (b / "articles" / "news.txt").string() + "'";
    if (std::system(cmd.c_str()) != 0) std::exit(2);
}

struct Tally {
    long reads = 0, mixed = 0;
    void see(const Issue& got, const Issue& a, const Issue& b) {
        ++reads;
        if (got != a && got != b) ++mixed;
    }
};

void killPhase(int kills, const fs::path (&sources)[2], const fs::path& out, const Issue& a, const Issue& b) {
    std::mt19937 random(2024);
    Tally tally;
    int killed = 0;
    for (int i = 0; i < kills; ++i) {
        pid_t pid = startBuild(sources[i % 2], out);
        ::usleep(static_cast<useconds_t>(random() % 40000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        killed += WIFSIGNALED(status);
        tally.see(issueIn(out), a, b);
    }
    std::printf("kills: %d builds started, %d killed mid-run, %ld reads after them, %ld mixed\n", kills, killed,
                tally.reads, tally.mixed);
    std::fflush(stdout);  // before the builders of the next phase are forked
    if (tally.mixed) std::exit(1);
}

void concurrentPhase(int seconds, const fs::path (&sources)[2], const fs::path& out, const Issue& a, const Issue& b) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<pid_t> children;
    for (int builder = 0; builder < 2; ++builder) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int builds = 0;
            for (; std::chrono::steady_clock::now() < end; ++builds) buildWhole(sources[(builds + builder) % 2], out);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(2);
    for (int reader = 0; reader < 3; ++reader) {
        pid_t pid = ::fork();
        if (pid == 0) {
            Tally tally;
            while (std::chrono::steady_clock::now() < end) tally.see(issueIn(out), a, b);
            if (::write(pipeFds[1], &tally, sizeof tally) != sizeof tally) ::_exit(2);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    Tally all;
    for (int reader = 0; reader < 3; ++reader) {
        Tally t;
        if (::read(pipeFds[0], &t, sizeof t) == sizeof t) {
            all.reads += t.reads;
            all.mixed += t.mixed;
        }
    }
    std::printf("concurrent: %d s of two builders under three readers, %ld reads, %ld mixed\n", seconds, all.reads,
                all.mixed);
    if (all.mixed) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
    const fs::path work = fs::temp_directory_path() / ("emag-swap-stress-" + std::to_string(::getpid()));
    const fs::path sources[2] = {fs::path(EMAG_SOURCE_DIR) / "content" / "issue", work / "sources-b"};
    fs::create_directories(work);
    makeSourcesB(sources[0], sources[1]);
    if (!buildWhole(sources[0], work / "a") || !buildWhole(sources[1], work / "b")) return 2;
    const Issue a = issueIn(work / "a"), b = issueIn(work / "b");
    for (const auto& [name, bytes] : a)
        if (b.count(name) && b.at(name) == bytes) std::printf("note: %s is the same in both issues\n", name.c_str());
    if (!buildWhole(sources[0], work / "out")) return 2;
    killPhase(kills, sources, work / "out", a, b);
    if (seconds > 0) concurrentPhase(seconds, sources, work / "out", a, b);
    fs::remove_all(work);
    return 0;
}
