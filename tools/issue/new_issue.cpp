/*
 * Makes the source folder of a following issue out of an existing one. newIssue picks the source
 * folder (the one given, or the best neighbour from latestBeside) and reads its masthead with the
 * faults shown. It then copies the sources into a temporary folder, writes issue.txt there last
 * with the number raised, and renames the folder into place. A failure after copying began removes
 * the temporary folder; success ends with the list of what is left to edit.
 */
#include "tools/issue/new_issue.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/read_file.h"
#include "tools/issue/sources.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// The issue beside `dir` with the highest number: a folder of dir's parent whose issue.txt
// reads without a fault.
std::optional<fs::path> latestBeside(const fs::path& dir) {
    std::optional<fs::path> best;
    // Below zero, so that an issue numbered 0 can still win. With equal numbers the folder met
    // first stays, and directory order is unspecified.
    int bestNumber = -1;
    std::error_code ec;
    // Made absolute first, because a bare name such as `issue8` has an empty parent path and there
    // would be no folder to walk.
    const fs::path parent = fs::absolute(dir, ec).parent_path();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory() || !fs::exists(it->path() / kValuesFile)) continue;
        // A neighbour's faults are dropped here: it is passed over, and newIssue prints faults
        // only for the folder it starts from.
        Diagnostics quiet;
        std::optional<MastheadValues> m = readMasthead(it->path(), quiet);
        if (m && m->masthead.number > bestNumber) {
            bestNumber = m->masthead.number;
            best = it->path();
        }
    }
    return best;
}

// issue.txt with the number one higher and the date left out (the new issue has none yet).
std::string nextIssueTxt(const std::string& text, int number) {
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // The key ends at the first blank or tab, so with `number` 8 the line `number 7` becomes
        // `number 8`, while `numbers 7` or an indented line stays as it is.
        std::string key = line.substr(0, line.find_first_of(" \t"));
        if (key == "number") line = "number " + std::to_string(number);
        else if (key == "date") line = "# date YYYY-MM-DD   (the day this issue comes out)";
        out += line + "\n";
    }
    return out;
}

// Everything of `from` but its articles and their order, into `to`.
bool copySources(const fs::path& from, const fs::path& to, std::string& why) {
    std::error_code ec;
    fs::create_directories(to / "articles", ec);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // issue.txt is left out because newIssue writes its changed text into the copy itself.
        if (name == "articles" || name == "order.txt" || name == kValuesFile) continue;
        fs::copy(it->path(), to / name, fs::copy_options::recursive, ec);
        if (ec) {
            why = (from / name).string() + ": cannot be copied (" + ec.message() + ")";
            return false;
        }
    }
    if (ec) why = from.string() + ": cannot be read (" + ec.message() + ")";
    return !ec;
}

void printToDo(const fs::path& dir, const fs::path& from, const Masthead& old, std::ostream& out) {
    const std::string d = dir.string();
    out << toolName() << " new: " << d << " is issue " << old.number + 1 << ", made from " << from.string() << " (issue "
        << old.number << "). What to change:\n"
        << "  " << d << "/issue.txt: the number is " << old.number + 1
        << "; add the date, and change the name and the section titles if they change\n"
        << "  " << d << "/art/letter.art: the editors' letter of this issue\n"
        << "  " << d << "/articles/: this issue's articles (one .txt each), listed in " << d << "/order.txt\n"
        << "  the drawings with 'drawn' lines (block logos and numerals): redraw them if the name or number "
           "they draw changes; issue build warns for each\n"
        << "Then: issue build " << d << " OUT; issue check OUT; reader --issue OUT\n";
}

}  // namespace

int newIssue(const fs::path& dir, const std::optional<fs::path>& given, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        err << toolName() << " new: " << dir.string() << " is there already: name a new folder for the issue\n";
        return 1;
    }
    std::optional<fs::path> from = given ? given : latestBeside(dir);
    if (!from) {
        err << toolName() << " new: no issue beside " << dir.string()
            << " to start from: name the one to copy with --from SRC (the sample: content/issue)\n";
        return 1;
    }
    Diagnostics d;
    std::optional<MastheadValues> m = readMasthead(*from, d);
    if (!m) {
        d.print(err);
        err << toolName() << " new: " << from->string() << " is no issue's source folder to start from\n";
        return 1;
    }
    // Made beside its place under a hidden name, and renamed into it when whole.
    const fs::path temporary = dir.parent_path() / ("." + dir.filename().string() + ".new-" + std::to_string(getpid()));
    std::string why, text;
    // The order counts: copySources makes the temporary folder that writeAtomically needs, and
    // `&&` stops at the first step that fails.
    bool made = files::readBounded(*from / kValuesFile, 1 << 16, text, why) && copySources(*from, temporary, why) &&
                files::writeAtomically(temporary / kValuesFile, nextIssueTxt(text, m->masthead.number + 1), &why);
    if (made) fs::rename(temporary, dir, ec);
    if (!made || ec) {
        fs::remove_all(temporary, ec);
        // A failed rename gives no `why`, so the message then names the folder itself.
        err << toolName() << " new: " << (why.empty() ? dir.string() + ": cannot be made" : why) << "; nothing made\n";
        return 1;
    }
    printToDo(dir, *from, m->masthead, out);
    return 0;
}

}  // namespace issue
