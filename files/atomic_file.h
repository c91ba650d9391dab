// Writing a file whole or not at all: the bytes go to a temporary name of this process's own
// in the same folder ("NAME.PID.tmp"), are flushed to the disk, and the temporary is renamed
// over NAME only when complete. On any failure the temporary is removed and NAME is left as
// it was, so nobody ever sees half a file under the final name and runs writing the same
// file never collide.
#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace files {

// Writes `bytes` to `file`. False with `error` (the reason, "No space left on device") on failure.
bool writeAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// The same for writers that want a stream (libpng): `write` fills the open temporary and
// returns false when it failed.
bool writeAtomically(const std::filesystem::path& file, const std::function<bool(std::FILE*)>& write,
                     std::string* error = nullptr);

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the temporaries being written
// at that moment, then let the signal end the process as it would have (status 128 + signal).
// For programs without signal handling of their own (the headless host, the tools).
void removeTemporariesOnSignals();

// The temporary name used for `file` by this process.
std::filesystem::path temporaryName(const std::filesystem::path& file);

// Flushes a folder's entries (renames, removals) to the disk; false on failure.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace files
