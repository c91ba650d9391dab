/*
 * Serves a program's file and heap requests with POSIX descriptors and malloc, reporting file
 * failures as DOS error numbers. Opening turns a bare name into a handle, backed by a copy of a
 * held descriptor or by a file from the folder; the other file calls find that handle again
 * through one lookup, which also resets the error. Each handle carries its own position, so the
 * descriptor's offset in the host plays no part in reading. Heap blocks are recorded with their
 * sizes, so that releasing one restores the same amount of free memory.
 */
#include "machine/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "text/strings.h"

namespace emu {
namespace {

// Takes the errno value as an argument, so callers must pass it before another system call can
// overwrite it. Values without a case of their own become 162.
int dosErrorFromErrno(int e) {
    switch (e) {
        case ENOENT: return kFileNotFound;
        case ENOTDIR: return kPathNotFound;
        case ENAMETOOLONG: return kPathNotFound;
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kAccessDenied;
        case ENXIO:
        case ENODEV: return kDriveNotReady;
        case EIO: return kDiskReadFault;
        default: return kGeneralFailure;
    }
}

}  // namespace

HeldFiles::~HeldFiles() {
    for (auto& [name, fd] : files_) ::close(fd);
}

void HeldFiles::add(std::string name, int fd) { files_.emplace_back(std::move(name), fd); }

int HeldFiles::find(const std::string& name) const {
    // As in the folder: the exact name first, else the first that matches it ignoring case.
    for (const auto& [held, fd] : files_)
        if (held == name) return fd;
    // A second pass, so that an exact match late in the list beats an earlier loose one: with
    // "Data.txt" and "DATA.TXT" held in that order, asking for "DATA.TXT" gives the second.
    for (const auto& [held, fd] : files_)
        if (text::equalsIgnoringCase(held, name)) return fd;
    return -1;
}

Dos::Dos(std::filesystem::path workingDirectory, std::uint32_t freeMemory, std::shared_ptr<const HeldFiles> held)
    : dir_(std::move(workingDirectory)), free_(freeMemory), held_(std::move(held)) {}

Dos::~Dos() {
    // These are the handles the program left open. Those made from held files are duplicates, so
    // closing them leaves the descriptors in held_ open.
    for (auto& [handle, file] : files_) ::close(file.fd);
    for (auto& [block, size] : blocks_) std::free(block);
}

int Dos::open(const std::string& name, int accessMode, int& error) {
    error = kDosOk;
    if (accessMode < 0 || accessMode > 2) {
        error = kInvalidAccessMode;
        return -1;
    }
    // Bare names only: the program looks files up in the current directory, nowhere else.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        error = name.empty() ? kFileNotFound : kPathNotFound;
        return -1;
    }
    // Checked before any descriptor is obtained, so a refusal has nothing to undo.
    if (static_cast<int>(files_.size()) >= kMaxOpenFiles) {
        error = kTooManyOpenFiles;
        return -1;
    }
    int fd = -1;
    if (const int heldFd = held_ ? held_->find(name) : -1; heldFd >= 0 && accessMode == 0) {
        // The duplicate lets the program close its handle and open the name again later.
        // Duplicates share one file offset, which does no harm because read passes its own
        // position to pread.
        fd = ::fcntl(heldFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) error = dosErrorFromErrno(errno);
    } else if (held_ && held_->complete && heldFd < 0 && accessMode == 0) {
        error = kFileNotFound;
    } else {
        fd = openInFolder(name, accessMode, error);
    }
    if (fd < 0) {
        if (error == kFileNotFound) missing_ = name;
        return -1;
    }
    // The lowest free number from 5 up, as 0 to 4 belong to the standard devices: with 5 and 7
    // open, the next handle is 6.
    int handle = 5;
    while (files_.count(handle)) ++handle;
    files_[handle] = {fd, accessMode, 0};
    return handle;
}

int Dos::openInFolder(const std::string& name, int accessMode, int& error) {
    // DOS names are case-insensitive: take the exact name, else the first entry matching it.
    std::filesystem::path path = dir_ / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::filesystem::directory_iterator it(dir_, ec);
        if (ec) {
            // A missing folder is reported as 3, not 2, so open does not record the name as a
            // missing file.
            error = ec.value() == ENOENT ? kPathNotFound : dosErrorFromErrno(ec.value());
            return -1;
        }
        // When nothing matches, path keeps the name as asked, and the open below fails with
        // ENOENT, which becomes error 2.
        for (const auto& entry : it) {
            if (text::equalsIgnoringCase(entry.path().filename().string(), name)) {
                path = entry.path();
                break;
            }
        }
    }
    // A file without write permission carries DOS's read-only attribute, which no one may
    // open for writing, whatever the host user's rights.
    auto perms = std::filesystem::status(path, ec).permissions();
    bool readOnlyFile = !ec && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    if ((readOnlyMedia_ || readOnlyFile) && accessMode != 0) {
        error = kAccessDenied;
        return -1;
    }
    // Not blocking on a FIFO, never taking a terminal as the controlling one; then anything
    // but a regular file is refused.
    static const int kFlags[] = {O_RDONLY, O_RDWR, O_RDWR};
    int fd = ::open(path.c_str(), kFlags[accessMode] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = dosErrorFromErrno(errno);
        return -1;
    }
    struct stat st {};
    // Examines the descriptor already opened, so the answer holds for this very file even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = kAccessDenied;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Dos::File* Dos::handleFile(int handle, int& error) {
    error = kDosOk;
    auto it = files_.find(handle);
    if (it != files_.end()) return &it->second;
    error = kInvalidHandle;
    return nullptr;
}

std::int64_t Dos::seek(int handle, std::int64_t position, int& error) {
    File* f = handleFile(handle, error);
    if (!f) return -1;
    if (position < 0) {
        error = kGeneralFailure;
        return -1;
    }
    f->position = position;
    return position;
}

// Repeats short reads until count is reached or the file ends. At position 90 of a 100-byte file,
// asking for 20 gets 10 bytes, then 0, and returns 10 with the position at 100.
std::int64_t Dos::read(int handle, void* buffer, std::uint32_t count, int& error) {
    File* f = handleFile(handle, error);
    if (!f) return -1;
    if (f->mode == 1) {
        error = kAccessDenied;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(f->fd, out + done, count - done, static_cast<off_t>(f->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = kDiskReadFault;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
        f->position += n;
    }
    return done;
}

std::int64_t Dos::position(int handle, int& error) {
    File* f = handleFile(handle, error);
    return f ? f->position : -1;
}

std::int64_t Dos::size(int handle, int& error) {
    File* f = handleFile(handle, error);
    if (!f) return -1;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        error = dosErrorFromErrno(errno);
        return -1;
    }
    return st.st_size;
}

bool Dos::close(int handle, int& error) {
    File* f = handleFile(handle, error);
    if (!f) return false;
    bool ok = ::close(f->fd) == 0;
    // The handle is given up even when the host's close reports a failure, so its number can be
    // used again.
    files_.erase(handle);
    if (!ok) error = kGeneralFailure;
    return ok;
}

void* Dos::allocate(std::uint32_t bytes) {
    if (bytes > free_) return nullptr;
    // A request for 0 bytes still gets a real block, so nullptr always means failure; it is
    // recorded as 0 and costs no free memory.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    free_ -= bytes;
    blocks_[block] = bytes;
    return block;
}

void Dos::release(void* block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;  // not ours: DOS would refuse it too
    free_ += it->second;
    std::free(block);
    blocks_.erase(it);
}

}  // namespace emu
