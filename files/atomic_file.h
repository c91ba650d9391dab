// Writing a file whole or not at all: the bytes go to a temporary name of this process's own
// in the same folder ("NAME.PID.tmp"), are flushed to the disk, and the temporary is renamed
// over NAME only when complete. On any failure the temporary is removed and NAME is left as
// it was, so nobody ever sees half a file under the final name and runs writing the same
// file never collide.
#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace files {

// Writes `bytes` to `file`. False with `error` (the reason, "No space left on device") on failure.
bool writeAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// The same for writers that want a stream (libpng): `write` fills the open temporary and
// returns false when it failed.
bool writeAtomically(const std::filesystem::path& file, const std::function<bool(std::FILE*)>& write,
                     std::string* error = nullptr);

// A file written over a long time, whole or not at all (a recording): the temporary is made
// at once and removed on a stopping signal like the others; commit() flushes it to the disk
// and renames it into place; destroyed without a commit, it removes the temporary.
class PendingFile {
public:
    // nullptr with the reason in `error` when the temporary cannot be made.
    static std::unique_ptr<PendingFile> create(const std::filesystem::path& file, std::string* error = nullptr);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& file() const { return file_; }
    // False with the reason when the flush or the rename failed (the temporary is gone then).
    bool commit(std::string* error = nullptr);

private:
    PendingFile(std::filesystem::path file, std::filesystem::path tmp, int fd);
    struct Registration;
    std::filesystem::path file_, tmp_;
    int fd_ = -1;
    std::unique_ptr<Registration> registration_;
};

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the temporaries being written
// at that moment, then let the signal end the process as it would have (status 128 + signal).
// For programs without signal handling of their own (the headless host, the tools).
void removeTemporariesOnSignals();

// The temporary name used for `file` by this process.
std::filesystem::path temporaryName(const std::filesystem::path& file);

// Flushes a folder's entries (renames, removals) to the disk; false on failure.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace files
