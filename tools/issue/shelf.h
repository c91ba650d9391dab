// What `issue publish` writes about the issues it shelves: the shelf page, each issue's
// issue.json for the reader's page, and the archive of a built issue folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace issue {

// One issue on the shelf; texts in UTF-8 as issue.txt gives them (any may be empty).
struct ShelfIssue {
    std::string slug;    // its folder under issues/
    std::string name, number, date;
    bool cover = false;    // issues/SLUG/cover.png is there
    std::string archive;   // the download, from the issue's folder ("../SLUG.tar"); empty: none
};

// The folder name for an issue: the name's letters and digits in lower case, words joined
// by '-', then '-' and the number; "issue" when both are empty.
std::string shelfSlug(std::string_view name, std::string_view number);

// SITE/index.html: the issues in the order given.
std::string shelfPage(const std::vector<ShelfIssue>& issues);
// SITE/issues/SLUG/issue.json: the name, number and date, and where the text edition, the
// cover and the download are (relative to the issue's folder).
std::string issueJson(const ShelfIssue& issue);

// A POSIX tar archive (ustar) of the regular files in `dir` (not its folders), each under
// `prefix/`, in name order. False with `error` when one cannot be read or a name is too long.
bool tarOfFolder(const std::filesystem::path& dir, const std::string& prefix, std::string& archive, std::string& error);

// Text for HTML text and attribute values, and for JSON strings.
std::string escapeHtml(std::string_view text);
std::string escapeJson(std::string_view text);

}  // namespace issue
