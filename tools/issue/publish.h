// `issue publish SRC... SITE`: a static site with a shelf of issues. Each source folder is
// built (as `issue build` builds it) into SITE/issues/SLUG/ (SLUG from the magazine's name and
// the issue's number), with its text edition (issue.html, issue.txt), its title picture as
// a cover (cover.png, taken by the reader's headless host), the page's description of it
// (issue.json) and a download of the built folder as one archive (SITE/issues/SLUG.tar).
// SITE/index.html is the shelf: every issue with its cover, number, name and date, linking
// the browser edition, the text edition and the download. One reader program, copied from the
// web build (its page as SITE/read.html), serves every issue. The site is plain files.
//
// SITE is made whole in a folder beside it and then put in its place, so that a failed run
// leaves the shelf that was there; a SITE that exists must be empty or a shelf made before.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace issue {

struct PublishOptions {
    std::filesystem::path webSite;  // the web build's site (build-web/site): the reader's page and program
    std::filesystem::path reader;   // the native reader, for the covers; empty: none are made
};

// Exit 0; the build's status when a source does not build; exit_status::kNoInput without the
// web build; exit_status::kCannotCreate when SITE cannot be made or is not a shelf.
int runPublish(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& site,
               const PublishOptions& options, std::ostream& out, std::ostream& err);

// `issue export DIR --json OUT`: what the reader's page shows of the built issue in DIR (its
// name, number and date from reader.dat, its text edition beside OUT, and the download,
// issue.tar, when OUT's folder has one) as issue.json.
// Exit 0, or 2 when reader.dat cannot be read or OUT cannot be written.
int runIssueJson(const std::filesystem::path& dir, const std::filesystem::path& outFile, std::ostream& err);

// The command line after "publish": [--web DIR] [--reader FILE] SRC... SITE. Without --web
// the web build of this tree; without --reader the reader beside this tool (reader, or
// emag-reader when installed).
int runPublishCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace issue
