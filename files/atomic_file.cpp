#include "files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace files {
namespace {

namespace fs = std::filesystem;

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

class Registered {
public:
    Registered() = default;
    explicit Registered(const fs::path& tmp) { set(tmp); }
    // Names `tmp` as the one to remove, in place of any name set before.
    void set(const fs::path& tmp) {
        clear();
        const std::string& s = tmp.native();
        if (s.size() >= kPathBytes) return;
        for (int i = 0; i < kSlots; ++i) {
            bool expected = false;
            if (g_slots[i].used.load()) continue;
            std::memcpy(g_slots[i].path, s.c_str(), s.size() + 1);
            if (g_slots[i].used.compare_exchange_strong(expected, true)) {
                slot_ = i;
                return;
            }
        }
    }
    ~Registered() { clear(); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    void clear() {
        if (slot_ >= 0) g_slots[slot_].used.store(false);
        slot_ = -1;
    }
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

// What sits at an output's name, and so how it is written.
struct Target {
    enum Kind { Replace, Stream, Folder } kind = Replace;
    bool keepMode = false;  // Replace: give the new file this mode
    mode_t mode = 0;
    bool truncate = false;  // Stream: a regular file written through a name under /dev or /proc
};

bool underSystemFolders(const fs::path& file) {
    std::error_code ec;
    const std::string p = fs::absolute(file, ec).lexically_normal().string();
    return !ec && (p.rfind("/dev/", 0) == 0 || p.rfind("/proc/", 0) == 0);
}

Target inspect(const fs::path& file) {
    struct stat own {}, resolved {};
    if (::lstat(file.c_str(), &own) != 0) return {};  // not there yet (or the open says why)
    const bool found = ::stat(file.c_str(), &resolved) == 0;
    if (found && S_ISDIR(resolved.st_mode)) return {Target::Folder};
    if (!found) return {};  // a dangling link: replaced like any link
    const bool regular = S_ISREG(resolved.st_mode);
    if (!regular || underSystemFolders(file)) return {Target::Stream, false, 0, regular};
    return {Target::Replace, true, resolved.st_mode & 07777};
}

// "NAME.<12 random hex digits>.tmp": nobody can guess it to plant a link there beforehand.
fs::path randomTemporaryName(const fs::path& file) {
    static thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), static_cast<unsigned>(::getpid()),
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seed);
    }();
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t bits = generator();
    char digits[13];
    for (int i = 0; i < 12; ++i, bits >>= 4) digits[i] = kHex[bits & 15];
    digits[12] = '\0';
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "." + std::string.
    fs::path tmp = file;
    tmp += ".";
    tmp += digits;
    tmp += ".tmp";
    return tmp;
}

// Opens the way `target` says: the temporary (named in `tmp`, registered for removal on a
// signal) or the stream itself (`tmp` left empty). -1 with errno set on failure.
int openOutput(const fs::path& file, const Target& target, fs::path& tmp, Registered& registered) {
    tmp.clear();
    if (target.kind == Target::Folder) {
        errno = EISDIR;
        return -1;
    }
    if (target.kind == Target::Stream)
        return ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.truncate ? O_TRUNC : 0));
    for (int attempt = 0; attempt < 32; ++attempt) {
        fs::path name = randomTemporaryName(file);
        registered.set(name);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (target.keepMode && ::fchmod(fd, target.mode) != 0) {
            int failure = errno;
            ::close(fd);
            ::unlink(name.c_str());
            errno = failure;
            return -1;
        }
        tmp = std::move(name);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string openFailure(const Target& target, int error) {
    return target.kind == Target::Folder ? std::string("a folder, not a file") : reason(error);
}

// Finishes an output opened by openOutput: a temporary is flushed to the disk and renamed
// into place (removed on failure), a stream is closed. 0, or the errno of the failure.
int finishOutput(int fd, const fs::path& file, const fs::path& tmp, bool ok, int failure) {
    if (ok && !tmp.empty() && ::fsync(fd) != 0) {
        ok = false;
        failure = errno;
    }
    if (::close(fd) != 0 && ok && errno != EINTR) {
        ok = false;
        failure = errno;
    }
    if (ok && !tmp.empty() && ::rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!tmp.empty()) {
        if (!ok) ::unlink(tmp.c_str());
        else syncFolder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    }
    return ok ? 0 : (failure ? failure : EIO);
}

bool writeVia(const fs::path& file, const std::function<bool(int fd)>& fill, std::string* error) {
    const Target target = inspect(file);
    Registered registered;
    fs::path tmp;
    int fd = openOutput(file, target, tmp, registered);
    if (fd < 0) {
        if (error) *error = openFailure(target, errno);
        return false;
    }
    errno = 0;
    bool ok;
    try {
        ok = fill(fd);
    } catch (...) {  // out of memory in the middle of an encoder: no temporary stays behind
        ::close(fd);
        if (!tmp.empty()) ::unlink(tmp.c_str());
        throw;
    }
    int failure = finishOutput(fd, file, tmp, ok, errno);
    if (failure && error) *error = reason(failure);
    return failure == 0;
}

}  // namespace

bool writeAtomically(const fs::path& file, std::string_view bytes, std::string* error) {
    return writeVia(
        file,
        [&](int fd) {
            const char* p = bytes.data();
            std::size_t left = bytes.size();
            while (left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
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

bool writeAtomically(const fs::path& file, const std::function<bool(std::FILE*)>& write, std::string* error) {
    return writeVia(
        file,
        [&](int fd) {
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
            errno = failure;
            return ok;
        },
        error);
}

struct PendingFile::Registration {
    Registered registered;
};

PendingFile::PendingFile(fs::path file, fs::path tmp, int fd) : file_(std::move(file)), tmp_(std::move(tmp)), fd_(fd) {}

std::unique_ptr<PendingFile> PendingFile::create(const fs::path& file, std::string* error) {
    const Target target = inspect(file);
    auto registration = std::make_unique<Registration>();
    fs::path tmp;
    int fd = openOutput(file, target, tmp, registration->registered);
    if (fd < 0) {
        if (error) *error = openFailure(target, errno);
        return nullptr;
    }
    std::unique_ptr<PendingFile> p(new PendingFile(file, tmp, fd));
    p->registration_ = std::move(registration);
    return p;
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
}

bool PendingFile::commit(std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "already closed";
        return false;
    }
    int failure = finishOutput(fd_, file_, tmp_, true, 0);
    fd_ = -1;
    if (failure && error) *error = reason(failure);
    return failure == 0;
}

void removeTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    ::close(fd);
    return ok;
}

}  // namespace files
