// A set of files swapped into a folder under kills and concurrent readers: whoever opens the
// folder as it stands gets one whole set, the old or the new, and never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "files/folder_swap.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMissing = -1, kMixed = -2;

// Four files, as an issue with its pictures has: any set of names swaps alike.
const std::vector<std::string> kNames = {"suck.me", "hell.no", "fuck.dat", "part.dat"};

class FolderSwap : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::freshTestDir("folder_swap"); }
    void TearDown() override { fs::remove_all(dir_); }

    // A set whose every byte is `marker`, each file of a different length.
    static std::vector<std::vector<std::uint8_t>> marked(std::uint8_t marker) {
        std::vector<std::vector<std::uint8_t>> bytes;
        for (std::size_t i = 0; i < kNames.size(); ++i) bytes.emplace_back(100 * (i + 1) + marker, marker);
        return bytes;
    }
    bool swapMarked(std::uint8_t marker) {
        const auto bytes = marked(marker);
        std::vector<files::NewFile> set;
        for (std::size_t i = 0; i < kNames.size(); ++i) set.push_back({kNames[i], &bytes[i]});
        std::string error;
        auto lock = files::FolderLock::take(dir_, true, error);
        std::string why;
        return lock && files::recoverSwap(dir_, why) != files::Recovery::Failed && files::swapIn(dir_, set, error);
    }
    // The marker of one set of files, each read by `readOne` (false when it has none of the
    // name), kMissing when none is there, kMixed when they disagree.
    static int markerOf(const std::function<bool(const std::string& name, std::string& bytes)>& readOne) {
        std::set<int> seen;
        for (const std::string& name : kNames) {
            std::string bytes;
            if (!readOne(name, bytes)) {
                seen.insert(kMissing);
                continue;
            }
            bool same = !bytes.empty() && bytes.find_first_not_of(bytes[0]) == std::string::npos &&
                        bytes.size() == 100 * static_cast<std::size_t>(&name - kNames.data() + 1) +
                                            static_cast<unsigned char>(bytes[0]);
            seen.insert(same ? static_cast<unsigned char>(bytes[0]) : kMixed);
        }
        return seen.size() == 1 ? *seen.begin() : kMixed;
    }
    // The same read through the descriptors of a set of open files.
    static int markerOf(const std::vector<files::OpenedFile>& opened) {
        return markerOf([&](const std::string& name, std::string& bytes) {
            auto it = std::find_if(opened.begin(), opened.end(), [&](const auto& f) { return f.name == name; });
            if (it == opened.end()) return false;
            bytes.resize(4096);
            ssize_t n = ::pread(it->fd, bytes.data(), bytes.size(), 0);
            bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return true;
        });
    }
    static void closeAll(const std::vector<files::OpenedFile>& opened) {
        for (const auto& f : opened) ::close(f.fd);
    }
    // What a reader starting now reads.
    int readerSees() {
        bool complete = false;
        auto opened = files::openAsItStands(dir_, 64, complete);
        int marker = markerOf(opened);
        closeAll(opened);
        return marker;
    }
    // A writer swapping in `marker`, killed before step `swapStep` of its swap or `mendStep` of
    // its mending (-1: never); true when it was killed.
    bool killed(int swapStep, int mendStep, std::uint8_t marker) {
        int status = test_support::inChild([&] {
            files::setSwapStepHook([swapStep](int s) {
                if (s == swapStep) ::raise(SIGKILL);
            });
            files::setRecoveryStepHook([mendStep](int s) {
                if (s == mendStep) ::raise(SIGKILL);
            });
            ::_exit(swapMarked(marker) ? 0 : 1);
        });
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        return WIFSIGNALED(status);
    }
    // What a tool reading the folder as it stands (issue show, export) reads.
    int toolSees() {
        const files::StandingFolder folder(dir_);
        return markerOf([&](const std::string& name, std::string& bytes) {
            std::string error;
            return !folder.lacks(name) && folder.read(name, 4096, bytes, error);
        });
    }
    // What the folder holds once a writer has mended it.
    int folderMarker() {
        {
            std::string error, why;
            auto lock = files::FolderLock::take(dir_, true, error);
            files::recoverSwap(dir_, why);
        }
        return readerSees();
    }

    fs::path dir_;
};

TEST_F(FolderSwap, AReaderAfterAKillAtAnyStepReadsWhatTheNextWriterLeaves) {
    for (bool over : {true, false}) {  // over an old set, or into an empty folder
        int steps = 0;
        for (int step = 0;; ++step) {
            SCOPED_TRACE((over ? "over an old set, killed at step " : "empty folder, killed at step ") +
                         std::to_string(step));
            for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
            if (over) {
                ASSERT_TRUE(swapMarked(1));
            }
            int status = test_support::inChild([&] {
                files::setSwapStepHook([step](int s) {
                    if (s == step) ::raise(SIGKILL);
                });
                ::_exit(swapMarked(2) ? 0 : 1);
            });
            if (WIFEXITED(status)) break;  // the swap ran past its last step
            ++steps;
            const int seen = readerSees();  // before any writer mends the folder
            EXPECT_NE(seen, kMixed);
            EXPECT_EQ(seen, folderMarker());
            EXPECT_TRUE(seen == 2 || seen == (over ? 1 : kMissing)) << seen;
        }
        EXPECT_EQ(steps, over ? 19 : 11);  // every step of the swap was tried
    }
}

// A reader only reads (its folder may be read-only): it mends nothing, and reads the set the
// next writer will leave.
TEST_F(FolderSwap, AReaderOfAnInterruptedSwapReadsItsNewSetAndChangesNothing) {
    ASSERT_TRUE(swapMarked(1));
    int status = test_support::inChild([&] {
        files::setSwapStepHook([](int s) {
            if (s == 7) ::raise(SIGKILL);  // the journal is there, two files are in place
        });
        swapMarked(2);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(dir_)) before.insert(e.path().filename().string());
    ASSERT_TRUE(before.count(files::kSwapJournal));
    EXPECT_EQ(readerSees(), 2);
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir_)) after.insert(e.path().filename().string());
    EXPECT_EQ(after, before);
}

TEST_F(FolderSwap, AReaderHoldingItsFilesKeepsReadingItsSetThroughLaterSwaps) {
    ASSERT_TRUE(swapMarked(1));
    bool complete = false;
    auto opened = files::openAsItStands(dir_, 64, complete);
    EXPECT_TRUE(complete);
    ASSERT_TRUE(swapMarked(2));
    ASSERT_TRUE(swapMarked(3));
    EXPECT_EQ(markerOf(opened), 1);
    closeAll(opened);
    EXPECT_EQ(readerSees(), 3);
    // Beyond the most it may hold, a reader says its set is not complete.
    opened = files::openAsItStands(dir_, 2, complete);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(complete);
    closeAll(opened);
}

// A swap that fails half-way (a folder stands where one of its files goes) puts the old set
// back, says which file failed, and leaves nothing beside it.
TEST_F(FolderSwap, ASwapThatFailsHalfWayPutsTheOldSetBack) {
    ASSERT_TRUE(swapMarked(1));
    ASSERT_TRUE(fs::remove(dir_ / "fuck.dat"));
    fs::create_directories(dir_ / "fuck.dat" / "inside");
    const auto bytes = marked(2);
    std::vector<files::NewFile> set;
    for (std::size_t i = 0; i < kNames.size(); ++i) set.push_back({kNames[i], &bytes[i]});
    std::string error;
    EXPECT_FALSE(files::swapIn(dir_, set, error));
    EXPECT_NE(error.find("fuck.dat"), std::string::npos) << error;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>(kNames.begin(), kNames.end()));
    for (const char* name : {"suck.me", "hell.no", "part.dat"})  // 100, 200, 400 bytes and the marker
        EXPECT_EQ(fs::file_size(dir_ / name) % 100, 1u) << name;
}

// A journal that is none of a swap's is left as it is, and so is the folder: a name listed
// twice (undone both ways, its old file would go), a file of the old set found under none of
// its names, no name at all.
TEST_F(FolderSwap, AJournalThatListsNoSwapChangesNothing) {
    for (const char* journal : {"= suck.me\n+ suck.me\n", "= suck.me\n= gone.dat\n", "\n.hidden\n", "gone.dat\n"}) {
        SCOPED_TRACE(journal);
        ASSERT_TRUE(swapMarked(1));
        fs::copy_file(dir_ / "suck.me", dir_ / ".suck.me.old");
        std::ofstream(dir_ / files::kSwapJournal) << journal;
        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(dir_)) before.insert(e.path().filename().string());
        std::string error;
        EXPECT_EQ(files::recoverSwap(dir_, error), files::Recovery::Failed);
        EXPECT_NE(error.find("does not list the files of a swap"), std::string::npos) << error;
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(dir_)) after.insert(e.path().filename().string());
        EXPECT_EQ(after, before);
        fs::remove(dir_ / files::kSwapJournal);
    }
}

// Swaps killed at every step, and the next writer's mending of what each kill left killed at
// every step of the mending in turn, while a reader opens the folder over and over: no reader
// ever reads a mix, and a killed mending leaves the folder standing for the set it stood for.
// (The folder is set back by whole swaps, under the lock, so the reader never sees it cleared.)
TEST_F(FolderSwap, KillsAtEveryStepOfSwapsAndOfTheirMendingUnderAReaderNeverShowAMix) {
    ASSERT_TRUE(swapMarked(1));
    pid_t watcher = ::fork();
    if (watcher == 0) {
        int mixes = 0;
        for (;;) {
            if (readerSees() == kMixed) ++mixes;
            if (::getppid() == 1 || ::access((dir_.string() + "/../stop-" + std::to_string(::getpid())).c_str(), F_OK) == 0) break;
        }
        ::_exit(mixes > 100 ? 100 : mixes);
    }
    int swapKills = 0, mendKills = 0;
    for (int step = 0;; ++step) {
        SCOPED_TRACE("the swap killed at step " + std::to_string(step));
        ASSERT_TRUE(swapMarked(1));
        if (!killed(step, -1, 2)) {  // the swap ran past its last step
            EXPECT_EQ(readerSees(), 2);
            break;
        }
        ++swapKills;
        const int seen = readerSees();
        EXPECT_TRUE(seen == 1 || seen == 2) << seen;
        for (int mend = 0;; ++mend) {
            SCOPED_TRACE("its mending killed at step " + std::to_string(mend));
            if (!killed(-1, mend, 3)) {  // mended, and the next set swapped in whole
                EXPECT_EQ(readerSees(), 3);
                break;
            }
            ++mendKills;
            EXPECT_EQ(readerSees(), seen);
            // Back to what the swap's kill left, for the mending's next step.
            ASSERT_TRUE(swapMarked(1));
            ASSERT_TRUE(killed(step, -1, 2));
        }
    }
    std::ofstream(dir_.parent_path() / ("stop-" + std::to_string(watcher)));
    int status = 0;
    ::waitpid(watcher, &status, 0);
    fs::remove(dir_.parent_path() / ("stop-" + std::to_string(watcher)));
    EXPECT_EQ(swapKills, 19);  // every step of the swap was tried
    EXPECT_EQ(mendKills, 58);  // and every step of each mending: a file kept, one put in place, the journal, the litter
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mixed reads while swapping: " << status;
}

// A file lost from an interrupted swap (by hand, to a disk). A lost new file leaves a new set
// that cannot be completed, and the next writer puts the old set back; a lost old file leaves
// the new set whole, and it is completed. Killed at any step of that mending, the folder still
// stands for the set it stood for, for a reader and for the writer after, which finishes it.
TEST_F(FolderSwap, AFileLostFromAnInterruptedSwapLeavesOneWholeSetAtEveryStepOfTheMending) {
    struct Case {
        bool over;       // over an old set, or into an empty folder
        int swapStep;    // the swap killed before this step
        const char* lost;
        int stands;      // the set the folder stands for then
        int mendSteps;   // the steps of the mending, every one of them killed in turn
        bool bare;       // the journal as bare names, as it once was written
    };
    const Case cases[] = {
        {true, 7, "suck.me", 1, 6, false},  // the first file in place, the others waiting
        {true, 7, ".hell.no.new", 1, 5, false},  // one still waiting
        {true, 13, "part.dat", 1, 6, false},  // every file in place, the journal not yet gone
        {false, 6, "suck.me", kMissing, 5, false},  // the old set is no set: the undo empties the folder
        {false, 6, ".fuck.dat.new", kMissing, 5, false},
        {true, 7, "suck.me", 1, 7, true},  // the journal said in full first
        {true, 5, "suck.me", 2, 10, false},  // an old file not yet kept: written off in the journal
        {true, 6, "suck.me", 2, 9, false},  // one kept already
        {true, 7, "hell.no", 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.over ? "over an old set" : "empty folder") + ", killed at step " +
                     std::to_string(c.swapStep) + ", " + c.lost + " lost" + (c.bare ? ", bare journal" : ""));
        const int old = c.stands;
        int mends = 0;
        for (int mend = 0;; ++mend) {
            SCOPED_TRACE("the undo killed at step " + std::to_string(mend));
            for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
            if (c.over) {
                ASSERT_TRUE(swapMarked(1));
            }
            ASSERT_TRUE(killed(c.swapStep, -1, 2));
            if (c.bare) {
                std::ofstream(dir_ / files::kSwapJournal) << "suck.me\nhell.no\nfuck.dat\npart.dat\n";
            }
            ASSERT_TRUE(fs::remove(dir_ / c.lost));
            EXPECT_EQ(readerSees(), old);
            EXPECT_EQ(toolSees(), old);
            if (!killed(-1, mend, 3)) {  // undone, and the next set swapped in whole
                EXPECT_EQ(readerSees(), 3);
                break;
            }
            ++mends;
            EXPECT_EQ(readerSees(), old);
            EXPECT_EQ(toolSees(), old);
            EXPECT_EQ(folderMarker(), old);
        }
        EXPECT_EQ(mends, c.mendSteps);
    }
}

}  // namespace
