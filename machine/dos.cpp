/*
 * Serves a program's file and memory requests from host stdio streams and the host heap, turning
 * failures into DOS error numbers. An open adds an entry to files_, which the later file calls
 * look up by handle; an unknown handle fails with kInvalidHandle before a stream is touched.
 * Memory works alike: blocks_ remembers each block's size so that a release can give exactly that
 * much back to free_. The file calls reset `error` first, so it describes the latest call alone.
 */
#include "machine/dos.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace emu {
namespace {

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
        // Also catches errno 0, left when a call fails without giving a reason.
        default: return kGeneralFailure;
    }
}

// Compares byte by byte; the casts are needed because std::tolower is undefined for negative char
// values.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

Dos::Dos(std::filesystem::path workingDirectory, std::uint32_t freeMemory)
    : dir_(std::move(workingDirectory)), free_(freeMemory) {}

// Closes and frees what the program left open or allocated.
Dos::~Dos() {
    for (auto& [handle, file] : files_) std::fclose(file.stream);
    for (auto& [block, size] : blocks_) std::free(block);
}

// The checks run in a fixed order (mode, name, free handle, lookup, write access), and the first
// to fail decides the error reported.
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
    if (static_cast<int>(files_.size()) >= kMaxOpenFiles) {
        error = kTooManyOpenFiles;
        return -1;
    }
    // DOS names are case-insensitive: take the exact name, else the first entry matching it.
    std::filesystem::path path = dir_ / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::filesystem::directory_iterator it(dir_, ec);
        if (ec) {
            // Here ENOENT means the directory itself is gone, hence path not found instead of the
            // table's file not found.
            error = ec.value() == ENOENT ? kPathNotFound : dosErrorFromErrno(ec.value());
            return -1;
        }
        // With no match, path keeps the name as given, so the fopen below fails and the name lands
        // in missing_.
        for (const auto& entry : it) {
            if (equalsIgnoreCase(entry.path().filename().string(), name)) {
                path = entry.path();
                break;
            }
        }
    }
    // Some hosts let fopen open a directory for reading, so it is refused here.
    if (std::filesystem::is_directory(path, ec)) {
        error = kAccessDenied;
        return -1;
    }
    // A file without write permission carries DOS's read-only attribute, which no one may
    // open for writing, whatever the host user's rights.
    auto perms = std::filesystem::status(path, ec).permissions();
    bool readOnlyFile = !ec && (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    if ((readOnlyMedia_ || readOnlyFile) && accessMode != 0) {
        error = kAccessDenied;
        return -1;
    }
    // Write-only also uses "r+b", since "wb" would empty the file or create a missing one; read()
    // enforces mode 1 instead.
    static const char* kModes[] = {"rb", "r+b", "r+b"};
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), kModes[accessMode]);
    if (!f) {
        error = dosErrorFromErrno(errno);
        if (error == kFileNotFound) missing_ = name;
        return -1;
    }
    // Takes the lowest free number from 5 up: with 5 and 6 open, closing 5 makes the next open
    // return 5 again.
    int handle = 5;
    while (files_.count(handle)) ++handle;
    files_[handle] = {f, accessMode};
    return handle;
}

std::int64_t Dos::seek(int handle, std::int64_t position, int& error) {
    error = kDosOk;
    auto it = files_.find(handle);
    if (it == files_.end()) {
        error = kInvalidHandle;
        return -1;
    }
    if (position < 0 || std::fseek(it->second.stream, static_cast<long>(position), SEEK_SET) != 0) {
        error = position < 0 ? kGeneralFailure : dosErrorFromErrno(errno);
        return -1;
    }
    return position;
}

std::int64_t Dos::read(int handle, void* buffer, std::uint32_t count, int& error) {
    error = kDosOk;
    auto it = files_.find(handle);
    if (it == files_.end()) {
        error = kInvalidHandle;
        return -1;
    }
    if (it->second.mode == 1) {
        error = kAccessDenied;
        return -1;
    }
    std::size_t n = std::fread(buffer, 1, count, it->second.stream);
    // A short count alone is no error, as it also happens at end of file; only the stream's error
    // flag makes it a fault.
    if (n < count && std::ferror(it->second.stream)) {
        std::clearerr(it->second.stream);
        error = kDiskReadFault;
        return -1;
    }
    std::clearerr(it->second.stream);
    return static_cast<std::int64_t>(n);
}

std::int64_t Dos::position(int handle, int& error) {
    error = kDosOk;
    auto it = files_.find(handle);
    if (it == files_.end()) {
        error = kInvalidHandle;
        return -1;
    }
    long p = std::ftell(it->second.stream);
    if (p < 0) {
        error = dosErrorFromErrno(errno);
        return -1;
    }
    return p;
}

std::int64_t Dos::size(int handle, int& error) {
    // This also validates the handle, so files_[handle] below cannot insert an empty entry.
    std::int64_t here = position(handle, error);
    if (here < 0) return -1;
    std::FILE* f = files_[handle].stream;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        error = dosErrorFromErrno(errno);
        return -1;
    }
    long end = std::ftell(f);
    // Goes back to the saved place; otherwise the next read would start at the end.
    std::fseek(f, static_cast<long>(here), SEEK_SET);
    return end;
}

bool Dos::close(int handle, int& error) {
    error = kDosOk;
    auto it = files_.find(handle);
    if (it == files_.end()) {
        error = kInvalidHandle;
        return false;
    }
    bool ok = std::fclose(it->second.stream) == 0;
    // fclose ends the stream even when it fails, so the entry goes either way and the handle can
    // be reused.
    files_.erase(it);
    if (!ok) error = kGeneralFailure;
    return ok;
}

void* Dos::allocate(std::uint32_t bytes) {
    if (bytes > free_) return nullptr;
    // malloc(0) may return null, which would look like lack of memory; one byte gives a distinct
    // pointer to use as key, while the program is charged 0.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) return nullptr;
    free_ -= bytes;
    blocks_[block] = bytes;
    return block;
}

// A null pointer or a block already released is not in blocks_, so neither changes free_.
void Dos::release(void* block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;  // not ours: DOS would refuse it too
    free_ += it->second;
    std::free(block);
    blocks_.erase(it);
}

}  // namespace emu
