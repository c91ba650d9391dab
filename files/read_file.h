// Reading a whole input file with a bound on its size, so that /dev/zero or a huge file ends
// in a clear message instead of exhausting memory.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace files {

// Reads `file` into `bytes`. False with `error` on failure: "a folder, not a file", "larger
// than N bytes" (N = `limit`), or the system's reason ("No such file or directory").
bool readBounded(const std::filesystem::path& file, std::size_t limit, std::string& bytes, std::string& error);

}  // namespace files
