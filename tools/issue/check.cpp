/*
 * Judges a built issue folder and turns the verdict into messages and an exit status. checkIssue
 * settles any interrupted swap, reads the files into memory, then passes them to one check per
 * file, all of which add to the same Diagnostics. A finding does not stop the later checks, so one
 * run can show problems in several files; only a folder or data file that cannot be read, or a
 * source folder given by mistake, ends it early. The index check comes last and draws on the
 * others' data: section titles for its messages and the number of line records for its ranges.
 */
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
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// Missing and Unreadable are kept apart because a missing file is one more error in the report,
// while an unreadable one ends the check.
enum class Read { Ok, Missing, Unreadable };

// The reader's files are at most a few hundred kilobytes; far more is no issue file.
constexpr std::size_t kFileLimit = 16u << 20;

// `bytes` is assigned only on Ok, so after any other result the caller's buffer is as it was,
// empty in the case of DataFiles. `why` matters only for Unreadable.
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
    // Keeps a reference to `d` and writes to it once more on destruction, so `d` must outlive this
    // object. `file` is where that closing count is reported.
    Limited(Diagnostics& d, std::string file) : d_(d), file_(std::move(file)) {}
    // The closing counts come out when the owning check returns. With 25 messages of one kind, 20
    // were passed on and this says 5 more. It is a warning even for a kind of error, which loses
    // nothing: the first 20 already went in as errors.
    ~Limited() {
        for (const auto& [kind, n] : counts_)
            if (n > kShown) d_.warning(file_, std::to_string(n - kShown) + " more like \"" + kind + "\" not shown");
    }
    // `kind` is the key for counting and is also quoted in the closing count; `message` may differ
    // each time. Errors and warnings share the counters, so a kind used for both would share one
    // limit.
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
    // Both ends are inclusive, so a range of one line has `from` equal to `to`.
    return from == to ? "line " + std::to_string(from) : "lines " + std::to_string(from) + "-" + std::to_string(to);
}

std::string unusedLines(long long from, long long to) {
    return lineRange(from, to) + (from == to ? " belongs" : " belong") + " to no article";
}

// Reports only the first such code in a text, so a text full of them costs one message. `what` is
// part of the kind, which gives author, email, subject and lines a limit each.
void checkControls(Limited& report, const std::string& where, const std::string& what, const Cp437& text) {
    for (char c : text) {
        // Plain char may be signed, and codes above 127 would then be negative; the cast gives the
        // real code 0 to 255.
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

namespace {

// The reader's three data files, read; false when one cannot be read at all.
struct DataFiles {
    // `present` follows the order of these buffers: 0 frames, 1 index, 2 lines. It tells a missing
    // file from an empty one, since both leave the buffer empty.
    Bytes frames, index, lines;
    bool present[3] = {};
};

bool readDataFiles(const fs::path& dir, DataFiles& files, Diagnostics& d) {
    // This order must match kDataFiles, because the same `i` picks the name, the buffer and the
    // `present` flag.
    Bytes* bytes[3] = {&files.frames, &files.index, &files.lines};
    bool readable = true;
    for (int i = 0; i < 3; ++i) {
        const char* name = kDataFiles[static_cast<std::size_t>(i)];
        std::string why;
        switch (readFile(dir / name, *bytes[i], why)) {
            case Read::Ok: files.present[i] = true; break;
            case Read::Missing: d.error(name, "missing: the reader stops with runtime error 002 when it looks for it"); break;
            case Read::Unreadable:
                d.error(name, "cannot be read (" + why + ")");
                readable = false;
                break;
        }
    }
    // A missing file does not make this false. The loop also goes on past an unreadable file, so
    // each one gets its message.
    return readable;
}

void checkFrames(const Bytes& frames, Diagnostics& d) {
    if (frames.size() == static_cast<std::size_t>(kFramesBytes)) return;
    d.error(kFramesFile, "is " + std::to_string(frames.size()) + " bytes; the opening frames are exactly " +
                             std::to_string(kFramesBytes) + " (six 80x25 screens of 4000 bytes)" +
                             (frames.size() < static_cast<std::size_t>(kFramesBytes) ? ": the part it lacks shows blank"
                                                                                     : ": the reader ignores the rest"));
}

void checkLines(const Bytes& lines, Diagnostics& d) {
    if (lines.size() % kLineBytes != 0)
        d.error(kLinesFile, "is " + std::to_string(lines.size()) + " bytes, not a whole number of " +
                                std::to_string(kLineBytes) + "-byte lines: " +
                                std::to_string(lines.size() % kLineBytes) + " bytes left over");
    // Leftover bytes at the end are reported above but not decoded; the division below counts
    // whole records only.
    Limited report(d, kLinesFile);
    const long long records = static_cast<long long>(lines.size() / kLineBytes);
    for (long long n = 0; n < records; ++n) {
        Line line = decodeLine(lines.data() + n * kLineBytes);
        // Line records are numbered from 0, as an entry's firstLine counts them, unlike entries,
        // which are shown from 1.
        std::string where = std::string(kLinesFile) + ": line record " + std::to_string(n);
        if (line.length > kLineCapacity)
            report.error("line length", where,
                         "length byte is " + std::to_string(line.length) + ", a line holds " +
                             std::to_string(kLineCapacity) + " characters");
        checkControls(report, where, "the line", line.text);
    }
}

struct Run {
    // Record numbers from 0, with `last` inclusive and already clipped to the file. `entry` also
    // counts from 0, so messages add 1.
    long long first, last, entry;
};

// One index entry: its section, its lines (added to `runs`), its texts.
void checkEntry(const Entry& e, long long n, long long lineRecords, std::vector<Run>& runs, Limited& report) {
    // Entries are counted from 1, as `issue show` lists them.
    std::string where = std::string(kIndexFile) + ": entry " + std::to_string(n + 1);
    if (e.section < 1 || e.section > kSectionCount)
        report.error("section", where,
                     "section is " + std::to_string(e.section) + "; sections are 1 to 7 (the menu leaves it out)");
    if (e.lineCount < 1 || e.lineCount > kMaxArticleLines)
        report.error("line count", where, "line count is " + std::to_string(e.lineCount) + "; an article has 1 to 225 lines");
    if (e.firstLine < 0) {
        report.error("first line", where, "first line is " + std::to_string(e.firstLine) + "; records start at 0");
    } else if (e.lineCount >= 1) {
        // Caps a count already reported as too large, so it cannot claim far more lines than an
        // article may have: 250 lines from record 0 are followed only to record 224.
        long long count = std::min<long long>(e.lineCount, kMaxArticleLines);
        // The sum is made in long long, so a firstLine near the top of its range cannot overflow.
        // The 1 comes off because `last` is inclusive.
        long long last = static_cast<long long>(e.firstLine) + count - 1;
        if (last >= lineRecords)
            report.error("past end", where,
                         lineRange(e.firstLine, last) + (last == e.firstLine ? " runs" : " run") + " past the end of " +
                             kLinesFile + ", which holds " + std::to_string(lineRecords) +
                             " lines (opening the article stops with runtime error 100)");
        long long inFile = std::min(last, lineRecords - 1);
        if (inFile >= e.firstLine) runs.push_back({e.firstLine, inFile, n});
    }
    struct Field {
        const char* name;
        // A `shown` of 0 means there is no column limit to warn about, as for email.
        int length, capacity, shown;
        Cp437 text;
    } fields[] = {{"author", e.authorLength, kAuthorCapacity, kAuthorShown, e.authorText()},
                  {"email", e.emailLength, kEmailCapacity, 0, e.emailText()},
                  {"subject", e.subjectLength, kSubjectCapacity, kSubjectShown, e.subjectText()}};
    for (const Field& f : fields) {
        // A length byte over the capacity is the graver fault, so the column warning is tried only
        // when the length fits the field.
        if (f.length > f.capacity)
            report.error(std::string("length ") + f.name, where,
                         std::string(f.name) + " length byte is " + std::to_string(f.length) + ", the field holds " +
                             std::to_string(f.capacity));
        else if (f.shown && f.length > f.shown)
            report.warning(std::string("shown ") + f.name, where,
                           overColumnWarning(f.name, f.length, f.shown) + " (\"" + toUtf8(f.text) + "\")");
        checkControls(report, where, f.name, f.text);
    }
}

// How full each section is: more than it holds, or nothing in it.
void checkSections(const std::vector<Entry>& entries, const SectionTitles& titles, Diagnostics& d) {
    // Indexed by section number, so element 0 stays unused. Each list holds entry numbers counted
    // from 1, in index order; entries with a section out of range were reported by checkEntry and
    // are left out here.
    std::vector<long long> in[kSectionCount + 1];
    for (std::size_t n = 0; n < entries.size(); ++n)
        if (entries[n].section >= 1 && entries[n].section <= kSectionCount)
            in[entries[n].section].push_back(static_cast<long long>(n) + 1);
    for (int k = 1; k <= kSectionCount; ++k) {
        const std::string section = "section " + std::to_string(k) + " (" + toUtf8(sectionName(titles, k)) + ")";
        const std::size_t count = in[k].size();
        // Index kSectionSlots is the first entry too many. With 12 articles in a section of 10,
        // the message names the eleventh and says 2 over.
        if (count > static_cast<std::size_t>(kSectionSlots))
            d.error(std::string(kIndexFile) + ": entry " + std::to_string(in[k][kSectionSlots]),
                    section + " has " + std::to_string(count) + " articles and a section holds 10: " +
                        std::to_string(count - kSectionSlots) + " over, from this entry on (the menu leaves them out)");
        if (count == 0) d.warning(kIndexFile, section + " has no articles: the menu shows it and its list opens empty");
    }
}

// Lines shared by two articles, and lines no article uses.
void checkRuns(std::vector<Run> runs, long long lineRecords, Limited& report) {
    // Sorting by first line lets one pass find both overlaps and gaps. Runs 0-9, 5-7 and 12-14 in
    // 20 records give: 5-7 shared with the first run, 10-11 unused, then 15-19 unused at the end.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    // Starting at -1 makes record 0 the next one expected, so a first run at 0 is neither an
    // overlap nor a gap.
    long long covered = -1;  // last record covered so far
    long long coveredBy = -1;
    for (const Run& r : runs) {
        if (r.first <= covered)
            report.warning("overlap", std::string(kIndexFile) + ": entry " + std::to_string(r.entry + 1),
                           "shares " + lineRange(r.first, std::min(covered, r.last)) + " with entry " +
                               std::to_string(coveredBy + 1));
        else if (r.first > covered + 1)
            report.warning("unused", kLinesFile, unusedLines(covered + 1, r.first - 1));
        // A run lying inside an earlier one must not pull the mark back, or lines already covered
        // would be reported as unused.
        if (r.last > covered) {
            covered = r.last;
            coveredBy = r.entry;
        }
    }
    // With no runs at all this reports the whole file, and with no records it reports nothing.
    if (covered + 1 < lineRecords) report.warning("unused", kLinesFile, unusedLines(covered + 1, lineRecords - 1));
}

void checkIndex(const DataFiles& files, const SectionTitles& titles, Diagnostics& d) {
    const Bytes& index = files.index;
    if (index.empty())
        d.error(kIndexFile, "is empty; the index needs at least one entry (the menu stops with runtime error 100)");
    else if (index.size() % kEntryBytes != 0)
        d.error(kIndexFile, "is " + std::to_string(index.size()) + " bytes, not a whole number of " +
                                std::to_string(kEntryBytes) + "-byte entries: " +
                                std::to_string(index.size() % kEntryBytes) + " bytes left over after " +
                                std::to_string(index.size() / kEntryBytes) +
                                " entries (the menu stops with runtime error 100)");
    // Whole entries are still checked when bytes are left over; the division drops the partial
    // one.
    const long long count = static_cast<long long>(index.size() / kEntryBytes);
    if (count > kMaxEntries)
        d.error(kIndexFile, "holds " + std::to_string(count) + " entries; the menu has room for " +
                                std::to_string(kMaxEntries) + " (10 in each of 7 sections)");
    // This is 0 when the lines file is missing, so entries that claim lines are then reported as
    // running past its end as well.
    const long long lineRecords = static_cast<long long>(files.lines.size() / kLineBytes);
    std::vector<Run> runs;
    std::vector<Entry> entries;
    Limited report(d, kIndexFile);
    for (long long n = 0; n < count; ++n) {
        entries.push_back(decodeEntry(index.data() + n * kEntryBytes));
        checkEntry(entries.back(), n, lineRecords, runs, report);
    }
    // An empty index has its own error above; going on would add a warning for every section.
    if (!index.empty()) checkSections(entries, titles, d);
    // Without the lines file there are no records to call shared or unused.
    if (files.present[2]) checkRuns(std::move(runs), lineRecords, report);
}

// What reader.dat holds beyond its layout: a picture for every place, titles the menu can
// show as they are.
void checkPart(const DecodedPart& part, Diagnostics& d) {
    for (std::size_t i = 0; i < part.art.pictures.size(); ++i)
        if (part.art.pictures[i].empty())
            d.error(kPartFile, std::string("the ") + kPictureNames[i] +
                                   " picture is empty: the reader draws nothing there (build the folder again)");
    // Stricter than checkControls: any code below 0x20 counts, and it is an error, not a warning.
    // The unsigned cast matters here, since a negative char would pass for a code below 0x20.
    auto controls = [&](const Cp437& text, const std::string& what) {
        for (char c : text)
            if (auto code = static_cast<std::uint8_t>(c); code < 0x20 || isConsoleControl(code)) {
                d.error(kPartFile, what + " holds code " + std::to_string(code) +
                                       ", which the menu's console acts on instead of showing it");
                return;
            }
    };
    for (int k = 1; k <= kSectionCount; ++k) {
        // Sections count from 1 and titles from 0.
        const Cp437& title = part.masthead.titles[static_cast<std::size_t>(k - 1)];
        if (title.empty()) d.warning(kPartFile, "section " + std::to_string(k) + " has no title: the menu shows a blank");
        controls(title, "the title of section " + std::to_string(k));
    }
    if (part.masthead.name.empty()) d.warning(kPartFile, "the magazine has no name");
}

}  // namespace

CheckOutcome checkIssue(const fs::path& dir, Diagnostics& d) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        d.error(dir.string(), "no such folder, or not one that can be read");
        return CheckOutcome::Unreadable;
    }
    // The sources of an issue are no issue folder: say which command makes one.
    bool built = false;
    // One of the built files is enough to treat the folder as built. The hint about sources is
    // given only when none is there, so a folder holding both kinds is checked as an issue.
    for (const char* name : kIssueFiles) built = built || fs::exists(dir / name, ec);
    if (!built && fs::exists(dir / "issue.txt", ec)) {
        d.error(dir.string(), "is an issue's source folder; '" + toolName() + " check' checks a built one: run '" + toolName() +
                                  " build " + dir.string() + " OUT', then '" + toolName() + " check OUT'");
        return CheckOutcome::Problems;
    }
    // A build at work holds the lock; a build that was killed mid-swap left its journal, and
    // the swap is finished (or undone) before the files are judged.
    std::string lockError;
    auto lock = FolderLock::take(dir, true, lockError);
    std::string why;
    Recovery recovery = recoverSwap(dir, why);
    // A failed recovery does not stop the checks, but its error rules out Clean. A swap that was
    // finished or undone is only a warning, so the issue can still pass.
    if (recovery == Recovery::Failed) d.error(kJournalFile, describeRecovery(recovery, why));
    else if (recovery != Recovery::Nothing) d.warning(kJournalFile, describeRecovery(recovery, why));

    DataFiles files;
    if (!readDataFiles(dir, files, d)) return CheckOutcome::Unreadable;
    // Read before the index is checked, because checkSections names sections by these titles.
    // Without a decoded part, default titles stand in and the index is checked all the same.
    std::optional<DecodedPart> part = readPart(dir, d);
    if (part) checkPart(*part, d);
    const SectionTitles titles = part ? part->masthead.titles : SectionTitles{};
    if (files.present[0]) checkFrames(files.frames, d);
    if (files.present[2]) checkLines(files.lines, d);
    if (files.present[1]) checkIndex(files, titles, d);
    // Only errors count here; an issue with warnings alone is still Clean.
    return d.hasErrors() ? CheckOutcome::Problems : CheckOutcome::Clean;
}

int runCheck(const fs::path& dir, std::ostream& out, std::ostream& err) {
    Diagnostics d;
    CheckOutcome outcome = checkIssue(dir, d);
    // A passing check sends its warnings to `out` with the verdict; otherwise everything goes to
    // `err`. The exit status is 0 for a sound issue, 1 for problems and 2 when it could not be
    // read.
    d.print(outcome == CheckOutcome::Clean ? out : err, dir.string());
    switch (outcome) {
        case CheckOutcome::Clean:
            out << toolName() << " check: " << text::quotedName(dir.string()) << " is sound"
                << (d.warnings() ? " (" + std::to_string(d.warnings()) + " warning(s))" : std::string()) << "\n";
            return 0;
        case CheckOutcome::Problems:
            err << toolName() << " check: " << text::quotedName(dir.string()) << ": " << d.errors() << " error(s), " << d.warnings()
                << " warning(s)\n";
            return 1;
        case CheckOutcome::Unreadable:
        default: err << toolName() << " check: " << text::quotedName(dir.string()) << " cannot be read\n"; return 2;
    }
}

}  // namespace issue
