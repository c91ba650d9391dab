// Building an issue: the sources become the complete issue folder, "suck.me", "hell.no",
// "fuck.dat" and "reader.dat" (the issue's pictures and section titles), written whole or not
// at all.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>

#include "tools/issue/diagnostics.h"
#include "tools/issue/sources.h"

namespace issue {

struct IssueFiles {
    Bytes frames, index, lines, part;
};

// The data files' bytes; articles' lines follow one another in index order.
IssueFiles assembleIssue(const IssueSources& sources);

struct WriteOptions {
    bool wait = true;              // for another build of the same folder to end; else fail at once
    bool* busy = nullptr;          // set when failing because another build holds the folder
    std::ostream* notes = nullptr; // told when an interrupted earlier build is completed or undone
};

// Puts the four files into `outDir` (made if missing) under the folder's lock, first
// finishing any swap a killed build left (tools/issue/swap.h). The folder holds the old issue
// or the new one at every moment; on a failure the old files stay. False with `error`.
bool writeIssue(const std::filesystem::path& outDir, const IssueFiles& files, std::string& error,
                const WriteOptions& options = {});

// `issue build [--no-wait] SRC OUT`: exit 0, or 1 with nothing written when the sources have
// errors, or exit_status::kBusy under --no-wait when another build holds OUT.
int buildIssue(const std::filesystem::path& sourceDir, const std::filesystem::path& outDir, std::ostream& out,
               std::ostream& err, bool wait = true);

}  // namespace issue
