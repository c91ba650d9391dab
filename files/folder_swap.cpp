#include "files/folder_swap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "files/atomic_file.h"
#include "files/read_file.h"
#include "text/quote.h"

namespace files {

namespace fs = std::filesystem;

namespace {

std::function<void(int)> g_stepHook, g_recoveryHook;

fs::path fresh(const fs::path& dir, const std::string& name) { return dir / ("." + name + ".new"); }
fs::path kept(const fs::path& dir, const std::string& name) { return dir / ("." + name + ".old"); }

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

std::string why(const std::error_code& ec) { return ec.message(); }
std::string shown(const fs::path& file) { return text::quotedName(file.string()); }

// A name the journal may list: a plain file name of the folder, not hidden.
bool plainName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The hidden names a swap leaves beside the files: ".NAME.new", ".NAME.old", the atomic
// writer's temporaries of those and of the journal.
bool isSwapLitter(const std::string& name) {
    if (name.rfind(std::string(kSwapJournal) + ".", 0) == 0) return endsWith(name, ".tmp");
    if (name.size() < 6 || name[0] != '.' || name[1] == '.') return false;
    if (endsWith(name, ".new") || endsWith(name, ".old")) return true;
    return name.find(".new.") != std::string::npos && endsWith(name, ".tmp");
}

void clearLitter(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (isSwapLitter(it->path().filename().string())) fs::remove(it->path(), ec);
}

// The file under which `name` of the set the folder stands for is found now: the new one
// still waiting beside its place in a swap going forward, the kept old one in a swap going
// back whose new one is already in place, else the name itself.
fs::path standing(const fs::path& dir, const std::optional<SwapInProgress>& swap, const std::string& name) {
    if (!swap || std::find(swap->names.begin(), swap->names.end(), name) == swap->names.end()) return dir / name;
    if (swap->forward) return present(fresh(dir, name)) ? fresh(dir, name) : dir / name;
    return !present(fresh(dir, name)) && present(kept(dir, name)) ? kept(dir, name) : dir / name;
}

}  // namespace

void setSwapStepHook(std::function<void(int)> hook) { g_stepHook = std::move(hook); }
void setRecoveryStepHook(std::function<void(int)> hook) { g_recoveryHook = std::move(hook); }

std::optional<FolderLock> FolderLock::take(const fs::path& dir, bool wait, std::string& error, bool* busy, Mode mode) {
    if (busy) *busy = false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = shown(dir) + ": cannot open the folder (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    const int operation = (mode == Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && busy) *busy = true;
        error = errno == EWOULDBLOCK ? shown(dir) + " is being built by another issue build"
                                     : shown(dir) + ": cannot lock the folder (" + std::strerror(errno) + ")";
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

std::optional<SwapInProgress> swapInProgress(const fs::path& dir, std::string& error) {
    error.clear();
    const fs::path journal = dir / kSwapJournal;
    if (!present(journal)) return std::nullopt;
    std::string text, readError;
    if (!readBounded(journal, 65536, text, readError)) {
        error = shown(journal) + ": " + readError;
        return std::nullopt;
    }
    SwapInProgress swap;
    // Lines split by hand: a string stream would bring the whole of iostreams' locale code
    // into every program that links this (some 250 KB of the browser's download).
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string n = text.substr(at, end - at);
        if (plainName(n)) swap.names.push_back(n);
        at = end + 1;
    }
    // A swap's every file is there under one of its three names; a list that is not is none
    // of this layer's journals and is left for the user to look at.
    auto traced = [&](const std::string& n) {
        return present(dir / n) || present(fresh(dir, n)) || present(kept(dir, n));
    };
    if (swap.names.empty() || !std::all_of(swap.names.begin(), swap.names.end(), traced)) {
        error = shown(journal) + ": does not list the files of a swap";
        return std::nullopt;
    }
    // Forward when every file is either still waiting beside its place or already in it.
    for (const auto& n : swap.names)
        if (!present(fresh(dir, n)) && !present(dir / n)) swap.forward = false;
    return swap;
}

Recovery recoverSwap(const fs::path& dir, std::string& error) {
    std::optional<SwapInProgress> swap = swapInProgress(dir, error);
    if (!swap && !error.empty()) return Recovery::Failed;
    if (!swap) {
        clearLitter(dir);
        return Recovery::Nothing;
    }
    int step = 0;
    auto next = [&step] {
        if (g_recoveryHook) g_recoveryHook(step);
        ++step;
    };
    for (const auto& n : swap->names) {
        const fs::path from = standing(dir, swap, n);
        if (from == dir / n) continue;
        std::error_code ec;
        next();
        fs::rename(from, dir / n, ec);
        if (ec) {
            error = shown(dir / n) + ": cannot be put in place (" + why(ec) + ")";
            return Recovery::Failed;
        }
    }
    syncFolder(dir);
    std::error_code ec;
    next();
    if (!fs::remove(dir / kSwapJournal, ec) || ec) {
        error = shown(dir / kSwapJournal) + ": cannot be removed (" + why(ec) + ")";
        return Recovery::Failed;
    }
    syncFolder(dir);
    next();
    clearLitter(dir);
    return swap->forward ? Recovery::Completed : Recovery::Undone;
}

std::string describeRecovery(Recovery r, const std::string& error) {
    switch (r) {
        case Recovery::Completed: return "an interrupted build was completed: the folder holds the new issue";
        case Recovery::Undone: return "an interrupted build was undone: the folder holds the previous issue";
        case Recovery::Failed:
            return "an interrupted build left its journal " + std::string(kSwapJournal) +
                   " and the files may not belong together: " + error +
                   "; run issue build or issue check where the folder can be written";
        case Recovery::Nothing:
        default: return {};
    }
}

namespace {

// The steps of one swapIn, with what it must put back should one fail.
class Swap {
public:
    Swap(const fs::path& dir, const std::vector<NewFile>& files)
        : dir_(dir), files_(files), hadOld_(files.size()), placed_(files.size()) {}

    // 1. The new files, whole, beside their places; 2. the journal: the swap is decided.
    bool prepare(std::string& error) {
        for (const NewFile& f : files_) {
            next();
            std::string reason;
            std::string_view bytes(reinterpret_cast<const char*>(f.bytes->data()), f.bytes->size());
            if (!writeAtomically(fresh(dir_, f.name), bytes, &reason))
                return fail(error, shown(dir_ / f.name) + ": cannot be written (" + reason + ")");
        }
        std::string names, reason;
        for (const NewFile& f : files_) names += f.name + "\n";
        next();
        if (!writeAtomically(dir_ / kSwapJournal, names, &reason))
            return fail(error, shown(dir_ / kSwapJournal) + ": cannot be written (" + reason + ")");
        return true;
    }

    // 3. Each old file kept by a second name, and the new one renamed over it.
    bool place(std::string& error) {
        std::error_code ec;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const std::string& n = files_[i].name;
            hadOld_[i] = present(dir_ / n);
            if (hadOld_[i]) {
                next();
                fs::remove(kept(dir_, n), ec);
                fs::create_hard_link(dir_ / n, kept(dir_, n), ec);
                if (ec) fs::copy_file(dir_ / n, kept(dir_, n), fs::copy_options::overwrite_existing, ec);  // no links (FAT)
                if (ec) return fail(error, shown(dir_ / n) + ": cannot be kept while it is replaced (" + why(ec) + ")");
            }
            next();
            fs::rename(fresh(dir_, n), dir_ / n, ec);
            if (ec) return fail(error, shown(dir_ / n) + ": cannot be put in place (" + why(ec) + ")");
            placed_[i] = true;
        }
        syncFolder(dir_);
        return true;
    }

    // 4. The swap is over; then the old files go.
    void finish() {
        std::error_code ec;
        next();
        fs::remove(dir_ / kSwapJournal, ec);
        syncFolder(dir_);
        for (const NewFile& f : files_) {
            if (!present(kept(dir_, f.name))) continue;
            next();
            fs::remove(kept(dir_, f.name), ec);
        }
        next();
    }

private:
    void next() {
        if (g_stepHook) g_stepHook(step_);
        ++step_;
    }
    bool fail(std::string& error, std::string message) {
        error = std::move(message);
        std::error_code ec;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const std::string& n = files_[i].name;
            if (placed_[i]) {
                if (hadOld_[i]) fs::rename(kept(dir_, n), dir_ / n, ec);
                else fs::remove(dir_ / n, ec);
            }
            fs::remove(fresh(dir_, n), ec);
        }
        fs::remove(dir_ / kSwapJournal, ec);
        clearLitter(dir_);
        return false;
    }

    const fs::path& dir_;
    const std::vector<NewFile>& files_;
    std::vector<bool> hadOld_, placed_;
    int step_ = 0;
};

// The shared lock, waited for in short steps for at most `waitMs`; nothing after that.
std::optional<FolderLock> sharedLock(const fs::path& dir, int waitMs) {
    std::string error;
    for (int waited = 0;; waited += 10) {
        bool busy = false;
        auto lock = FolderLock::take(dir, false, error, &busy, FolderLock::Shared);
        if (lock || !busy || waited >= waitMs) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool swapIn(const fs::path& dir, const std::vector<NewFile>& files, std::string& error) {
    for (const NewFile& f : files)
        if (!plainName(f.name)) {
            error = shown(f.name) + ": not a plain file name";
            return false;
        }
    Swap swap(dir, files);
    if (!swap.prepare(error) || !swap.place(error)) return false;
    swap.finish();
    return true;
}

std::vector<OpenedFile> openAsItStands(const fs::path& dir, std::size_t most, bool& complete, int lockWaitMs) {
    complete = true;
    std::vector<OpenedFile> opened;
    std::optional<FolderLock> lock = sharedLock(dir, lockWaitMs);
    std::string error;
    const std::optional<SwapInProgress> swap = swapInProgress(dir, error);
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (plainName(it->path().filename().string())) names.insert(it->path().filename().string());
    if (swap) names.insert(swap->names.begin(), swap->names.end());
    for (const std::string& name : names) {
        int fd = openForReading(standing(dir, swap, name), error);
        if (fd < 0) {  // not a file one can read: whoever asks for it finds out why
            complete = false;
            continue;
        }
        if (opened.size() == most) {
            ::close(fd);
            complete = false;
            break;
        }
        opened.push_back({name, fd});
    }
    return opened;
}

StandingFolder::StandingFolder(fs::path dir, int lockWaitMs) : dir_(std::move(dir)) {
    bool complete = false;
    opened_ = openAsItStands(dir_, 64, complete, lockWaitMs);
}

StandingFolder::~StandingFolder() {
    for (const OpenedFile& f : opened_) ::close(f.fd);
}

bool StandingFolder::holds(const std::string& name) const {
    return std::any_of(opened_.begin(), opened_.end(), [&](const OpenedFile& f) { return f.name == name; });
}

bool StandingFolder::read(const std::string& name, std::size_t limit, std::string& bytes, std::string& error) const {
    for (const OpenedFile& f : opened_)
        if (f.name == name) return ::lseek(f.fd, 0, SEEK_SET) == 0 && readBoundedFrom(f.fd, limit, bytes, error);
    return readBounded(dir_ / name, limit, bytes, error);
}

bool StandingFolder::read(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes,
                          std::string& error) const {
    std::string text;
    bool ok = read(name, limit, text, error);
    bytes.assign(text.begin(), text.end());
    return ok;
}

}  // namespace files
