/*
 * Builds a shelf, a static site holding several issues, in a hidden stage folder beside the site
 * and swaps it in when it is complete. runPublishCommand reads the arguments and runPublish checks
 * the folders; fillStage then has publishOne build each source and adds the web edition and the
 * shelf's own pages. The Run object carries the stage, the finished issues and their file names
 * between these steps. The issues must come first, because copyWebEdition leaves out files by the
 * names they gathered. Apart from that, runIssueJson describes a single built issue from its data
 * file.
 */
#include "tools/issue/publish.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <system_error>

#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "text/quote.h"
#include "tools/art/art.h"
#include "tools/issue/build.h"
#include "tools/issue/export.h"
#include "tools/issue/part.h"
#include "tools/issue/shelf.h"
#include "tools/issue/sources.h"
#include "tools/issue/tool_name.h"

// Handed to posix_spawn, so the reader runs with this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace issue {

namespace fs = std::filesystem;

namespace {

// A folder with this file is a shelf made by publish, which a new run may replace.
constexpr const char* kShelfMarker = "shelf.json";
// The web edition's index.html gets this name on the shelf, because index.html there is the shelf
// page.
constexpr const char* kReaderPage = "read.html";
constexpr const char* kWebPage = "index.html";

std::string quoted(const fs::path& path) { return text::quoted(path.string()); }

bool endsWith(const std::string& s, const std::string& end) {
    // The length is compared first, since the subtraction would wrap round for a text shorter than
    // the ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The web build's site carries an issue of its own: its files (named as the built issues'
// are), their compressed copies and its text edition stay out of the shelf.
bool issueFileOfSite(std::string name, const std::set<std::string>& issueNames) {
    // Works on its own copy of the name: `issue.html.gz` is cut to `issue.html` and then caught by
    // the `issue.` prefix, and a compressed copy of a built issue's file is found in the set by
    // its plain name.
    for (const char* suffix : {".br", ".gz"})
        if (endsWith(name, suffix)) name.resize(name.size() - std::string(suffix).size());
    return issueNames.count(name) || name.rfind("issue.", 0) == 0;
}

// Copies the reader's page (as read.html), its script, service worker and programs.
bool copyWebEdition(const fs::path& web, const fs::path& stage, const std::set<std::string>& issueNames,
                    std::string& error) {
    std::error_code ec;
    for (fs::directory_iterator it(web, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || issueFileOfSite(name, issueNames)) continue;
        // Matches the beginning of the name only, so compressed copies move along: `index.html.br`
        // becomes `read.html.br`.
        if (name.rfind(kWebPage, 0) == 0) name = kReaderPage + name.substr(std::string(kWebPage).size());
        // Leaves at once, because the loop's increment would overwrite `ec` and lose the failure.
        // copy_file without options also refuses a file that is there already.
        if (!fs::copy_file(it->path(), stage / name, ec)) break;
    }
    if (ec) error = "cannot copy the web edition from " + quoted(web) + ": " + ec.message();
    return !ec;
}

// Runs `argv` with its output let go; its exit status, or -1 when it could not run.
int runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into `args`, which must stay unchanged until the process is started.
    // posix_spawn wants them non-const, hence the cast.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // There is no search along PATH, so the first argument has to be the program's path. Failure
    // is the returned number, not errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, so EINTR means to wait again; giving up there would leave
    // the child uncollected.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The title picture as the reader shows it (its fields filled), taken by the reader's
// headless host at the title's wait for a key: `cover` (a PNG, 720x400).
bool makeCover(const fs::path& reader, const fs::path& dir, const fs::path& cover) {
    // Lies in the cover's own folder, so the picture can be renamed into place within one file
    // system.
    const fs::path work = cover.parent_path() / ".cover";
    std::error_code ec;
    fs::create_directories(work, ec);
    const fs::path script = work / "cover.script";
    if (ec || !files::writeAtomically(script, "snap title\n")) return false;
    runQuietly({reader.string(), "--headless", "--issue", dir.string(), "--script", script.string(), "--out", work.string()});
    // The reader's exit status is not looked at: the cover counts as made only if the picture file
    // is there.
    const bool made = fs::is_regular_file(work / "title.png", ec);
    if (made) fs::rename(work / "title.png", cover, ec);
    fs::remove_all(work, ec);
    return made && !ec;
}

// The number, name and date from the source's issue.txt, where it has them.
bool readMasthead(const fs::path& src, ShelfIssue& issue, std::ostream& err) {
    const fs::path file = src / kValuesFile;
    std::error_code ec;
    // No issue.txt is not a failure here: the fields stay empty. Only a file that is there and
    // cannot be loaded gives false.
    if (!fs::exists(file, ec)) return true;
    try {
        const art::ArtValues values = art::loadArtValues(file);
        auto value = [&](const char* key) {
            auto it = values.byKey.find(key);
            return it == values.byKey.end() ? std::string() : it->second;
        };
        issue.number = value("number");
        issue.name = value("name");
        issue.date = value("date");
        return true;
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return false;
    }
}

// What one publishing run shares between its steps. The options and streams are references and
// must outlive it. publishOne fills `shelf` in the order of the sources, and `issueNames` grows
// with each issue built.
struct Run {
    const PublishOptions& options;
    fs::path site, stage;
    std::ostream& out;
    std::ostream& err;
    std::vector<ShelfIssue> shelf;
    std::set<std::string> issueNames;  // the names of the built issues' files
};

bool writeFile(Run& run, const fs::path& file, const std::string& bytes) {
    std::string error;
    if (files::writeAtomically(file, bytes, &error)) return true;
    run.err << toolName() << ": cannot write " << quoted(file) << ": " << error << "\n";
    return false;
}

// Builds one source into the stage with everything the shelf has of it; an exit status.
int publishOne(Run& run, const fs::path& src) {
    ShelfIssue issue;
    if (!readMasthead(src, issue, run.err)) return exit_status::kFailure;
    issue.slug = shelfSlug(issue.name, issue.number);
    // Relative to the issue's own folder, where issue.json lies: from issues/SLUG/ this leads to
    // issues/SLUG.tar.
    issue.archive = "../" + issue.slug + ".tar";
    // Checked before building, because a second issue with the same slug would be built into the
    // first one's folder.
    for (const ShelfIssue& other : run.shelf) {
        if (other.slug != issue.slug) continue;
        run.err << toolName() << ": " << quoted(src) << " would share the folder issues/" << issue.slug
                << " with another issue: give each issue its own name or number\n";
        return exit_status::kUsage;
    }
    const fs::path dir = run.stage / "issues" / issue.slug;
    // The build's report names the folder where the issue will be, not the one it is made in.
    std::ostringstream built;
    const int status = buildIssue(src, dir, built, run.err);
    std::string report = built.str();
    // Searches from the start after each replacement and still ends, since the site's path is
    // shorter than the stage's and cannot contain it. `/srv/.shelf.part/issues/x` is told as
    // `/srv/shelf/issues/x`.
    for (std::size_t at; (at = report.find(run.stage.string())) != std::string::npos;)
        report.replace(at, run.stage.string().size(), run.site.string());
    run.out << report;
    if (status != 0) return status;
    std::error_code ec;
    // Gathered right after the build, so the set holds the names buildIssue left. The `issue.`
    // files added below are kept out of the web edition's copy by their prefix instead.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        run.issueNames.insert(it->path().filename().string());
    std::string archive, error;
    // Packed before the exports, cover and issue.json are written, so the archive holds the built
    // issue without them.
    if (!tarOfFolder(dir, issue.slug, archive, error)) {
        run.err << toolName() << ": " << error << "\n";
        return exit_status::kNoInput;
    }
    if (!writeFile(run, run.stage / "issues" / (issue.slug + ".tar"), archive)) return exit_status::kCannotCreate;
    // The link goes up two folders from issues/SLUG/ to the site's root, where read.html lies; the
    // issue's path in the query is written from that root.
    for (auto [format, name] : {std::pair{ExportFormat::Html, "issue.html"}, std::pair{ExportFormat::Text, "issue.txt"}})
        if (int status = runExport(dir, format, dir / name, run.err, {"../../read.html?issue=issues/" + issue.slug + "/"});
            status != 0)
            return status;
    if (!run.options.reader.empty()) issue.cover = makeCover(run.options.reader, dir, dir / "cover.png");
    // A missing cover is only a warning, and the issue is published without it.
    if (!issue.cover)
        run.err << toolName() << ": warning: no cover for " << quoted(src) << " (the reader "
                << (run.options.reader.empty() ? std::string("was not found") : quoted(run.options.reader) + " did not show the title")
                << ")\n";
    // Written after the attempt at a cover, when `issue.cover` is settled.
    if (!writeFile(run, dir / "issue.json", issueJson(issue))) return exit_status::kCannotCreate;
    run.shelf.push_back(issue);
    return 0;
}

// `site` may be made or replaced: missing, empty, or a shelf made before.
bool replaceable(const fs::path& site, std::string& why) {
    // putInPlace deletes the old folder, so this test protects files that are not a shelf: a
    // folder holding just notes.txt is refused, one that also holds shelf.json is accepted. An
    // empty `why` means yes.
    std::error_code ec;
    if (!fs::exists(site, ec)) return true;
    if (!fs::is_directory(site, ec)) why = "it is not a folder";
    else if (!fs::is_empty(site, ec) && !fs::exists(site / kShelfMarker, ec)) why = "it holds files of something else than a shelf";
    return why.empty();
}

// Puts the finished stage in the place of `site` (the old shelf goes).
bool putInPlace(const fs::path& stage, const fs::path& site, std::string& error) {
    std::error_code ec;
    const fs::path old = stage.string() + "-old";
    // Clears what an earlier run may have left under this name, because a folder cannot be renamed
    // onto one that holds files.
    fs::remove_all(old, ec);
    // The old shelf is moved aside for the same reason. Between the two renames there is no folder
    // at the site's path.
    if (fs::exists(site, ec)) fs::rename(site, old, ec);
    if (!ec) fs::rename(stage, site, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    fs::remove_all(old, ec);
    return true;
}

std::string shelfList(const std::vector<ShelfIssue>& shelf) {
    std::string o = "{\n  \"issues\": [";
    // The comma goes before each entry but the first, so none trails, and an empty shelf still
    // gives a valid empty list.
    for (std::size_t i = 0; i < shelf.size(); ++i)
        o += std::string(i ? ",\n" : "\n") + "    \"issues/" + escapeJson(shelf[i].slug) + "/\"";
    return o + "\n  ]\n}\n";
}

// The stage, with every issue, the web edition and the shelf page in it; an exit status.
int fillStage(Run& run, const std::vector<fs::path>& sources) {
    // The first source that fails ends the run with its status; the shelf is not published with an
    // issue left out.
    for (const fs::path& src : sources)
        if (int status = publishOne(run, src); status != 0) return status;
    std::string error;
    // Has to follow the loop: with `issueNames` still empty, the web edition's own issue files
    // would be copied too.
    if (!copyWebEdition(run.options.webSite, run.stage, run.issueNames, error)) {
        run.err << toolName() << ": " << error << "\n";
        return exit_status::kCannotCreate;
    }
    if (!writeFile(run, run.stage / kWebPage, shelfPage(run.shelf)) ||
        !writeFile(run, run.stage / kShelfMarker, shelfList(run.shelf)))
        return exit_status::kCannotCreate;
    return 0;
}

}  // namespace

int runPublish(const std::vector<fs::path>& sources, const fs::path& siteGiven, const PublishOptions& options,
               std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!fs::is_regular_file(options.webSite / kWebPage, ec)) {
        err << toolName() << ": no web edition in " << quoted(options.webSite)
            << ": build it with bash scripts/build-web.sh, or name it with --web DIR\n";
        return exit_status::kNoInput;
    }
    // Absolute and normalised, so the parent and the last name taken from it below are real ones:
    // in /srv, `./a/../shelf` becomes `/srv/shelf`.
    const fs::path site = fs::absolute(siteGiven, ec).lexically_normal();
    std::string why;
    if (!replaceable(site, why)) {
        err << toolName() << ": " << quoted(siteGiven) << " cannot become the shelf: " << why << "\n";
        return exit_status::kCannotCreate;
    }
    // For `/srv/shelf` the stage is `/srv/.shelf.part`: the same parent lets the finished folder
    // be put in place by a rename.
    Run run{options, site, site.parent_path() / ("." + site.filename().string() + ".part"), out, err, {}, {}};
    fs::remove_all(run.stage, ec);  // what a run that was stopped left
    // create_directories also returns false when the folder exists, so a leftover that could not
    // be removed stops the run here.
    if (!fs::create_directories(run.stage / "issues", ec)) {
        err << toolName() << ": cannot make " << quoted(run.stage) << ": " << ec.message() << "\n";
        return exit_status::kCannotCreate;
    }
    int status = fillStage(run, sources);
    std::string error;
    // The site is touched only after every step succeeded; until then a failure leaves the earlier
    // shelf as it was.
    if (status == 0 && !putInPlace(run.stage, site, error)) {
        err << toolName() << ": cannot put the shelf in " << quoted(siteGiven) << ": " << error << "\n";
        status = exit_status::kCannotCreate;
    }
    // Clears a half-made stage after a failure. After success it has been renamed away and there
    // is nothing to remove.
    fs::remove_all(run.stage, ec);
    if (status != 0) return status;
    out << "published " << run.shelf.size() << (run.shelf.size() == 1 ? " issue" : " issues") << " in "
        << quoted(siteGiven) << " (node host/web/serve.js " << siteGiven.string() << " serves it)\n";
    return 0;
}

int runIssueJson(const fs::path& dir, const fs::path& outFile, std::ostream& err) {
    Diagnostics diagnostics;
    const std::optional<DecodedPart> part = readPart(dir, diagnostics);
    if (!part) {
        err << toolName() << ": " << (dir / kPartFile).string() << ": " << diagnostics.items().front().message << "\n";
        return 2;
    }
    ShelfIssue issue;
    issue.name = toUtf8(part->masthead.name);
    issue.number = std::to_string(part->masthead.number);
    issue.date = part->masthead.date;
    std::error_code ec;
    // The archive is named only when issue.tar lies beside the output file, so the description
    // does not point to one that is absent.
    if (fs::is_regular_file(outFile.parent_path() / "issue.tar", ec)) issue.archive = "issue.tar";
    std::string error;
    if (!files::writeAtomically(outFile, issueJson(issue), &error)) {
        err << toolName() << ": cannot write " << quoted(outFile) << ": " << error << "\n";
        return 2;
    }
    return 0;
}

int runPublishCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    PublishOptions options;
    options.webSite = EMAG_WEB_SITE_DIR;
    std::error_code ec;
    // The reader beside this tool: build/bin/reader, or emag-reader where both are installed.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // The first name found wins, so `reader` goes before `emag-reader`. With neither, and no
    // --reader, the path stays empty and each issue gets the warning about its cover.
    for (const char* name : {"reader", "emag-reader"})
        if (!ec && options.reader.empty() && fs::exists(self.parent_path() / name, ec)) options.reader = self.parent_path() / name;
    std::vector<fs::path> operands;
    // Starts at 1, as the first argument is the command's own word.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool valued = args[i] == "--web" || args[i] == "--reader";
        // Tested before the value is taken, so `args[++i]` below stays within the list. The value
        // itself may begin with a dash.
        if (valued && i + 1 == args.size()) {
            err << toolName() << ": " << args[i] << " takes a value\n";
            return exit_status::kUsage;
        }
        if (args[i] == "--web") options.webSite = args[++i];
        else if (args[i] == "--reader") options.reader = args[++i];
        else if (!args[i].empty() && args[i][0] == '-') {
            err << toolName() << ": unknown option " << text::quoted(args[i]) << "\n";
            return exit_status::kUsage;
        } else {
            operands.push_back(args[i]);
        }
    }
    if (operands.size() < 2) {
        err << toolName() << ": publish takes one or more SRC folders and the SITE folder"
               " (usage: issue publish [--web DIR] [--reader FILE] SRC_DIR... SITE)\n";
        return exit_status::kUsage;
    }
    // The last operand is the site and those before it are sources: `publish a b out` puts issues
    // a and b on the shelf `out`.
    const fs::path site = operands.back();
    operands.pop_back();
    return runPublish(operands, site, options, out, err);
}

}  // namespace issue
