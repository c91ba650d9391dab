// Writing an output the way careful system tools do.
//
//  - A regular file (or a name that is not there yet) is replaced whole or not at all: the
//    bytes go to a temporary in the same folder with an unpredictable name, made with
//    O_CREAT|O_EXCL|O_NOFOLLOW (so a link planted in its place is never followed), given the
//    old file's mode, flushed to the disk, and renamed over the name only when complete. On any
//    failure the temporary is removed and the name is left as it was.
//  - A symbolic link as the name is treated as rename treats it: the link itself is replaced,
//    the file it points to is left untouched; except that a link to something that is not a
//    regular file (/dev/stdout to a pipe) is written through, as below.
//  - Anything else that is there already (a terminal, /dev/null, a FIFO, a pipe, any device)
//    is written directly, never replaced: the output streams into it. A folder is refused.
//  - A name under /dev or /proc is never replaced whatever it is (/dev/stdout redirected to a
//    regular file is written through, truncating it as the shell's ">" would).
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

// The same for writers that want a stream (libpng): `write` fills the open file and returns
// false when it failed.
bool writeAtomically(const std::filesystem::path& file, const std::function<bool(std::FILE*)>& write,
                     std::string* error = nullptr);

// A file written over a long time (a recording, a WAV as the sound is made): the temporary is
// made at once and removed on a stopping signal like the others; commit() flushes it to the
// disk and renames it into place; destroyed without a commit, it removes the temporary. When
// the name is a stream (see above) fd() is the stream itself, streaming() is true, nothing can
// be taken back and commit() only closes it.
class PendingFile {
public:
    // nullptr with the reason in `error` when the output cannot be opened.
    static std::unique_ptr<PendingFile> create(const std::filesystem::path& file, std::string* error = nullptr);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& file() const { return file_; }
    // Written straight into the target: no seeking back may be counted on.
    bool streaming() const { return tmp_.empty(); }
    // False with the reason when the flush, the close or the rename failed (the temporary is
    // gone then).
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

// Flushes a folder's entries (renames, removals) to the disk; false on failure.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace files
