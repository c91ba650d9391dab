#include "tools/issue/export.h"

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "files/atomic_file.h"
#include "files/folder_swap.h"
#include "text/quote.h"
#include "tools/issue/issue_data.h"
#include "tools/issue/part.h"
#include "tools/issue/shelf.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

struct Article {
    std::size_t number;  // in the index
    Entry entry;
    std::vector<Cp437> lines;  // trailing blanks cut
};

std::string html(const Cp437& text) { return escapeHtml(toUtf8(text)); }

// A line of nothing but blanks and zero bytes becomes empty, and blocks() relies on that to see it
// as a separator.
Cp437 trimmed(Cp437 s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

bool holdsDrawing(const Cp437& line) {
    for (char c : line) {
        auto code = static_cast<std::uint8_t>(c);
        if (code < 0x20 || (code >= 0xB0 && code <= 0xDF)) return true;
    }
    return false;
}

// A run of lines is prose when it reads as sentences: none holds box-drawing or block
// characters or a gap of three blanks, and none begins with a blank but for an indent that
// every line shares, or the first line's alone (an indented paragraph stays a paragraph).
// Anything else (art, tables, code, laid-out lines) stays as it is laid out.
bool isProse(const std::vector<Cp437>& block) {
    auto indent = [](const Cp437& line) { return line.find_first_not_of(' '); };
    const std::size_t first = indent(block.front());
    const std::size_t rest = block.size() > 1 ? indent(block[1]) : first;
    if (first > 8 || rest > 4) return false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const Cp437& line = block[i];
        if (i > 0 && indent(line) != rest) return false;
        if (line.find("   ", indent(line)) != Cp437::npos || holdsDrawing(line)) return false;
    }
    return true;
}

// The article's lines in runs separated by blank lines.
std::vector<std::vector<Cp437>> blocks(const std::vector<Cp437>& lines) {
    // The last element is the block being filled. A new one is opened only once that has lines, so
    // several blank lines in a row separate just once: "a", blank, blank, "b", blank gives [a],
    // [b] and an empty block, which is dropped at the end. Blank lines alone give no blocks.
    std::vector<std::vector<Cp437>> out(1);
    for (const Cp437& line : lines) {
        if (line.empty()) {
            if (!out.back().empty()) out.emplace_back();
        } else {
            out.back().push_back(line);
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// "GLOWTUBE, issue 5": the magazine's name and the issue's number, the edition's heading.
Cp437 mastheadLine(const Masthead& masthead) { return masthead.name + ", issue " + std::to_string(masthead.number); }

// The label of lines drawn with box or block characters: a picture, or (when its words
// outnumber its drawing) a table, labelled with its words so that they are still heard.
std::string drawnLabel(const std::vector<Cp437>& block) {
    std::size_t letters = 0, drawing = 0;
    Cp437 words;
    for (const Cp437& line : block)
        for (char c : line) {
            auto code = static_cast<std::uint8_t>(c);
            bool isDrawing = code < 0x20 || (code >= 0xB0 && code <= 0xDF);
            drawing += isDrawing;
            letters += std::isalnum(code) != 0;
            char kept = isDrawing ? ' ' : c;
            if (kept != ' ' || (!words.empty() && words.back() != ' ')) words += kept;
        }
    if (letters <= drawing) return "Picture drawn in text characters";
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return "Table: " + toUtf8(words.size() > 400 ? words.substr(0, 400) + "..." : words);
}

// One block of an article's lines: a paragraph, or a figure of the lines as laid out. A
// figure drawn with box or block characters is a picture to a screen reader (role img, with
// its label), which therefore does not read the characters out; other laid-out lines
// (tables, code) are read as they stand, under their label.
std::string htmlBlock(const std::vector<Cp437>& block) {
    std::string o;
    if (isProse(block)) {
        o += "<p>";
        for (std::size_t i = 0; i < block.size(); ++i) {
            std::size_t from = block[i].find_first_not_of(' ');
            o += (i ? "\n" : "") + html(block[i].substr(from == Cp437::npos ? 0 : from));
        }
        return o + "</p>\n";
    }
    bool drawn = false;
    for (const Cp437& line : block) drawn = drawn || holdsDrawing(line);
    const std::string label = drawn ? drawnLabel(block) : "Laid-out text";
    o += drawn ? "<figure role=\"img\" aria-label=\"" + label + "\">" : "<figure aria-label=\"" + label + "\">";
    o += "<pre>";
    for (const Cp437& line : block) o += html(line) + "\n";
    return o + "</pre></figure>\n";
}

std::string htmlArticle(const Article& a) {
    std::string aid = "article-" + std::to_string(a.number);
    std::string o = "<article aria-labelledby=\"" + aid + "\">\n<h3 id=\"" + aid + "\">" + html(a.entry.subjectText()) +
                    "</h3>\n<p class=\"byline\">By <span class=\"author\">" + html(a.entry.authorText()) +
                    "</span>, <span class=\"email\">" + html(a.entry.emailText()) + "</span></p>\n";
    for (const auto& block : blocks(a.lines)) o += htmlBlock(block);
    return o + "</article>\n";
}

std::string htmlContents(const Masthead& masthead, const std::vector<std::vector<const Article*>>& sections) {
    std::string o = "<nav aria-label=\"Contents\">\n<ul>\n";
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].empty()) continue;
        o += "<li><a href=\"#section-" + std::to_string(s + 1) + "\">" +
             html(sectionName(masthead.titles, static_cast<int>(s + 1))) + "</a>\n<ul>\n";
        for (const Article* a : sections[s])
            o += "<li><a href=\"#article-" + std::to_string(a->number) + "\">" + html(a->entry.subjectText()) +
                 "</a></li>\n";
        o += "</ul></li>\n";
    }
    return o + "</ul>\n</nav>\n";
}

std::string htmlPage(const Masthead& masthead, const std::vector<std::vector<const Article*>>& sections,
                     const ExportOptions& options) {
    std::string o;
    o += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    o += html(mastheadLine(masthead));
    o += "</title>\n<style>\n"
         "  body { max-width: 46em; margin: 1em auto; padding: 0 1em; font: 16px/1.5 sans-serif; }\n"
         "  pre { font: 15px/1.25 monospace; overflow-x: auto; }\n"
         "  figure { margin: 1em 0; }\n"
         "  .byline { color: #444; }\n"
         "</style>\n</head>\n<body>\n<main>\n<h1>";
    o += html(mastheadLine(masthead));
    o += "</h1>\n";
    if (!options.readerLink.empty())
        o += "<p><a href=\"" + html(options.readerLink) + "\">Read this issue in the reader</a></p>\n";
    o += htmlContents(masthead, sections);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].empty()) continue;
        std::string id = "section-" + std::to_string(s + 1);
        o += "<section aria-labelledby=\"" + id + "\">\n<h2 id=\"" + id + "\">" +
             html(sectionName(masthead.titles, static_cast<int>(s + 1))) + "</h2>\n";
        for (const Article* a : sections[s]) o += htmlArticle(*a);
        o += "</section>\n";
    }
    o += "</main>\n</body>\n</html>\n";
    return o;
}

std::string textPage(const Masthead& masthead, const std::vector<std::vector<const Article*>>& sections) {
    std::string o = toUtf8(mastheadLine(masthead)) + "\n" + std::string(mastheadLine(masthead).size(), '=') + "\n";
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].empty()) continue;
        std::string name = toUtf8(sectionName(masthead.titles, static_cast<int>(s + 1)));
        o += "\n\n" + name + "\n" + std::string(name.size(), '=') + "\n";
        for (const Article* a : sections[s]) {
            o += "\n" + toUtf8(a->entry.subjectText()) + "\nBy " + toUtf8(a->entry.authorText()) + ", " +
                 toUtf8(a->entry.emailText()) + "\n\n";
            for (const Cp437& line : a->lines) o += toUtf8(line) + "\n";
        }
    }
    return o;
}

}  // namespace

int runExport(const fs::path& dir, ExportFormat format, const fs::path& outFile, std::ostream& err,
              const ExportOptions& options) {
    // One set of files, as the folder stands for a reader, whatever a build swaps in meanwhile.
    const files::StandingFolder folder(dir);
    std::string index, lineText;
    for (auto [name, bytes, limit] : {std::tuple{kIndexFile, &index, kMaxIndexBytes}, std::tuple{kLinesFile, &lineText, kMaxLinesBytes}}) {
        std::string error;
        if (!folder.read(name, limit, *bytes, error)) {
            err << toolName() << " export: " << text::quotedName((dir / name).string()) << " cannot be read: " << error << "\n";
            return 2;
        }
    }
    const auto* lineBytes = reinterpret_cast<const std::uint8_t*>(lineText.data());
    const long long records = static_cast<long long>(lineText.size() / kLineBytes);
    std::vector<Article> articles;
    for (std::size_t at = 0; at + kEntryBytes <= index.size(); at += kEntryBytes) {
        // Articles count from 1 in the index's order, as `issue show` numbers them.
        Article a{articles.size() + 1, decodeEntry(reinterpret_cast<const std::uint8_t*>(index.data()) + at), {}};
        for (long long i = 0; i < a.entry.lineCount; ++i) {
            long long r = static_cast<long long>(a.entry.firstLine) + i;
            if (r < 0 || r >= records) {
                err << toolName() << " export: article " << a.number << " needs line " << r << ", but " << kLinesFile
                    << " holds " << records << " lines\n";
                return 1;
            }
            a.lines.push_back(trimmed(decodeLine(lineBytes + r * kLineBytes).text));
        }
        articles.push_back(std::move(a));
    }
    // The menu's order: by section, and in index order within one, as the reader lists them.
    std::vector<std::vector<const Article*>> sections(kSectionCount);
    for (const Article& a : articles)
        if (a.entry.section >= 1 && a.entry.section <= kSectionCount) sections[a.entry.section - 1].push_back(&a);

    Diagnostics diagnostics;
    std::optional<DecodedPart> part = readPart(folder, diagnostics);
    if (!part) {
        err << toolName() << " export: " << text::quotedName((dir / kPartFile).string()) << ": " << diagnostics.items().front().message << "\n";
        return 2;
    }
    std::string page = format == ExportFormat::Html ? htmlPage(part->masthead, sections, options) : textPage(part->masthead, sections);
    std::string error;
    if (!files::writeAtomically(outFile, page, &error)) {
        err << toolName() << " export: cannot write " << text::quotedName(outFile.string()) << ": " << error << "\n";
        return 2;
    }
    return 0;
}

}  // namespace issue
