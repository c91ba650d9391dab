// The issue folder under kills and concurrent builds: it holds the old issue or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "files/exit_status.h"
#include "tests/issue_tool/issue_fixture.h"
#include "tools/issue/build.h"
#include "tools/issue/check.h"
#include "tools/issue/swap.h"

namespace {

using namespace issue_test;

// Checks that the data files in an issue folder are replaced as a set. Each marked issue is filled
// with one byte value, so folderMarker can tell whether the three files belong together. One test
// kills a child at each step of writeIssue in turn and lets the next check or build recover; the
// others run several builders on one folder, try --no-wait against a held lock, and plant an
// unusable journal. The two constants are negative so that they cannot equal a marker byte.
constexpr int kMissing = -1, kMixed = -2;

class IssueSwap : public ScratchDir {
protected:
    // An issue whose every byte is `marker`, with `articles` index entries and lines.
    static issue::IssueFiles marked(std::uint8_t marker, std::size_t articles = 1) {
        return {issue::Bytes(issue::kFramesBytes, marker), issue::Bytes(issue::kEntryBytes * articles, marker),
                issue::Bytes(issue::kLineBytes * articles, marker), issue::Bytes(issue::kEntryBytes, marker)};
    }
    // The marker all of the folder's files carry, kMissing when none is there, else kMixed.
    int folderMarker() {
        std::set<int> seen;
        for (const char* name : issue::kIssueFiles) {
            if (!fs::exists(out_ / name)) {
                seen.insert(kMissing);
                continue;
            }
            std::string bytes = readText(out_ / name);
            bool same = !bytes.empty() && bytes.find_first_not_of(bytes[0]) == std::string::npos;
            seen.insert(same ? static_cast<unsigned char>(bytes[0]) : kMixed);
        }
        return seen.size() == 1 ? *seen.begin() : kMixed;
    }
    std::vector<std::string> hiddenFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_))
            if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(IssueSwap, AKillAtEveryStepLeavesTheOldIssueOrTheNewAndTheNextRunMendsIt) {
    for (bool over : {true, false}) {  // over an old issue, or into a new folder
        int steps = 0;
        for (int step = 0;; ++step) {
            SCOPED_TRACE((over ? "over an old issue, killed at step " : "new folder, killed at step ") +
                         std::to_string(step));
            fs::remove_all(out_);
            std::string error;
            if (over) {
                ASSERT_TRUE(issue::writeIssue(out_, marked(1), error)) << error;
            }
            int status = test_support::inChild([&] {
                issue::setSwapStepHook([step](int s) {
                    if (s == step) ::raise(SIGKILL);
                });
                std::string e;
                ::_exit(issue::writeIssue(out_, marked(2, 3), e) ? 0 : 1);
            });
            if (WIFEXITED(status)) {  // the build ran past its last step
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(folderMarker(), 2);
                EXPECT_TRUE(hiddenFiles().empty());
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++steps;
            // At the moment of the kill, no file of the old issue is missing.
            for (const char* name : issue::kIssueFiles) EXPECT_TRUE(!over || fs::exists(out_ / name)) << name;
            const bool interrupted = fs::exists(out_ / issue::kJournalFile);

            // The next check, or the next build, finds what the kill left and says so.
            if (step % 2 == 0) {
                issue::Diagnostics d;
                issue::checkIssue(out_, d);
                EXPECT_EQ(d.mentions(".issue.swap: an interrupted build was completed"), interrupted);
                EXPECT_TRUE(folderMarker() == 2 || folderMarker() == (over ? 1 : kMissing)) << folderMarker();
            } else {
                std::ostringstream notes;
                ASSERT_TRUE(issue::writeIssue(out_, marked(3, 2), error, {true, nullptr, &notes})) << error;
                EXPECT_EQ(notes.str().find("an interrupted build was completed") != std::string::npos, interrupted)
                    << notes.str();
                EXPECT_EQ(folderMarker(), 3);
            }
            EXPECT_TRUE(hiddenFiles().empty()) << hiddenFiles().front();
        }
        // Every step of the swap was tried: two for each file in a new folder, four over an old
        // issue, and three more.
        const int files = static_cast<int>(issue::kIssueFiles.size());
        EXPECT_EQ(steps, over ? 4 * files + 3 : 2 * files + 3);
    }
}

TEST_F(IssueSwap, ConcurrentBuildsNeverMixTheirFiles) {
    std::string error;
    ASSERT_TRUE(issue::writeIssue(out_, marked(9), error)) << error;
    std::vector<pid_t> builders;
    for (std::uint8_t marker = 10; marker < 14; ++marker) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The child must leave through _exit; going on would run the rest of the test and its
            // TearDown, which deletes the folder under the others.
            bool ok = true;
            for (int i = 0; i < 25 && ok; ++i) {
                std::string e;
                ok = issue::writeIssue(out_, marked(marker, 1 + i % 3), e);
            }
            ::_exit(ok ? 0 : 1);
        }
        builders.push_back(pid);
    }
    // Whoever holds the folder's lock, as a check does, sees one whole issue every time.
    std::size_t running = builders.size();
    while (running > 0) {
        {
            // Held just for this block, so that the builders can go on between looks.
            auto lock = issue::FolderLock::take(out_, true, error);
            ASSERT_TRUE(lock) << error;
            int marker = folderMarker();
            // 9 is allowed while no builder has finished a write yet.
            EXPECT_TRUE(marker >= 9 && marker < 14) << marker;
        }
        for (pid_t& pid : builders) {
            int status = 0;
            // A reaped builder is set to 0 and skipped by pid > 0; waitpid with 0 would mean any
            // child in the process group.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                pid = 0;
                --running;
            }
        }
    }
    // Each builder has written at least once by now, so 9 must be gone.
    int marker = folderMarker();
    EXPECT_TRUE(marker >= 10 && marker < 14) << marker;
    EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(IssueSwap, NoWaitFailsAtOnceWhileAnotherBuildHoldsTheFolder) {
    writeBasics();
    writeArticle("a.txt", article("1", "A", "S", "Text.\n"));
    const std::string command = std::string(ISSUE_TOOL_PATH) + " build --no-wait " + src_.string() + " " +
                                out_.string() + " 2>" + (dir_ / "err").string() + " >/dev/null";
    fs::create_directories(out_);
    {
        std::string error;
        auto lock = issue::FolderLock::take(out_, true, error);
        ASSERT_TRUE(lock) << error;
        int s = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(s), exit_status::kBusy);
        EXPECT_NE(readText(dir_ / "err").find("issue build: " + out_.string() +
                                              " is being built by another issue build; nothing written (leave out "
                                              "--no-wait to wait for it)\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(out_ / issue::kIndexFile));
    }
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << readText(dir_ / "err");
    EXPECT_TRUE(fs::exists(out_ / issue::kIndexFile));
}

TEST_F(IssueSwap, CheckReportsAJournalItCannotMend) {
    std::string error;
    ASSERT_TRUE(issue::writeIssue(out_, marked(1), error)) << error;
    // The write above has finished, so this journal is the test's own, with text that lists no
    // files.
    writeFile(out_ / issue::kJournalFile, "not a list of the issue's files\n");
    issue::Diagnostics d;
    EXPECT_EQ(issue::checkIssue(out_, d), issue::CheckOutcome::Problems);
    EXPECT_TRUE(d.mentions(".issue.swap: error") || d.mentions(".issue.swap: an interrupted build left its journal"));
    EXPECT_TRUE(fs::exists(out_ / issue::kJournalFile));  // left for the user to look at
}

}  // namespace
