/*
 * Builds in memory what the shelf consists of: the HTML page, an issue's JSON description and a
 * tar archive of a built folder. No function here writes a file; the results are strings for the
 * caller to store, and tarOfFolder is the one that reads the disk. The page's links assume the
 * layout issues/SLUG/ and issues/SLUG.tar beside it, so slug and layout must agree. Issue texts
 * stay plain in ShelfIssue and are escaped only as they are put into HTML or JSON.
 */
#include "tools/issue/shelf.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "files/read_file.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// Far beyond any file of a built issue.
constexpr std::size_t kMaxArchivedFile = 64u << 20;
// Tar is made of blocks of this size: a header fills one, and file data is padded up to the next.
constexpr std::size_t kTarBlock = 512;

// Unescaped heading, so a caller writing HTML must escape it. A number alone gives "Issue 3", a
// name with a number gives "NAME, issue 3", and the slug stands in when both are empty.
std::string title(const ShelfIssue& issue) {
    if (issue.name.empty()) return issue.number.empty() ? issue.slug : "Issue " + issue.number;
    return issue.number.empty() ? issue.name : issue.name + ", issue " + issue.number;
}

// A header field: width - 1 octal digits, then the NUL already there.
void octal(char* field, std::size_t width, unsigned long long value) {
    char digits[32];
    // Zero padded, so 0644 in a field of width 8 becomes "0000644". A value with more digits than
    // the field would lose its last ones; sizes stay clear of that, as 64 MiB needs nine digits
    // and the size field has eleven.
    std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1), value);
    std::memcpy(field, digits, width - 1);
}

// One ustar header; false when the name does not fit.
bool tarHeader(const std::string& name, std::size_t size, long long mtime, std::string& archive) {
    // The name field is 100 bytes and one is kept for the NUL, so 99 is the longest name, the
    // folder prefix included.
    if (name.size() >= 100) return false;
    char h[kTarBlock] = {};
    std::memcpy(h, name.data(), name.size());
    octal(h + 100, 8, 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, size);
    // The field is unsigned, so a time before 1970 is written as 0 instead of wrapping to a huge
    // number.
    octal(h + 136, 12, static_cast<unsigned long long>(std::max<long long>(mtime, 0)));
    // The checksum is defined over the header with its own field read as spaces, so they must be
    // in place before the sum.
    std::memset(h + 148, ' ', 8);
    h[156] = '0';
    // Six bytes take in the NUL after "ustar"; the version that follows is two digits without one.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    // Read as unsigned char, so that bytes above 127 in a name add to the sum instead of lowering
    // it. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits the six
    // digits.
    for (unsigned char c : h) sum += c;
    octal(h + 148, 7, sum);  // six digits, NUL, and the space left there

    archive.append(h, kTarBlock);
    return true;
}

const char* kShelfStyle =
    "  html, body { margin: 0; background: #000; color: #ccc; font: 16px/1.45 sans-serif; }\n"
    "  header, main { max-width: 70em; margin: 0 auto; padding: 0 1em; }\n"
    "  h1 { color: #eee; font-size: 1.6em; margin: 0.6em 0 0.2em; }\n"
    "  ul.shelf { list-style: none; padding: 0; display: grid; gap: 1.5em;\n"
    "             grid-template-columns: repeat(auto-fill, minmax(18em, 1fr)); }\n"
    "  h2 { color: #eee; font-size: 1.2em; margin: 0.4em 0 0; }\n"
    "  img { width: 100%; height: auto; aspect-ratio: 4 / 3; image-rendering: pixelated; background: #111; }\n"
    "  .date { margin: 0; }\n"
    "  a { color: #8cf; }\n"
    "  :focus-visible { outline: 3px solid #8cf; outline-offset: 2px; }\n";

std::string shelfEntry(const ShelfIssue& issue) {
    // Escaped once here, since both strings go into attribute values as well as text.
    const std::string slug = escapeHtml(issue.slug), heading = escapeHtml(title(issue));
    std::string o = "<li><article aria-labelledby=\"issue-" + slug + "\">\n";
    if (issue.cover)
        o += "<img src=\"issues/" + slug + "/cover.png\" width=\"720\" height=\"400\" alt=\"The title picture of " +
             heading + "\">\n";
    o += "<h2 id=\"issue-" + slug + "\">" + heading + "</h2>\n";
    if (!issue.date.empty())
        o += "<p class=\"date\"><time datetime=\"" + escapeHtml(issue.date) + "\">" + escapeHtml(issue.date) + "</time></p>\n";
    o += "<p><a href=\"read.html?issue=issues/" + slug + "/\">read " + heading + " in the browser</a><br>\n"
         "<a href=\"issues/" + slug + "/issue.html\">read it as text</a><br>\n"
         "<a href=\"issues/" + slug + ".tar\" download>download the issue folder (tar)</a></p>\n"
         "</article></li>\n";
    return o;
}

}  // namespace

std::string shelfSlug(std::string_view name, std::string_view number) {
    std::string slug;
    // Remembers that a separator is due but writes it only before the next letter or digit. So
    // runs of other characters give one '-', and none stands at either end: "Big  Mag!" and "7"
    // give "big-mag-7".
    bool gap = false;
    auto add = [&](std::string_view text) {
        for (unsigned char c : text) {
            // The test against 0x80 keeps the slug ASCII whatever the locale says; the bytes of a
            // multibyte UTF-8 character count as a gap.
            if (std::isalnum(c) && c < 0x80) {
                if (gap && !slug.empty()) slug += '-';
                slug += static_cast<char>(std::tolower(c));
                gap = false;
            } else {
                gap = true;
            }
        }
        // Parts the number from the name even when the name ends in a letter or digit.
        gap = true;
    };
    add(name);
    add(number);
    return slug.empty() ? "issue" : slug;
}

// The single quote passes unchanged, so attributes filled with this text must be in double quotes,
// as they are on the shelf.
std::string escapeHtml(std::string_view text) {
    std::string o;
    for (char c : text) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

std::string escapeJson(std::string_view text) {
    std::string o;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            o += code;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o;
}

std::string shelfPage(const std::vector<ShelfIssue>& issues) {
    // The magazine's name when every issue carries the same one.
    std::string name = issues.empty() ? "" : issues.front().name;
    for (const ShelfIssue& i : issues)
        if (i.name != name) name.clear();
    const std::string heading = name.empty() ? "Every issue" : escapeHtml(name) + ": every issue";
    std::string o = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + heading +
                    "</title>\n<meta name=\"description\" content=\"Every issue of a 1990s DOS disk magazine: read each "
                    "in the browser on an emulated PC, as text, or download it.\">\n<link rel=\"icon\" href=\"data:,\">\n"
                    "<style>\n" + kShelfStyle + "</style>\n</head>\n<body>\n<header>\n<h1>" + heading + "</h1>\n"
                    "<p>A 1990s DOS disk magazine. Each issue runs in the browser on an emulated PC, reads as a text "
                    "edition, and downloads as the folder the DOS reader reads.</p>\n</header>\n<main>\n<ul class=\"shelf\">\n";
    for (const ShelfIssue& issue : issues) o += shelfEntry(issue);
    return o + "</ul>\n</main>\n</body>\n</html>\n";
}

std::string issueJson(const ShelfIssue& issue) {
    std::string o = "{\n  \"name\": \"" + escapeJson(issue.name) + "\",\n  \"number\": \"" + escapeJson(issue.number) +
                    "\",\n  \"date\": \"" + escapeJson(issue.date) + "\",\n  \"text\": \"issue.html\",\n";
    if (issue.cover) o += "  \"cover\": \"cover.png\",\n";
    if (!issue.archive.empty()) o += "  \"archive\": \"" + escapeJson(issue.archive) + "\",\n";
    // Each line written so far ends in a comma and a newline, so the comma is the last but one
    // character whichever optional line came last.
    o.erase(o.size() - 2, 1);  // the last comma
    return o + "}\n";
}

bool tarOfFolder(const fs::path& dir, const std::string& prefix, std::string& archive, std::string& error) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    // A directory is listed in no fixed order; sorting makes the same folder give the same order
    // of entries.
    std::sort(files.begin(), files.end());
    archive.clear();
    for (const fs::path& file : files) {
        std::string bytes;
        if (!files::readBounded(file, kMaxArchivedFile, bytes, error)) {
            error = file.string() + ": " + error;
            return false;
        }
        // A time that cannot be read is no failure: the entry is dated 0.
        const auto written = fs::last_write_time(file, ec);
        const long long mtime = ec ? 0 : std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
        if (!tarHeader(prefix + "/" + file.filename().string(), bytes.size(), mtime, archive)) {
            error = file.string() + ": the name is too long for the archive";
            return false;
        }
        // Header, data, padding, in that order. The header's size is that of the bytes just read,
        // so the two agree even if the file changes on disk.
        archive += bytes;
        // 513 bytes get 511 zeros. The outer remainder makes a size that is an exact multiple,
        // such as 1024, get none instead of a whole block.
        archive.append((kTarBlock - bytes.size() % kTarBlock) % kTarBlock, '\0');
    }
    // Two blocks of zeros mark the end of a tar archive.
    archive.append(2 * kTarBlock, '\0');
    return true;
}

}  // namespace issue
