// The names of the issue's files: the data files the reader opens in its current DOS folder,
// and its part the host loads into it before it starts; the issue tool writes them there. Only names: the records are in reader/issue_files.h (the
// reader's) and tools/issue/issue_data.h (the tool's). The build reads this file for the
// names it copies and installs, and for the ones the web page fetches, each by its role, the
// constant's name between k and File (kIndexFile: "index"), in lower case (EMAG_ISSUE_FILES
// and EMAG_ISSUE_FILE_ROLES in the top CMakeLists.txt).
#pragma once
#include <array>

namespace reader {

inline constexpr const char* kFramesFile = "suck.me";  // the six opening frames
inline constexpr const char* kIndexFile = "hell.no";   // the article index
inline constexpr const char* kLinesFile = "fuck.dat";  // the articles' lines
inline constexpr const char* kPartFile = "reader.dat";  // the issue's part of the reader (reader/issue_part.h)

// The three the reader itself reads.
inline constexpr std::array<const char*, 3> kDataFiles = {kFramesFile, kIndexFile, kLinesFile};
// All of them: a folder holding any is an issue folder, and a build swaps them in together.
inline constexpr std::array<const char*, 4> kIssueFiles = {kFramesFile, kIndexFile, kLinesFile, kPartFile};

}  // namespace reader
