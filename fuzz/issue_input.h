// The three issue data files from one fuzz input, as bytes or written into a folder of this
// process.
//
// Input: a flags byte, the lengths of the frames part and the index part (16 bits each, low
// byte first, cut to what the input holds), then the frames, the index, and the rest as the
// text lines. The frames file is the frames part over 24,000 blank bytes, so that runs get
// past the opening; with flag bit 0 it is the frames part alone (short files and all).
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "reader/issue_names.h"

namespace fuzz {

// A folder of this process's own under the temporary folder ($TMPDIR), removed when the
// process exits normally (libFuzzer ends some runs without that; fuzz/run.sh points TMPDIR
// into its own work folder).
inline const std::filesystem::path& issueFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("emag-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(issueFolder(), ec);
        });
        return p;
    }();
    return folder;
}

inline void writeFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) std::abort();  // the fuzzer's own folder must be writable
}

// The three files' bytes, as the input gives them (see above).
struct IssueParts {
    std::string frames, index, lines;
};

inline IssueParts splitIssue(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kFramesBytes = 24000;
    std::size_t at = std::min<std::size_t>(size, 5);
    std::uint8_t flags = size > 0 ? data[0] : 0;
    std::size_t framesLength = size >= 3 ? static_cast<std::size_t>(data[1] | (data[2] << 8)) : 0;
    std::size_t indexLength = size >= 5 ? static_cast<std::size_t>(data[3] | (data[4] << 8)) : 0;
    framesLength = std::min(framesLength, size - at);
    const char* bytes = reinterpret_cast<const char*>(data);
    IssueParts parts;
    parts.frames.assign(bytes + at, framesLength);
    at += framesLength;
    indexLength = std::min(indexLength, size - at);
    parts.index.assign(bytes + at, indexLength);
    at += indexLength;
    parts.lines.assign(bytes + at, size - at);
    if (!(flags & 1)) parts.frames.resize(kFramesBytes, '\0');
    return parts;
}

// Writes the three issue files from the input into issueFolder() and returns it.
inline const std::filesystem::path& writeIssue(const std::uint8_t* data, std::size_t size) {
    const IssueParts parts = splitIssue(data, size);
    const std::filesystem::path& folder = issueFolder();
    for (auto [name, bytes] : {std::pair{reader::kFramesFile, &parts.frames}, std::pair{reader::kIndexFile, &parts.index},
                               std::pair{reader::kLinesFile, &parts.lines}})
        writeFile(folder / name, reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    return folder;
}

}  // namespace fuzz
