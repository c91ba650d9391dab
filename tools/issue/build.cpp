/*
 * Turns an issue's sources into four byte buffers in memory, then puts them into the output folder
 * in one swap. buildIssue drives this: source errors end it before the output folder is touched,
 * and otherwise the assembled buffers go to writeIssue. There the order matters: the folder is
 * made, its lock is taken, a swap left half done is settled, and only then does the new swap
 * start.
 */
#include "tools/issue/build.h"

#include "files/exit_status.h"
#include "text/quote.h"
#include "tools/issue/swap.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

IssueFiles assembleIssue(const IssueSources& sources) {
    IssueFiles files;
    files.part = encodePart(sources.masthead, sources.art);
    files.frames = sources.frames;
    // Shorter frames are padded with zero bytes and longer ones are cut, so this buffer has one
    // fixed size.
    files.frames.resize(kFramesBytes, 0);
    std::int32_t firstLine = 0;
    for (const Article& a : sources.articles) {
        Entry e = makeEntry(a.section, static_cast<int>(a.lines.size()), a.author, a.email, a.subject, firstLine);
        // An offset is kept instead of a pointer because resize may move the buffer; data() is
        // read again after it.
        std::size_t at = files.index.size();
        files.index.resize(at + kEntryBytes);
        encodeEntry(e, files.index.data() + at);
        for (const Cp437& line : a.lines) {
            std::size_t l = files.lines.size();
            files.lines.resize(l + kLineBytes);
            encodeLine(line, files.lines.data() + l);
        }
        firstLine += static_cast<std::int32_t>(a.lines.size());
    }
    return files;
}

bool writeIssue(const fs::path& outDir, const IssueFiles& files, std::string& error, const WriteOptions& options) {
    std::error_code ec;
    if (fs::exists(outDir, ec) && !fs::is_directory(outDir, ec)) {
        error = text::quotedName(outDir.string()) + " is a file, not a folder: give a folder for the issue (it is made when missing)";
        return false;
    }
    fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        error = text::quotedName(outDir.string()) + ": cannot make the folder (" + (ec ? ec.message() : "not a folder") + ")";
        return false;
    }
    // The local keeps the lock until the function returns, so recovery and the new swap both run
    // under it.
    auto lock = FolderLock::take(outDir, options.wait, error, options.busy);
    if (!lock) return false;
    std::string why;
    Recovery r = recoverSwap(outDir, why);
    // A failed recovery is noted here too, before the same reason goes into `error` and ends the
    // call.
    if (r != Recovery::Nothing && options.notes) *options.notes << toolName() << " build: " << text::quotedName(outDir.string()) << ": " << describeRecovery(r, why) << "\n";
    if (r == Recovery::Failed) {
        error = why;
        return false;
    }
    // One swap for all of them: the reader never finds one issue's pictures beside another's text.
    return swapIn(outDir,
                  {{kFramesFile, &files.frames}, {kIndexFile, &files.index}, {kLinesFile, &files.lines}, {kPartFile, &files.part}},
                  error);
}

int buildIssue(const fs::path& sourceDir, const fs::path& outDir, std::ostream& out, std::ostream& err, bool wait) {
    Diagnostics diagnostics;
    IssueSources sources = readSources(sourceDir, diagnostics);
    diagnostics.print(err);
    if (diagnostics.hasErrors()) {
        err << toolName() << " build: " << diagnostics.errors() << " error(s); nothing written to " << text::quotedName(outDir.string()) << "\n";
        return 1;
    }
    IssueFiles files = assembleIssue(sources);
    std::string error;
    bool busy = false;
    if (!writeIssue(outDir, files, error, {wait, &busy, &err})) {
        if (busy) {
            err << toolName() << " build: " << error << "; nothing written (leave out --no-wait to wait for it)\n";
            return exit_status::kBusy;
        }
        err << toolName() << " build: " << error << "; the issue in " << text::quotedName(outDir.string()) << " is unchanged\n";
        return 1;
    }
    // assembleIssue adds exactly kLineBytes for each line, so the division gives the exact line
    // count.
    out << toolName() << " build: " << counted(sources.articles.size(), "article") << ", "
        << counted(files.lines.size() / kLineBytes, "line") << " into " << text::quotedName(outDir.string()) << "\n";
    return 0;
}

}  // namespace issue
