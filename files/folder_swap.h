// Putting a new set of files in place of the old ones in one folder, for files that belong
// together (an issue's index points into its text, its pictures go with its number): the
// folder stands for the old set or the new one at every moment, and a reader that starts at
// any moment reads one of them whole, never a mix. Any set of bare names works.
//
//   1. Each new file is written whole under ".NAME.new" (files/atomic_file.h).
//   2. The journal ".issue.swap" appears (written whole, renamed into place), listing the
//      names and which of them the old set has: from now on the new set is complete beside
//      the old one and the swap goes forward.
//   3. For each file, the old one is kept as ".NAME.old" (a second link, so NAME never goes
//      missing) and ".NAME.new" is renamed over NAME.
//   4. The journal goes, then the ".old" links.
//
// Writers (a build, a check that mends) take the folder's lock exclusively: flock on the
// folder itself, so nothing is added to it. A process killed in step 3 leaves the journal;
// the next writer finds it and completes the swap (or, should a file of the new set have gone
// missing, undoes it: the new files go, the ".old" links come back). Which way a swap goes is
// read off the journal and the folder together, and each step of either way leaves them
// reading the same way (the table of states is in folder_swap.cpp). Everything else left
// behind is only hidden litter that the next writer clears.
//
// Readers take the same lock shared, and open the files as the folder stands for them
// (openAsItStands): with no journal, the files under their names; with one, the set the swap
// is going to (".NAME.new" where it still waits) or back to (".NAME.old", and no file the old
// set lacks), exactly what the next writer will leave. So a reader never has to write (the folder may be read-only), and
// once it holds its files open it reads that set however the folder changes afterwards.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace files {

inline constexpr const char* kSwapJournal = ".issue.swap";

// A hold on a folder: exclusive for the whole of a write, shared while a reader opens.
class FolderLock {
public:
    enum Mode { Exclusive, Shared };
    // Waits for the lock, or with `wait` false fails at once when another process holds it
    // (`busy` is then true). Nothing, with `error`, on failure.
    static std::optional<FolderLock> take(const std::filesystem::path& dir, bool wait, std::string& error,
                                          bool* busy = nullptr, Mode mode = Exclusive);
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// An interrupted swap as its journal tells it: the names it swaps, whether the old set has a
// file of each name, and which way it goes.
struct SwapInProgress {
    std::vector<std::string> names;
    std::vector<bool> replaces;  // one for each name
    bool forward = true;
    bool guessed = false;  // a journal of bare names, as they once were: `replaces` read off the folder
};

// The journal's swap; nothing when there is no journal (`error` empty) or when it cannot be
// read or lists no swap's files: no name, a name twice, a file of the old set found under none
// of its three names (`error` says why).
std::optional<SwapInProgress> swapInProgress(const std::filesystem::path& dir, std::string& error);

enum class Recovery { Nothing, Completed, Undone, Failed };

// With the lock held exclusively: finishes or undoes a swap that a killed process left (see
// above) and clears the litter of earlier swaps. `error` says why on Failed.
Recovery recoverSwap(const std::filesystem::path& dir, std::string& error);

// The sentence that tells the user what recoverSwap did.
std::string describeRecovery(Recovery r, const std::string& error);

struct NewFile {
    std::string name;
    const std::vector<std::uint8_t>* bytes;
};

// With the lock held exclusively: steps 1 to 4. On a failure the old files are put back;
// false with `error` naming the file that failed.
bool swapIn(const std::filesystem::path& dir, const std::vector<NewFile>& files, std::string& error);

// Called before each step of swapIn that changes the folder, with its number from 0. Tests
// stop the process there to see the folder at every step.
void setSwapStepHook(std::function<void(int step)> hook);
// The same for recoverSwap mending an interrupted swap: before each change it makes (a file
// kept, put in place or taken away, the journal rewritten or removed) and the clearing of the
// litter.
void setRecoveryStepHook(std::function<void(int step)> hook);

struct OpenedFile {
    std::string name;  // as the folder stands for it, e.g. "hell.no" for ".hell.no.new"
    int fd;            // open for reading, close-on-exec; the caller closes it
};

// Under the shared lock (waited for at most `lockWait`; without it after that, so that a
// stopped writer cannot stop every reader), opens for reading every regular file the folder
// stands for, hidden names aside, as above; at most `most` of them (`complete` false when
// there were more). Nothing can be opened is no error: the list is empty.
std::vector<OpenedFile> openAsItStands(const std::filesystem::path& dir, std::size_t most, bool& complete,
                                       int lockWaitMs = 5000);

// A folder's files opened as it stands (openAsItStands), closed with it: a tool that reads
// several files of an issue (show, export) reads one set, as the programs do.
class StandingFolder {
public:
    // `lockWaitMs` as for openAsItStands; 0 where the caller may hold the folder's lock itself
    // (a process's own exclusive lock keeps it from the shared one).
    explicit StandingFolder(std::filesystem::path dir, int lockWaitMs = 5000);
    ~StandingFolder();
    StandingFolder(const StandingFolder&) = delete;
    StandingFolder& operator=(const StandingFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    bool holds(const std::string& name) const;
    // Whether the set has no file of `name`: none was opened, and either every file of the set
    // was (so a file on the disk under the name belongs to the other set) or the disk has none.
    bool lacks(const std::string& name) const;
    // `name` of the set whole, at most `limit` bytes, as readBounded has it; a name not held is
    // read from the folder itself, which tells why it is not there (or, when the set lacks
    // it, the system's "No such file or directory").
    bool read(const std::string& name, std::size_t limit, std::string& bytes, std::string& error) const;
    bool read(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& error) const;

private:
    std::filesystem::path dir_;
    std::vector<OpenedFile> opened_;
    bool complete_ = false;
};

}  // namespace files
