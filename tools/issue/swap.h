// Putting a new issue's files in place of the old ones. The index points into the
// text, so the files belong together: the folder must hold the old issue or the new one,
// never a missing file and never a mix that nobody will mend.
//
//   1. Each new file is written whole under ".NAME.new" (files/atomic_file.h).
//   2. The journal ".issue.swap" appears (written whole, renamed into place): from now on the
//      new issue is complete beside the old one and the swap goes forward.
//   3. For each file, the old one is kept as ".NAME.old" (a second link, so NAME never goes
//      missing) and ".NAME.new" is renamed over NAME.
//   4. The journal goes, then the ".old" links.
//
// A process killed in step 3 leaves the journal; the next build or check that takes the
// folder's lock finds it and completes the swap (or, should a new file have gone missing,
// undoes it from the ".old" links). Everything else left behind is only hidden litter that
// the next build clears. Builds and checks of one folder take its lock (flock on the folder
// itself, so nothing is added to it), which keeps two builds from mixing their files.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/issue/issue_data.h"

namespace issue {

inline constexpr const char* kJournalFile = ".issue.swap";

// An exclusive hold on a folder for the whole of a build or check.
class FolderLock {
public:
    // Waits for the lock, or with `wait` false fails at once when another process holds it
    // (`busy` is then true). Nothing with `error` on failure.
    static std::optional<FolderLock> take(const std::filesystem::path& dir, bool wait, std::string& error,
                                          bool* busy = nullptr);
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

enum class Recovery { Nothing, Completed, Undone, Failed };

// With the lock held: finishes or undoes a swap that a killed process left (see above) and
// clears the litter of earlier builds. `error` says why on Failed.
Recovery recoverSwap(const std::filesystem::path& dir, std::string& error);

// The sentence that tells the user what recoverSwap did.
std::string describeRecovery(Recovery r, const std::string& error);

struct NewFile {
    const char* name;
    const Bytes* bytes;
};

// With the lock held: steps 1 to 4. On a failure the old files are put back; false with
// `error` naming the file that failed.
bool swapIn(const std::filesystem::path& dir, const std::vector<NewFile>& files, std::string& error);

// Called before each step of swapIn that changes the folder, with its number from 0. Tests
// stop the process there to see the folder at every step.
void setSwapStepHook(std::function<void(int step)> hook);

}  // namespace issue
