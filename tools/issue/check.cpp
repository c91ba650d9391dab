#include "tools/issue/check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "files/read_file.h"
#include "text/quote.h"
#include "tools/issue/issue_data.h"
#include "tools/issue/part.h"
#include "tools/issue/swap.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

enum class Read { Ok, Missing, Unreadable };

// The reader's files are at most a few hundred kilobytes; far more is no issue file.
constexpr std::size_t kFileLimit = 16u << 20;

Read readFile(const fs::path& file, Bytes& bytes, std::string& why) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Read::Missing;
    std::string text;
    if (!files::readBounded(file, kFileLimit, text, why)) return Read::Unreadable;
    bytes.assign(text.begin(), text.end());
    return Read::Ok;
}

// Reports at most a screenful of one kind of message, then how many more there were.
class Limited {
public:
    Limited(Diagnostics& d, std::string file) : d_(d), file_(std::move(file)) {}
    ~Limited() {
        for (const auto& [kind, n] : counts_)
            if (n > kShown) d_.warning(file_, std::to_string(n - kShown) + " more like \"" + kind + "\" not shown");
    }
    void error(const std::string& kind, const std::string& where, const std::string& message) {
        if (++counts_[kind] <= kShown) d_.error(where, message);
    }
    void warning(const std::string& kind, const std::string& where, const std::string& message) {
        if (++counts_[kind] <= kShown) d_.warning(where, message);
    }

private:
    static constexpr int kShown = 20;
    Diagnostics& d_;
    std::string file_;
    std::map<std::string, int> counts_;
};

// "line 4" or "lines 4-9".
std::string lineRange(long long from, long long to) {
    return from == to ? "line " + std::to_string(from) : "lines " + std::to_string(from) + "-" + std::to_string(to);
}

std::string unusedLines(long long from, long long to) {
    return lineRange(from, to) + (from == to ? " belongs" : " belong") + " to no article";
}

void checkControls(Limited& report, const std::string& where, const std::string& what, const Cp437& text) {
    for (char c : text) {
        auto code = static_cast<std::uint8_t>(c);
        if (isConsoleControl(code)) {
            report.warning("control " + what, where,
                           what + " holds code " + std::to_string(code) + ", which the reader's console acts on (" +
                               std::string(consoleControlName(code)) + ") instead of showing it");
            return;
        }
    }
}

}  // namespace

CheckOutcome checkIssue(const fs::path& dir, Diagnostics& d) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        d.error(dir.string(), "no such folder, or not one that can be read");
        return CheckOutcome::Unreadable;
    }
    // A build at work holds the lock; a build that was killed mid-swap left its journal, and
    // the swap is finished (or undone) before the files are judged.
    std::string lockError;
    auto lock = FolderLock::take(dir, true, lockError);
    std::string why;
    Recovery recovery = recoverSwap(dir, why);
    if (recovery == Recovery::Failed) d.error(kJournalFile, describeRecovery(recovery, why));
    else if (recovery != Recovery::Nothing) d.warning(kJournalFile, describeRecovery(recovery, why));

    Bytes frames, index, lines;
    bool unreadable = false;
    bool present[3] = {};
    struct {
        const char* name;
        Bytes* bytes;
    } files[] = {{kFramesFile, &frames}, {kIndexFile, &index}, {kLinesFile, &lines}};
    for (int i = 0; i < 3; ++i) {
        std::string why;
        switch (readFile(dir / files[i].name, *files[i].bytes, why)) {
            case Read::Ok: present[i] = true; break;
            case Read::Missing:
                d.error(files[i].name, "missing: the reader stops with runtime error 002 when it looks for it");
                break;
            case Read::Unreadable:
                d.error(files[i].name, "cannot be read (" + why + ")");
                unreadable = true;
                break;
        }
    }
    if (unreadable) return CheckOutcome::Unreadable;
    std::optional<DecodedPart> part = readPart(dir, d);
    const SectionTitles titles = part ? part->masthead.titles : SectionTitles{};

    // suck.me
    if (present[0] && frames.size() != static_cast<std::size_t>(kFramesBytes))
        d.error(kFramesFile, "is " + std::to_string(frames.size()) + " bytes; the opening frames are exactly " +
                                 std::to_string(kFramesBytes) + " (six 80x25 screens of 4000 bytes)" +
                                 (frames.size() < static_cast<std::size_t>(kFramesBytes)
                                      ? ": the part it lacks shows blank"
                                      : ": the reader ignores the rest"));

    // fuck.dat
    const long long lineRecords = static_cast<long long>(lines.size() / kLineBytes);
    if (present[2]) {
        if (lines.size() % kLineBytes != 0)
            d.error(kLinesFile, "is " + std::to_string(lines.size()) + " bytes, not a whole number of " +
                                    std::to_string(kLineBytes) + "-byte lines: " +
                                    std::to_string(lines.size() % kLineBytes) + " bytes left over");
        Limited report(d, kLinesFile);
        for (long long n = 0; n < lineRecords; ++n) {
            Line line = decodeLine(lines.data() + n * kLineBytes);
            std::string where = std::string(kLinesFile) + ": line record " + std::to_string(n);
            if (line.length > kLineCapacity)
                report.error("line length", where,
                             "length byte is " + std::to_string(line.length) + ", a line holds " +
                                 std::to_string(kLineCapacity) + " characters");
            checkControls(report, where, "the line", line.text);
        }
    }

    // hell.no
    if (!present[1]) return d.hasErrors() ? CheckOutcome::Problems : CheckOutcome::Clean;
    if (index.empty())
        d.error(kIndexFile, "is empty; the index needs at least one entry (the menu stops with runtime error 100)");
    else if (index.size() % kEntryBytes != 0)
        d.error(kIndexFile, "is " + std::to_string(index.size()) + " bytes, not a whole number of " +
                                std::to_string(kEntryBytes) + "-byte entries: " +
                                std::to_string(index.size() % kEntryBytes) + " bytes left over after " +
                                std::to_string(index.size() / kEntryBytes) +
                                " entries (the menu stops with runtime error 100)");
    const long long entries = static_cast<long long>(index.size() / kEntryBytes);
    if (entries > kMaxEntries)
        d.error(kIndexFile, "holds " + std::to_string(entries) + " entries; the menu has room for " +
                                std::to_string(kMaxEntries) + " (10 in each of 7 sections)");

    struct Run {
        long long first, last, entry;
    };
    std::vector<Run> runs;
    int perSection[kSectionCount + 1] = {};
    Limited report(d, kIndexFile);
    for (long long n = 0; n < entries; ++n) {
        Entry e = decodeEntry(index.data() + n * kEntryBytes);
        // Entries are counted from 1, as `issue show` lists them.
        std::string where = std::string(kIndexFile) + ": entry " + std::to_string(n + 1);
        if (e.section < 1 || e.section > kSectionCount) {
            report.error("section", where,
                         "section is " + std::to_string(e.section) + "; sections are 1 to 7 (the menu leaves it out)");
        } else if (++perSection[e.section] > kSectionSlots) {
            report.error("full section", where,
                         "is article " + std::to_string(perSection[e.section]) + " of section " +
                             std::to_string(e.section) + " (" + toUtf8(sectionName(titles, e.section)) +
                             "); a section holds 10 (the menu leaves it out)");
        }
        if (e.lineCount < 1 || e.lineCount > kMaxArticleLines)
            report.error("line count", where,
                         "line count is " + std::to_string(e.lineCount) + "; an article has 1 to 225 lines");
        if (e.firstLine < 0) {
            report.error("first line", where, "first line is " + std::to_string(e.firstLine) + "; records start at 0");
        } else if (e.lineCount >= 1) {
            long long count = std::min<long long>(e.lineCount, kMaxArticleLines);
            long long last = static_cast<long long>(e.firstLine) + count - 1;
            if (last >= lineRecords)
                report.error("past end", where,
                             lineRange(e.firstLine, last) + (last == e.firstLine ? " runs" : " run") + " past the end of " + kLinesFile +
                                 ", which holds " + std::to_string(lineRecords) +
                                 " lines (opening the article stops with runtime error 100)");
            long long inFile = std::min(last, lineRecords - 1);
            if (inFile >= e.firstLine) runs.push_back({e.firstLine, inFile, n});
        }
        struct Field {
            const char* name;
            int length, capacity, shown;
            Cp437 text;
        } fields[] = {{"author", e.authorLength, kAuthorCapacity, kAuthorShown, e.authorText()},
                      {"email", e.emailLength, kEmailCapacity, 0, e.emailText()},
                      {"subject", e.subjectLength, kSubjectCapacity, kSubjectShown, e.subjectText()}};
        for (const Field& f : fields) {
            if (f.length > f.capacity)
                report.error(std::string("length ") + f.name, where,
                             std::string(f.name) + " length byte is " + std::to_string(f.length) +
                                 ", the field holds " + std::to_string(f.capacity));
            else if (f.shown && f.length > f.shown)
                report.warning(std::string("shown ") + f.name, where,
                               std::string(f.name) + " is " + std::to_string(f.length) + " characters, the pop-up shows " +
                                   std::to_string(f.shown) + " (\"" + toUtf8(f.text) + "\")");
            checkControls(report, where, f.name, f.text);
        }
    }

    // Lines shared by two articles, and lines no article uses.
    if (present[2]) {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
        long long covered = -1;  // last record covered so far
        long long coveredBy = -1;
        for (const Run& r : runs) {
            if (r.first <= covered)
                report.warning("overlap", std::string(kIndexFile) + ": entry " + std::to_string(r.entry + 1),
                               "shares " + lineRange(r.first, std::min(covered, r.last)) + " with entry " +
                                   std::to_string(coveredBy + 1));
            else if (r.first > covered + 1)
                report.warning("unused", kLinesFile,
                               unusedLines(covered + 1, r.first - 1));
            if (r.last > covered) {
                covered = r.last;
                coveredBy = r.entry;
            }
        }
        if (covered + 1 < lineRecords)
            report.warning("unused", kLinesFile, unusedLines(covered + 1, lineRecords - 1));
    }
    return d.hasErrors() ? CheckOutcome::Problems : CheckOutcome::Clean;
}

int runCheck(const fs::path& dir, std::ostream& out, std::ostream& err) {
    Diagnostics d;
    CheckOutcome outcome = checkIssue(dir, d);
    d.print(outcome == CheckOutcome::Clean ? out : err);
    switch (outcome) {
        case CheckOutcome::Clean:
            out << "issue check: " << text::quotedName(dir.string()) << " is sound"
                << (d.warnings() ? " (" + std::to_string(d.warnings()) + " warning(s))" : std::string()) << "\n";
            return 0;
        case CheckOutcome::Problems:
            err << "issue check: " << text::quotedName(dir.string()) << ": " << d.errors() << " error(s), " << d.warnings()
                << " warning(s)\n";
            return 1;
        case CheckOutcome::Unreadable:
        default: err << "issue check: " << text::quotedName(dir.string()) << " cannot be read\n"; return 2;
    }
}

}  // namespace issue
