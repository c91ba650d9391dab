#include "tools/issue/build.h"

#include <array>
#include <fstream>

namespace issue {

namespace fs = std::filesystem;

IssueFiles assembleIssue(const IssueSources& sources) {
    IssueFiles files;
    files.frames = sources.frames;
    files.frames.resize(kFramesBytes, 0);
    std::int32_t firstLine = 0;
    for (const Article& a : sources.articles) {
        Entry e = makeEntry(a.section, static_cast<int>(a.lines.size()), a.author, a.email, a.subject, firstLine);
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

namespace {

bool writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace

bool writeIssue(const fs::path& outDir, const IssueFiles& files, std::string& error) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir, ec)) {
        error = outDir.string() + ": cannot make the folder";
        return false;
    }
    const std::array<std::pair<const char*, const Bytes*>, 3> outputs = {
        {{kFramesFile, &files.frames}, {kIndexFile, &files.index}, {kLinesFile, &files.lines}}};
    auto fresh = [&](const char* name) { return outDir / (std::string(".") + name + ".new"); };
    auto kept = [&](const char* name) { return outDir / (std::string(".") + name + ".old"); };

    // 1. Every new file whole, under a temporary name.
    for (const auto& [name, bytes] : outputs) {
        if (!writeFile(fresh(name), *bytes)) {
            error = fresh(name).string() + ": cannot be written";
            for (const auto& o : outputs) fs::remove(fresh(o.first), ec);
            return false;
        }
    }
    // 2. The old files aside, 3. the new ones into place; any failure puts the old ones back.
    std::array<bool, 3> setAside{}, placed{};
    auto rollBack = [&] {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const char* name = outputs[i].first;
            if (placed[i]) fs::remove(outDir / name, ec);
            if (setAside[i]) fs::rename(kept(name), outDir / name, ec);
            fs::remove(fresh(name), ec);
        }
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const char* name = outputs[i].first;
        fs::remove(kept(name), ec);
        if (fs::exists(outDir / name, ec)) {
            fs::rename(outDir / name, kept(name), ec);
            if (ec) {
                error = (outDir / name).string() + ": cannot be replaced (" + ec.message() + ")";
                rollBack();
                return false;
            }
            setAside[i] = true;
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const char* name = outputs[i].first;
        fs::rename(fresh(name), outDir / name, ec);
        if (ec) {
            error = (outDir / name).string() + ": cannot be put in place (" + ec.message() + ")";
            rollBack();
            return false;
        }
        placed[i] = true;
    }
    for (const auto& o : outputs) fs::remove(kept(o.first), ec);
    return true;
}

int buildIssue(const fs::path& sourceDir, const fs::path& outDir, std::ostream& out, std::ostream& err) {
    Diagnostics diagnostics;
    IssueSources sources = readSources(sourceDir, diagnostics);
    diagnostics.print(err);
    if (diagnostics.hasErrors()) {
        err << "issue build: " << diagnostics.errors() << " error(s); nothing written to " << outDir.string() << "\n";
        return 1;
    }
    IssueFiles files = assembleIssue(sources);
    std::string error;
    if (!writeIssue(outDir, files, error)) {
        err << "issue build: " << error << "; the issue in " << outDir.string() << " is unchanged\n";
        return 1;
    }
    out << "issue build: " << sources.articles.size() << " articles, " << files.lines.size() / kLineBytes
        << " lines into " << outDir.string() << "\n";
    return 0;
}

}  // namespace issue
