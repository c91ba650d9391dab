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

// The states of one file of an interrupted swap. NAME is the file under its name, NEW
// ".NAME.new", OLD ".NAME.old"; "=" marks a name the old set has a file of (the journal's
// "= NAME"), "+" one new to the folder ("+ NAME").
//
//   on disk       | how it came to be                        | new one whole | forward | back
//   NEW           | + waiting                                | yes           | NEW     | nothing
//   NEW NAME      | = waiting (OLD beside once it is kept)   | yes           | NEW     | NAME
//   NEW (OLD)     | = waiting, its old file lost (1)         | yes           | NEW     | nothing
//   NAME OLD      | = placed                                 | yes           | NAME    | OLD
//   NAME          | + placed                                 | yes           | NAME    | nothing
//   NAME          | = put back by an undo, or its NEW lost   | no            |         | NAME
//   OLD           | = placed, then NAME lost                 | no            |         | OLD
//   nothing       | + placed or waiting, then lost; undone   | no            |         | nothing
//
// The swap goes forward while the new file of every name is whole, and a reader opens the
// "forward" column; the next writer places each waiting file as swapIn does, keeping the old
// one first, and every step leaves each file whole. Once one is not (lost: the user or a disk
// took it), the new set cannot be completed and the swap goes back, and a reader opens the
// "back" column: the old set. The next writer then removes each NEW, renames each OLD over its
// NAME and removes each "+" file; none of these makes a file whole again, so the folder reads
// back, and a reader opens the old set, at every step until the journal goes.
//
// (1) The new set is whole, and the swap is completed. With nothing kept of the old file the
// mending first writes it off in the journal ("+ NAME"), so that the new file, once placed,
// reads as placed; with OLD there, OLD is what the placed file stands beside.

// The journal's text: "= NAME" for a file that replaces one of the old set, "+ NAME" for one
// new to the folder, a line each.
std::string journalText(const SwapInProgress& swap) {
    std::string text;
    for (std::size_t i = 0; i < swap.names.size(); ++i) text += (swap.replaces[i] ? "= " : "+ ") + swap.names[i] + "\n";
    return text;
}

// Whether the new file of name `i` is whole in the folder: waiting, or placed.
bool newOneWhole(const fs::path& dir, const SwapInProgress& swap, std::size_t i) {
    const std::string& n = swap.names[i];
    return present(fresh(dir, n)) || (present(dir / n) && (!swap.replaces[i] || present(kept(dir, n))));
}

// The file under which `name` of the set the folder stands for is found now (see the table);
// empty when that set has no file of the name.
fs::path standing(const fs::path& dir, const std::optional<SwapInProgress>& swap, const std::string& name) {
    if (!swap) return dir / name;
    const auto at = std::find(swap->names.begin(), swap->names.end(), name);
    if (at == swap->names.end()) return dir / name;
    if (swap->forward) return present(fresh(dir, name)) ? fresh(dir, name) : dir / name;
    if (!swap->replaces[static_cast<std::size_t>(at - swap->names.begin())]) return {};
    return !present(fresh(dir, name)) && present(kept(dir, name)) ? kept(dir, name) : dir / name;
}

// Puts the new `name` in place: the old file first kept as ".NAME.old" (a second link, so that
// NAME never goes missing and the old set can still be put back), then ".NAME.new" renamed
// over it. `step` is called before each change.
bool placeOne(const fs::path& dir, const std::string& name, bool replaces, const std::function<void()>& step,
              std::string& error) {
    std::error_code ec;
    if (replaces) {
        step();
        fs::remove(kept(dir, name), ec);
        fs::create_hard_link(dir / name, kept(dir, name), ec);
        if (ec) fs::copy_file(dir / name, kept(dir, name), fs::copy_options::overwrite_existing, ec);  // no links (FAT)
        if (ec) {
            error = shown(dir / name) + ": cannot be kept while it is replaced (" + why(ec) + ")";
            return false;
        }
    }
    step();
    fs::rename(fresh(dir, name), dir / name, ec);
    if (ec) {
        error = shown(dir / name) + ": cannot be put in place (" + why(ec) + ")";
        return false;
    }
    return true;
}

// The journal written (again) for `swap`, `step` called first.
bool writeJournal(const fs::path& dir, const SwapInProgress& swap, const std::function<void()>& step, std::string& error) {
    std::string reason;
    step();
    if (writeAtomically(dir / kSwapJournal, journalText(swap), &reason)) return true;
    error = shown(dir / kSwapJournal) + ": cannot be written (" + reason + ")";
    return false;
}

// Completes a swap going forward: every file still waiting placed, its old one kept first. An
// old file that went missing with nothing kept of it is first written off in the journal
// ("+ NAME"), so that its new file, once placed, reads as placed.
bool completeSwap(const fs::path& dir, SwapInProgress swap, const std::function<void()>& step, std::string& error) {
    bool lostOld = false;
    for (std::size_t i = 0; i < swap.names.size(); ++i)
        if (swap.replaces[i] && !present(dir / swap.names[i]) && !present(kept(dir, swap.names[i])))
            lostOld = true, swap.replaces[i] = false;
    if (lostOld && !writeJournal(dir, swap, step, error)) return false;
    for (std::size_t i = 0; i < swap.names.size(); ++i) {
        const std::string& n = swap.names[i];
        if (present(fresh(dir, n)) && !placeOne(dir, n, swap.replaces[i] && present(dir / n), step, error)) return false;
    }
    return true;
}

// Puts the old set back (see the table): a name new to the folder loses its files, one of the
// old set loses its new file, or gets its old one back over the new. Any order does.
bool undoSwap(const fs::path& dir, const SwapInProgress& swap, const std::function<void()>& step, std::string& error) {
    for (std::size_t i = 0; i < swap.names.size(); ++i) {
        const std::string& n = swap.names[i];
        std::error_code ec;
        if (!swap.replaces[i]) {
            if (!present(fresh(dir, n)) && !present(dir / n)) continue;
            step();
            fs::remove(fresh(dir, n), ec);
            if (!ec) fs::remove(dir / n, ec);
        } else if (present(fresh(dir, n))) {
            step();
            fs::remove(fresh(dir, n), ec);
        } else if (present(kept(dir, n))) {
            step();
            fs::rename(kept(dir, n), dir / n, ec);
        }
        if (ec) {
            error = shown(dir / n) + ": cannot be put back (" + why(ec) + ")";
            return false;
        }
    }
    return true;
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
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const bool tagged = line.size() > 2 && (line[0] == '=' || line[0] == '+') && line[1] == ' ';
        const std::string n = tagged ? line.substr(2) : line;
        if (!plainName(n)) continue;
        swap.names.push_back(n);
        // A bare name: the old set has it when its old file is kept, or still in place beside
        // the new one (true of every state a swap going forward passes through).
        swap.guessed = swap.guessed || !tagged;
        swap.replaces.push_back(tagged ? line[0] == '=' : present(kept(dir, n)) || (present(fresh(dir, n)) && present(dir / n)));
    }
    // The old set can always be put back: a file of it is there under one of its three names.
    // A list that is not so is none of this layer's journals and is left for the user to look at.
    auto traced = [&](std::size_t i) {
        const std::string& n = swap.names[i];
        return !(swap.replaces[i] || swap.guessed) || present(dir / n) || present(fresh(dir, n)) || present(kept(dir, n));
    };
    bool sound = !swap.names.empty() && std::set<std::string>(swap.names.begin(), swap.names.end()).size() == swap.names.size();
    for (std::size_t i = 0; sound && i < swap.names.size(); ++i) sound = traced(i);
    if (!sound) {
        error = shown(journal) + ": does not list the files of a swap";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < swap.names.size(); ++i) swap.forward = swap.forward && newOneWhole(dir, swap, i);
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
    const std::function<void()> next = [&step] {
        if (g_recoveryHook) g_recoveryHook(step);
        ++step;
    };
    // A journal of bare names is said in full before anything changes what the folder shows.
    if (swap->guessed && !writeJournal(dir, *swap, next, error)) return Recovery::Failed;
    if (!(swap->forward ? completeSwap(dir, *swap, next, error) : undoSwap(dir, *swap, next, error)))
        return Recovery::Failed;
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
    Swap(const fs::path& dir, const std::vector<NewFile>& files) : dir_(dir), files_(files) {
        for (const NewFile& f : files) {
            swap_.names.push_back(f.name);
            swap_.replaces.push_back(present(dir / f.name));
        }
    }

    // 1. The new files, whole, beside their places; 2. the journal: the swap is decided.
    bool prepare(std::string& error) {
        for (const NewFile& f : files_) {
            next();
            std::string reason;
            std::string_view bytes(reinterpret_cast<const char*>(f.bytes->data()), f.bytes->size());
            if (!writeAtomically(fresh(dir_, f.name), bytes, &reason))
                return fail(error, shown(dir_ / f.name) + ": cannot be written (" + reason + ")");
        }
        std::string reason;
        next();
        if (!writeAtomically(dir_ / kSwapJournal, journalText(swap_), &reason))
            return fail(error, shown(dir_ / kSwapJournal) + ": cannot be written (" + reason + ")");
        journaled_ = true;
        return true;
    }

    // 3. Each old file kept by a second name, and the new one renamed over it.
    bool place(std::string& error) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            std::string message;
            if (!placeOne(dir_, swap_.names[i], swap_.replaces[i], [this] { next(); }, message))
                return fail(error, message);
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
    // Before the journal only new files were written, and they go with the litter; after it,
    // the old set is put back first, and a swap that cannot even be undone keeps its journal
    // for the next writer to undo.
    bool fail(std::string& error, std::string message) {
        error = std::move(message);
        std::string ignored;
        if (journaled_ && !undoSwap(dir_, swap_, [] {}, ignored)) return false;
        std::error_code ec;
        fs::remove(dir_ / kSwapJournal, ec);
        clearLitter(dir_);
        return false;
    }

    const fs::path& dir_;
    const std::vector<NewFile>& files_;
    SwapInProgress swap_;
    bool journaled_ = false;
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
        const fs::path file = standing(dir, swap, name);
        if (file.empty()) continue;  // a file of the other set only
        int fd = openForReading(file, error);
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
    opened_ = openAsItStands(dir_, 64, complete_, lockWaitMs);
}

StandingFolder::~StandingFolder() {
    for (const OpenedFile& f : opened_) ::close(f.fd);
}

bool StandingFolder::holds(const std::string& name) const {
    return std::any_of(opened_.begin(), opened_.end(), [&](const OpenedFile& f) { return f.name == name; });
}

bool StandingFolder::lacks(const std::string& name) const {
    return !holds(name) && (complete_ || !present(dir_ / name));
}

bool StandingFolder::read(const std::string& name, std::size_t limit, std::string& bytes, std::string& error) const {
    for (const OpenedFile& f : opened_)
        if (f.name == name) return ::lseek(f.fd, 0, SEEK_SET) == 0 && readBoundedFrom(f.fd, limit, bytes, error);
    if (complete_) {
        error = std::strerror(ENOENT);
        return false;
    }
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
