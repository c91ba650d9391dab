// Building an issue: the sources become "suck.me", "hell.no" and "fuck.dat", written whole or
// not at all.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>

#include "tools/issue/diagnostics.h"
#include "tools/issue/sources.h"

namespace issue {

struct IssueFiles {
    Bytes frames, index, lines;
};

// The data files' bytes; articles' lines follow one another in index order.
IssueFiles assembleIssue(const IssueSources& sources);

// Puts the three files into `outDir` (made if missing): each is written beside its place
// under a temporary name and renamed over the old one only when all three are written; on a
// failure the old files are put back. False with `error` on failure.
bool writeIssue(const std::filesystem::path& outDir, const IssueFiles& files, std::string& error);

// `issue build SRC OUT`: exit 0, or 1 with nothing written when the sources have errors.
int buildIssue(const std::filesystem::path& sourceDir, const std::filesystem::path& outDir, std::ostream& out,
               std::ostream& err);

}  // namespace issue
