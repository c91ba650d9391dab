// Reading an input the way careful system tools do: opened with O_NONBLOCK|O_NOCTTY, so that a
// FIFO or a terminal given as a file never blocks the open or becomes the controlling terminal,
// then looked at with fstat: anything but a regular file (a folder, a FIFO, a socket, a device)
// is refused at once with one line naming what it is. Every read is bounded by a size the
// caller's format allows, so that a huge or endless file ends in a clear message instead of
// exhausting memory, and an I/O error is a message, never an exception.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace files {

// Whether "-" means standard input (a script or a module piped in) rather than a file named "-".
enum class Dash { IsAFile, IsStandardInput };

// Opens `file` for reading; the descriptor (blocking again, close-on-exec), or -1 with `error`:
// "a folder, not a file", "a FIFO, not a file", "a socket, not a file", "a device, not a file",
// or the system's reason ("No such file or directory").
int openForReading(const std::filesystem::path& file, std::string& error);

// Reads `file` into `bytes`. False with `error` on failure: as openForReading, "larger than N
// bytes" (N = `limit`), or the system's reason for a failed read ("Input/output error").
bool readBounded(const std::filesystem::path& file, std::size_t limit, std::string& bytes, std::string& error,
                 Dash dash = Dash::IsAFile);
bool readBounded(const std::filesystem::path& file, std::size_t limit, std::vector<std::uint8_t>& bytes,
                 std::string& error, Dash dash = Dash::IsAFile);

// Reads an open descriptor (standard input, a pipe) to its end, at most `limit` bytes.
bool readBoundedFrom(int fd, std::size_t limit, std::string& bytes, std::string& error);

// What `mode` (a stat st_mode) is, for messages: "a folder", "a FIFO", "a device", ...
const char* kindOf(unsigned mode);

}  // namespace files
