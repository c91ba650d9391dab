/*
 * Prints a built issue from its folder as UTF-8, either the contents by section or one article.
 * runShow reads the index and the part file first, as both views need the entries and the section
 * titles, and reads the lines file only for an article. All reads go through one StandingFolder.
 * Text goes to `out` and each failure as one line to `err`, with the exit status telling the kinds
 * apart.
 */
#include "tools/issue/show.h"

#include <iomanip>
#include <vector>

#include "files/folder_swap.h"
#include "text/quote.h"
#include "tools/issue/issue_data.h"
#include "tools/issue/part.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// The file of the set, at most `limit` bytes; false after one line on `err` naming it and why not.
bool readAll(const files::StandingFolder& folder, const char* name, std::size_t limit, Bytes& bytes, std::ostream& err) {
    std::string why;
    if (folder.read(name, limit, bytes, why)) return true;
    err << toolName() << " show: " << text::quotedName((folder.dir() / name).string()) << " cannot be read: " << why << "\n";
    return false;
}

// Pads UTF-8 text of `chars` characters to `width` columns.
std::string padded(const Cp437& text, std::size_t width) {
    // Width is counted on the code page 437 text, one byte a character, because the UTF-8 form can
    // have more bytes than columns. Longer text is not cut.
    std::string s = toUtf8(text);
    if (text.size() < width) s.append(width - text.size(), ' ');
    return s;
}

void showContents(const Masthead& masthead, const std::vector<Entry>& entries, std::ostream& out) {
    std::size_t lines = 0;
    // A negative count in an entry adds nothing, as converting it to an unsigned number would make
    // the total enormous.
    for (const Entry& e : entries) lines += e.lineCount > 0 ? static_cast<std::size_t>(e.lineCount) : 0;
    out << counted(entries.size(), "article") << ", " << counted(lines, "line") << "\n";
    auto row = [&](std::size_t n, const Entry& e) {
        out << "  " << std::setw(3) << n << "  " << padded(e.subjectText(), kSubjectCapacity) << "  "
            << padded(e.authorText(), kAuthorCapacity) << std::setw(4) << e.lineCount << (e.lineCount == 1 ? " line\n" : " lines\n");
    };
    for (int s = 1; s <= kSectionCount; ++s) {
        out << "\n" << s << " " << toUtf8(sectionName(masthead.titles, s)) << "\n";
        // The number shown is the entry's place in the whole index, not within its section,
        // because that is the number runShow takes for an article.
        for (std::size_t n = 0; n < entries.size(); ++n)
            if (entries[n].section == s) row(n + 1, entries[n]);
    }
    // Entries whose section is outside the valid range are listed at the end, so every entry
    // appears exactly once; the heading is printed only if there is such an entry.
    bool header = false;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        if (entries[n].section >= 1 && entries[n].section <= kSectionCount) continue;
        if (!header) out << "\nIn no section\n";
        header = true;
        row(n + 1, entries[n]);
    }
}

}  // namespace

int runShow(const fs::path& dir, std::optional<long long> article, std::ostream& out, std::ostream& err) {
    // One set of files, as the folder stands for a reader, whatever a build swaps in meanwhile.
    const files::StandingFolder folder(dir);
    Bytes index;
    if (!readAll(folder, kIndexFile, kMaxIndexBytes, index, err)) return 2;
    Diagnostics diagnostics;
    std::optional<DecodedPart> part = readPart(folder, diagnostics);
    if (!part) {
        // Relies on readPart having reported at least one item whenever it returns nothing.
        err << toolName() << " show: " << text::quotedName((dir / kPartFile).string()) << ": " << diagnostics.items().front().message << "\n";
        return 2;
    }
    const Masthead& masthead = part->masthead;
    std::vector<Entry> entries;
    // Only whole records are decoded; bytes left over at the end of the index are ignored.
    for (std::size_t at = 0; at + kEntryBytes <= index.size(); at += kEntryBytes)
        entries.push_back(decodeEntry(index.data() + at));

    if (!article) {
        showContents(masthead, entries, out);
        return 0;
    }
    // Articles are numbered from 1, in the index's order.
    if (*article < 1 || *article > static_cast<long long>(entries.size())) {
        err << toolName() << " show: no article " << *article << "; " << kIndexFile
            << (entries.empty() ? std::string(" holds none") : " holds articles 1 to " + std::to_string(entries.size()))
            << "\n";
        return 1;
    }
    Bytes lines;
    if (!readAll(folder, kLinesFile, kMaxLinesBytes, lines, err)) return 2;
    const Entry& e = entries[static_cast<std::size_t>(*article - 1)];
    out << "Subject: " << toUtf8(e.subjectText()) << "\n"
        << "Author:  " << toUtf8(e.authorText()) << "\n"
        << "Email:   " << toUtf8(e.emailText()) << "\n"
        << "Section: " << int(e.section) << " " << toUtf8(sectionName(masthead.titles, e.section)) << "\n"
        << "Lines:   " << e.lineCount << " from line " << e.firstLine << "\n\n";
    // Whole records only, so a partial one at the end counts as not there.
    const long long records = static_cast<long long>(lines.size() / kLineBytes);
    for (long long i = 0; i < e.lineCount; ++i) {
        // Computed in long long, so that a wild first line in the entry cannot overflow before the
        // range test.
        long long r = static_cast<long long>(e.firstLine) + i;
        // The test is made line by line, so the lines before the first absent one have already
        // been printed when status 1 is returned.
        if (r < 0 || r >= records) {
            err << toolName() << " show: line " << r << " is not in " << kLinesFile << ", which holds " << records
                << " lines\n";
            return 1;
        }
        out << toUtf8(decodeLine(lines.data() + r * kLineBytes).text) << "\n";
    }
    return 0;
}

}  // namespace issue
