// The names of the issue's data files, which the reader opens in its current DOS folder and
// the issue tool writes there. Only names: the records are in reader/issue_files.h (the
// reader's) and tools/issue/issue_data.h (the tool's). The build reads this file for the
// names it copies and installs (EMAG_ISSUE_FILES in the top CMakeLists.txt).
#pragma once
#include <array>

namespace reader {

inline constexpr const char* kFramesFile = "suck.me";  // the six opening frames
inline constexpr const char* kIndexFile = "hell.no";   // the article index
inline constexpr const char* kLinesFile = "fuck.dat";  // the articles' lines

// All of them: a folder holding any is an issue folder.
inline constexpr std::array<const char*, 3> kIssueFiles = {kFramesFile, kIndexFile, kLinesFile};

}  // namespace reader
