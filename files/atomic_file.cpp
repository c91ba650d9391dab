/*
 * Both one-shot writers hand a callback to one shared routine, which opens the temporary, fills
 * it, syncs, closes, renames it and then syncs the folder. The long-lived variant spreads the same
 * steps over creation, commit and destruction. Either way the temporary's path sits in a global
 * slot table while it may exist, and that table is all the signal handler reads to find what to
 * unlink.
 */
#include "files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace files {
namespace {

// The temporaries being written right now, for the signal handler: fixed slots, since a
// handler may not allocate. A slot is filled before it is marked used and unmarked before
// it is reused.
constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 4096;
struct Slot {
    std::atomic<bool> used{false};
    char path[kPathBytes];
};
Slot g_slots[kSlots];

// Holds one slot for its lifetime. With a path of 4096 bytes or more, or all eight slots taken,
// slot_ stays -1 and the write goes on, but a signal then leaves that temporary behind.
class Registered {
public:
    explicit Registered(const std::filesystem::path& tmp) {
        const std::string& s = tmp.native();
        if (s.size() >= kPathBytes) return;
        for (int i = 0; i < kSlots; ++i) {
            bool expected = false;
            if (g_slots[i].used.load()) continue;
            std::memcpy(g_slots[i].path, s.c_str(), s.size() + 1);
            // The exchange publishes the path only once it is fully copied, so the handler doesn't
            // read a half-written name from a newly claimed slot.
            if (g_slots[i].used.compare_exchange_strong(expected, true)) {
                slot_ = i;
                return;
            }
        }
    }
    ~Registered() {
        if (slot_ >= 0) g_slots[slot_].used.store(false);
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    int slot_ = -1;
};

// Limited to atomics, unlink, signal and raise, which a handler may call. The raised signal stays
// blocked until this handler returns, then ends the process by its default action.
void removeAndReraise(int sig) {
    for (Slot& s : g_slots)
        if (s.used.load()) ::unlink(s.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::string reason(int error) { return std::strerror(error); }

// Opens the temporary, runs `fill` on it, flushes it to the disk and renames it into place.
bool writeVia(const std::filesystem::path& file, const std::function<bool(int fd)>& fill, std::string* error) {
    const std::filesystem::path tmp = temporaryName(file);
    // Registered before the open, so a signal just after creation still finds the path; unlinking
    // a name that doesn't exist yet does no harm.
    Registered registered(tmp);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = reason(errno);
        return false;
    }
    // Cleared so that a fill returning false without setting errno is reported as EIO below, not
    // as some stale earlier error.
    errno = 0;
    bool ok;
    try {
        ok = fill(fd);
    } catch (...) {  // out of memory in the middle of an encoder: no temporary stays behind
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    int failure = errno ? errno : EIO;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = errno;
    }
    // The close comes first in the condition so that it runs even after a failure, while the
    // earlier error is the one kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        if (error) *error = reason(failure);
        return false;
    }
    // The result is ignored: the file is already in place. A bare name such as "a.txt" has no
    // parent path, so "." is synced.
    syncFolder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
    return true;
}

}  // namespace

// Depends only on the file and the process, so two writes of one file within a process share this
// name and must not overlap.
std::filesystem::path temporaryName(const std::filesystem::path& file) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "." + std::string.
    std::filesystem::path tmp = file;
    tmp += ".";
    tmp += std::to_string(::getpid());
    tmp += ".tmp";
    return tmp;
}

bool writeAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error) {
    return writeVia(
        file,
        [&](int fd) {
            const char* p = bytes.data();
            std::size_t left = bytes.size();
            while (left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A write returning 0 sets no errno, so one is supplied for the caller's
                    // message.
                    if (n == 0) errno = EIO;
                    return false;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            return true;
        },
        error);
}

bool writeAtomically(const std::filesystem::path& file, const std::function<bool(std::FILE*)>& write,
                     std::string* error) {
    return writeVia(
        file,
        [&](int fd) {
            // fclose closes the descriptor under the stream; the duplicate leaves the original
            // open for the fsync that follows.
            int own = ::dup(fd);
            if (own < 0) return false;
            std::FILE* f = ::fdopen(own, "wb");
            if (!f) {
                ::close(own);
                return false;
            }
            errno = 0;
            bool ok = write(f);
            int failure = errno;
            if (std::fflush(f) != 0 || std::ferror(f)) {
                ok = false;
                if (!failure) failure = errno;
            }
            std::fclose(f);
            // fclose may change errno, so the first failure is put back for writeVia to read.
            errno = failure;
            return ok;
        },
        error);
}

struct PendingFile::Registration {
    explicit Registration(const std::filesystem::path& tmp) : registered(tmp) {}
    Registered registered;
};

PendingFile::PendingFile(std::filesystem::path file, std::filesystem::path tmp, int fd)
    : file_(std::move(file)), tmp_(std::move(tmp)), fd_(fd) {}

std::unique_ptr<PendingFile> PendingFile::create(const std::filesystem::path& file, std::string* error) {
    std::filesystem::path tmp = temporaryName(file);
    auto registration = std::make_unique<Registration>(tmp);
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = reason(errno);
        return nullptr;
    }
    std::unique_ptr<PendingFile> p(new PendingFile(file, tmp, fd));
    p->registration_ = std::move(registration);
    return p;
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
    }
}

bool PendingFile::commit(std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "already closed";
        return false;
    }
    int failure = 0;
    if (::fsync(fd_) != 0) failure = errno;
    if (::close(fd_) != 0 && !failure) failure = errno;
    // Cleared even on failure, so the destructor neither closes a reused descriptor number nor
    // unlinks again, and a second commit is refused.
    fd_ = -1;
    if (!failure && ::rename(tmp_.c_str(), file_.c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(tmp_.c_str());
        if (error) *error = reason(failure);
        return false;
    }
    syncFolder(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path("."));
    return true;
}

void removeTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    ::close(fd);
    return ok;
}

}  // namespace files
