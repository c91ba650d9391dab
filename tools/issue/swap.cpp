/*
 * Replaces a set of data files in one folder in stages, with a journal marking the point from
 * which an interrupted run can be carried forward. swapIn writes each new file under a hidden
 * name, writes the journal, renames the new files over the old ones and drops the journal; a
 * failure on the way rolls back. recoverSwap reads a journal left behind and decides by which
 * hidden files still exist. Neither takes the lock itself, so the caller holds a FolderLock around
 * them, and swapIn does not look for an earlier journal, so recovery comes first.
 */
#include "tools/issue/swap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "files/atomic_file.h"
#include "files/read_file.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

std::function<void(int)> g_stepHook;

fs::path fresh(const fs::path& dir, const std::string& name) { return dir / ("." + name + ".new"); }
fs::path kept(const fs::path& dir, const std::string& name) { return dir / ("." + name + ".old"); }

// Looks at the entry itself, so a dangling symlink counts as present; a status that cannot be read
// counts as absent.
bool present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

std::string why(const std::error_code& ec) { return ec.message(); }

// The hidden names this tool uses beside the data files, and temporaries of the atomic writer.
bool isOurLitter(const std::string& name) {
    for (const char* data : kIssueFiles) {
        std::string base = std::string(".") + data;
        if (name == base + ".new" || name == base + ".old") return true;
        if (name.rfind(base + ".new.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") return true;
    }
    std::string journal = std::string(kJournalFile) + ".";
    return name.rfind(journal, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

void clearLitter(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isOurLitter(it->path().filename().string())) fs::remove(it->path(), ec);
}

}  // namespace

void setSwapStepHook(std::function<void(int)> hook) { g_stepHook = std::move(hook); }

std::optional<FolderLock> FolderLock::take(const fs::path& dir, bool wait, std::string& error, bool* busy) {
    if (busy) *busy = false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = dir.string() + ": cannot open the folder (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // A signal only restarts the call; without wait, a lock held elsewhere gives EWOULDBLOCK, and
    // busy tells that apart from real failures.
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && busy) *busy = true;
        error = errno == EWOULDBLOCK ? dir.string() + " is being built by another issue build"
                                     : dir.string() + ": cannot lock the folder (" + std::strerror(errno) + ")";
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

Recovery recoverSwap(const fs::path& dir, std::string& error) {
    const fs::path journal = dir / kJournalFile;
    if (!present(journal)) {
        clearLitter(dir);
        return Recovery::Nothing;
    }
    std::string text, readError;
    if (!files::readBounded(journal, 4096, text, readError)) {
        error = journal.string() + ": " + readError;
        return Recovery::Failed;
    }
    std::vector<std::string> names;
    std::istringstream lines(text);
    // Only known data file names are taken, so a stray or damaged line cannot make the renames
    // below touch another path.
    for (std::string n; std::getline(lines, n);)
        if (std::find(kIssueFiles.begin(), kIssueFiles.end(), n) != kIssueFiles.end()) names.push_back(n);
    if (names.empty()) {
        error = journal.string() + ": names none of the issue's files";
        return Recovery::Failed;
    }

    // Forward when every file is either still waiting beside its place or already in it.
    bool forward = true;
    // Say a and b are listed and the run stopped after a was renamed: a is in place and .b.new
    // still waits, so it goes forward. One name with neither sends it back.
    for (const auto& n : names)
        if (!present(fresh(dir, n)) && !present(dir / n)) forward = false;
    std::error_code ec;
    for (const auto& n : names) {
        // A missing .new means that rename already happened, so going forward skips it, and going
        // back puts .old over it.
        if (forward) {
            if (present(fresh(dir, n))) fs::rename(fresh(dir, n), dir / n, ec);
        } else if (!present(fresh(dir, n)) && present(kept(dir, n))) {
            fs::rename(kept(dir, n), dir / n, ec);
        }
        if (ec) {
            error = (dir / n).string() + ": cannot be put in place (" + why(ec) + ")";
            return Recovery::Failed;
        }
    }
    // The renames are synced before the journal goes; otherwise a crash could leave half-swapped
    // files with nothing to tell of it.
    files::syncFolder(dir);
    if (!fs::remove(journal, ec) || ec) {
        error = journal.string() + ": cannot be removed (" + why(ec) + ")";
        return Recovery::Failed;
    }
    files::syncFolder(dir);
    clearLitter(dir);
    return forward ? Recovery::Completed : Recovery::Undone;
}

std::string describeRecovery(Recovery r, const std::string& error) {
    switch (r) {
        case Recovery::Completed: return "an interrupted build was completed: the folder holds the new issue";
        case Recovery::Undone: return "an interrupted build was undone: the folder holds the previous issue";
        case Recovery::Failed:
            return "an interrupted build left its journal " + std::string(kJournalFile) +
                   " and the files may not belong together: " + error +
                   "; run issue build or issue check where the folder can be written";
        case Recovery::Nothing:
        default: return {};
    }
}

bool swapIn(const fs::path& dir, const std::vector<NewFile>& files, std::string& error) {
    int step = 0;
    // Numbers the hook's steps, each called before its action: for two files that both had an old
    // version, the writes are 0 and 1, the journal 2, keeping and renaming 3 to 6, journal removal
    // 7, the old files 8 and 9, the end 10.
    auto next = [&] {
        if (g_stepHook) g_stepHook(step);
        ++step;
    };
    std::error_code ec;
    std::vector<bool> hadOld(files.size()), placed(files.size());
    // Only files marked in placed need undoing: one with a predecessor gets it back from .old, one
    // without is deleted. The others were never renamed over.
    auto rollBack = [&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string n = files[i].name;
            if (placed[i]) {
                if (hadOld[i]) fs::rename(kept(dir, n), dir / n, ec);
                else fs::remove(dir / n, ec);
            }
            fs::remove(fresh(dir, n), ec);
        }
        fs::remove(dir / kJournalFile, ec);
        clearLitter(dir);
    };

    // 1. The new files, whole, beside their places.
    for (const NewFile& f : files) {
        next();
        std::string reason;
        std::string_view bytes(reinterpret_cast<const char*>(f.bytes->data()), f.bytes->size());
        if (!files::writeAtomically(fresh(dir, f.name), bytes, &reason)) {
            error = (dir / f.name).string() + ": cannot be written (" + reason + ")";
            rollBack();
            return false;
        }
    }
    // 2. The journal: the swap is decided.
    std::string names;
    for (const NewFile& f : files) names += std::string(f.name) + "\n";
    next();
    std::string reason;
    if (!files::writeAtomically(dir / kJournalFile, names, &reason)) {
        error = (dir / kJournalFile).string() + ": cannot be written (" + reason + ")";
        rollBack();
        return false;
    }
    // 3. Each old file kept by a second name, and the new one renamed over it.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string n = files[i].name;
        hadOld[i] = present(dir / n);
        if (hadOld[i]) {
            next();
            // create_hard_link fails on an existing name, so a leftover .old has to go first.
            fs::remove(kept(dir, n), ec);
            fs::create_hard_link(dir / n, kept(dir, n), ec);
            if (ec) fs::copy_file(dir / n, kept(dir, n), fs::copy_options::overwrite_existing, ec);  // no links (FAT)
            if (ec) {
                error = (dir / n).string() + ": cannot be kept while it is replaced (" + why(ec) + ")";
                rollBack();
                return false;
            }
        }
        next();
        // The rename replaces the target in one step, so the name never goes missing; the old
        // content lives on as .old.
        fs::rename(fresh(dir, n), dir / n, ec);
        if (ec) {
            error = (dir / n).string() + ": cannot be put in place (" + why(ec) + ")";
            rollBack();
            return false;
        }
        placed[i] = true;
    }
    files::syncFolder(dir);
    // 4. The swap is over; then the old files go.
    next();
    // Once the journal is gone, a restart just clears leftover .old files, so this must follow the
    // last rename.
    fs::remove(dir / kJournalFile, ec);
    files::syncFolder(dir);
    for (const NewFile& f : files) {
        if (!present(kept(dir, f.name))) continue;
        next();
        fs::remove(kept(dir, f.name), ec);
    }
    next();
    return true;
}

}  // namespace issue
