/*
 * Reads an issue's source folder into an IssueSources and reports faults with their place, going
 * on after most of them so that one run tells as many as it can. readSources sets the order: the
 * masthead first, since articles name sections by its titles and drawings take its values, then
 * the article order, the articles, the opening frames and the art. parseArticle does one article
 * in stages, header, fields and body, and can be used alone. Results are returned even when
 * faulty, so callers must look at the diagnostics before using them.
 */
#include "tools/issue/sources.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "files/read_file.h"
#include "text/strings.h"
#include "tools/art/art.h"
#include "text/cp437.h"
#include "text/quote.h"
#include "tools/issue/tool_name.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The file's lines without their line ends; a leading byte order mark is dropped.
std::vector<std::string> splitLines(std::string_view text) {
    // Dropped before splitting, otherwise the mark would become part of the first header key and
    // make it unknown.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // Text after the last newline is a line, but a final newline starts no further one:
            // "a\n\nb\n" gives "a", "" and "b", and an empty file gives no lines.
            if (start < text.size()) lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Removes one carriage return, so files with DOS line ends read the same as others.
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

// Better characters to use for some that code page 437 lacks.
std::string suggestionFor(char32_t cp) {
    switch (cp) {
        case 0x2013:
        case 0x2014: return " (use '-')";
        case 0x2018:
        case 0x2019: return " (use \"'\")";
        case 0x201C:
        case 0x201D: return " (use '\"')";
        case 0x2026: return " (use '...')";
        case 0x20AC: return " (write EUR)";
        default: return "";
    }
}

// Converts one source line to code page 437. Tabs become spaces: to the next stop of 8 when
// `expandTabs`, else one. Each fault is reported with its column.
std::optional<Cp437> toCp437(const std::string& utf8, const std::string& where, bool expandTabs,
                             Diagnostics& diagnostics) {
    Utf8Result decoded = decodeUtf8(utf8);
    // The rest of the line cannot be decoded reliably, so this is the only fault reported for it.
    // The offset counts from 0 and the message from 1.
    if (decoded.badByte) {
        diagnostics.error(where, "byte " + std::to_string(*decoded.badByte + 1) +
                                     " is not valid UTF-8: save the file as UTF-8");
        return std::nullopt;
    }
    Cp437 out;
    bool ok = true;
    // Counts characters of the source, not bytes and not the spaces a tab turns into, so that it
    // matches what an editor shows for a tab counted as one.
    int column = 0;
    for (char32_t cp : decoded.text) {
        ++column;
        if (cp == U'\t') {
            // One space comes first, so a tab standing exactly on a stop still moves on. With "ab"
            // before it a tab fills up to 8 characters; with 8 before it, up to 16.
            out += ' ';
            while (expandTabs && out.size() % 8 != 0) out += ' ';
            continue;
        }
        // Tab has been dealt with above, so what is caught here is the other controls: those below
        // space, DEL, and the range 0x80 to 0x9F.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            diagnostics.error(where, "column " + std::to_string(column) + ": control character " +
                                         describeCodePoint(cp) + ": remove it");
            ok = false;
            continue;
        }
        std::optional<std::uint8_t> code = text::unicodeToCp437(cp);
        if (!code) {
            diagnostics.error(where, "column " + std::to_string(column) + ": character " + describeCodePoint(cp) +
                                         " has no code page 437 form: replace it" + suggestionFor(cp));
            ok = false;
            continue;
        }
        // A character may have a code and still be unusable, because the console obeys that code
        // instead of drawing it.
        if (isConsoleControl(*code)) {
            diagnostics.error(where, "column " + std::to_string(column) + ": character " + describeCodePoint(cp) +
                                         " is code " + std::to_string(*code) + ", which the reader's console acts on (" +
                                         std::string(consoleControlName(*code)) +
                                         ") instead of showing it: use another character" +
                                         (cp == 0x2022 ? " (such as '\xE2\x88\x99' U+2219)" : ""));
            ok = false;
            continue;
        }
        out += static_cast<char>(*code);
    }
    // The loop goes on after a fault so that each bad character is reported; only then is the
    // whole line refused.
    if (!ok) return std::nullopt;
    return out;
}

void dropTrailingSpaces(Cp437& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Wraps one paragraph at 78 columns; the first line keeps the paragraph's indent.
void wrapParagraph(const std::vector<Cp437>& sourceLines, const std::vector<int>& lineNumbers,
                   const std::string& source, std::vector<Cp437>& out, Diagnostics& diagnostics) {
    // Only the first source line's indent counts. Later lines are split into words, which loses
    // their indent and any runs of spaces.
    std::size_t indent = sourceLines.front().find_first_not_of(' ');
    Cp437 current(indent == Cp437::npos ? 0 : indent, ' ');
    bool hasWord = false;
    // Clearing the line here means that continuation lines start at column 1, without the
    // paragraph's indent.
    auto flush = [&] {
        dropTrailingSpaces(current);
        out.push_back(current);
        current.clear();
        hasWord = false;
    };
    for (std::size_t i = 0; i < sourceLines.size(); ++i) {
        std::istringstream words(sourceLines[i]);
        std::string word;
        while (words >> word) {
            // Compared with the full line width, not with the room left, since a word that fits a
            // line by itself only needs to be moved to the next.
            if (word.size() > static_cast<std::size_t>(kLineCapacity)) {
                diagnostics.warning(at(source, lineNumbers[i]),
                                    "a word of " + std::to_string(word.size()) +
                                        " characters is longer than a line (78) and is cut: break it");
                // Without a word yet, the line holds at most the indent, which is dropped below
                // instead of being written out as a blank line.
                if (hasWord) flush();
                // Whole lines from the front, then the rest as an ordinary word; one erase at
                // the end keeps a very long word linear.
                std::size_t cut = 0;
                // Stops while up to 78 characters remain, so the rest is never empty: 200
                // characters give two lines of 78 and a rest of 44, and 156 give one line and a
                // rest of 78.
                for (; word.size() - cut > static_cast<std::size_t>(kLineCapacity); cut += kLineCapacity)
                    out.push_back(word.substr(cut, kLineCapacity));
                word.erase(0, cut);
                current.clear();
            }
            if (!hasWord) {
                // The indent gives way when the first word does not fit after it: 10 spaces and a
                // word of 70 would make 80, so the word starts at column 1.
                if (current.size() + word.size() > static_cast<std::size_t>(kLineCapacity)) current.clear();
                current += word;
            } else if (current.size() + 1 + word.size() <= static_cast<std::size_t>(kLineCapacity)) {
                // The 1 in the test is this space. A line of 70 takes a word of 7, making 78,
                // while a word of 8 goes to the next line.
                current += ' ';
                current += word;
            } else {
                flush();
                current = word;
            }
            hasWord = true;
        }
    }
    // Writes the last, partly filled line. Without a word nothing is pending, so no blank line is
    // added.
    if (hasWord) flush();
}

// Must be lower case, as readHeader lowers a key before looking it up here.
const char* const kKeys[] = {"section", "author", "email", "subject", "format"};

// Two limits apply: `capacity` is what the field holds, and passing it is an error; `shown` is
// what the list displays, and passing only that is a warning. A `shown` of 0 means that the list
// has no column for the field. The advice names the smaller, visible limit when there is one.
void checkField(const std::string& where, const char* field, const Cp437& value, int capacity, int shown,
                Diagnostics& diagnostics) {
    int n = static_cast<int>(value.size());
    std::string count = std::to_string(n) + " characters";
    if (n > capacity) {
        std::string more = shown ? ", the list's " + std::string(field) + " column holds " + std::to_string(shown) +
                                       " and the field " : ", the field holds ";
        diagnostics.error(where, std::string(field) + " is " + count + more + std::to_string(capacity) +
                                     ": shorten it to " + std::to_string(shown ? shown : capacity));
    } else if (shown && n > shown) {
        diagnostics.warning(where, overColumnWarning(field, n, shown));
    }
}

// Sources are read with a bound, so a wrong file (or /dev/zero) is a message, not a crash.
constexpr std::size_t kSourceLimit = 64u << 20;

std::optional<std::string> readText(const fs::path& file, std::string& why) {
    std::string bytes;
    if (!files::readBounded(file, kSourceLimit, bytes, why)) return std::nullopt;
    return bytes;
}

// The header as written: each known key's value and line, and the column its value starts at.
struct Header {
    // The line number is kept with the value so that a later stage can still say where a fault is.
    std::map<std::string, std::pair<std::string, int>> fields;  // key -> value, line
    std::map<std::string, int> valueColumn;                      // key -> the value's first column
    std::size_t bodyStart = 0;                                   // index of the first body line
    // Stays false when the file ends inside the header, which is how parseArticle learns that
    // there is no body.
    bool ended = false;                                          // a blank line closed the header
};

// Takes lines up to the first blank one. A faulty line is reported and passed over, so the fields
// hold only known keys, and checking which required ones are absent is left to parseArticle.
Header readHeader(const std::vector<std::string>& lines, const std::string& source, Diagnostics& diagnostics) {
    Header header;
    auto& fields = header.fields;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        std::string line = trimmed(lines[i]);
        int number = static_cast<int>(i + 1);
        if (line.empty()) {
            header.ended = true;
            // Steps past the blank line, because the break skips the loop's own increment and
            // bodyStart must be the index of the first body line.
            ++i;
            break;
        }
        // Comments exist only in the header; in the body a line that starts with '#' is text.
        if (line[0] == '#') continue;
        std::size_t colon = line.find(':');
        // A line without a colon gets an empty key, which is in no list, so it falls into the same
        // branch as an unknown key and differs only in the message.
        std::string key = colon == std::string::npos ? std::string() : text::lowerAscii(trimmed(line.substr(0, colon)));
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            std::string what = colon == std::string::npos
                                   ? std::string("no 'key:' on this line")
                                   : "unknown header key " + text::quoted(trimmed(line.substr(0, colon)));
            diagnostics.error(at(source, number),
                              what + ": expected a header line 'section:', 'author:', 'email:', 'subject:' or "
                                     "'format:', then one blank line before the body");
            continue;
        }
        if (fields.count(key)) {
            diagnostics.error(at(source, number), "second '" + key + ":' line (the first is on line " +
                                                      std::to_string(fields[key].second) + "): keep one");
            // The first value stands; the repeated one is not stored.
            continue;
        }
        // Split at the first colon only, so a subject may contain colons itself.
        fields[key] = {trimmed(line.substr(colon + 1)), number};
        // Searched in the untrimmed line, so that the column is right for an indented header: in "
        // author:  Ann" the colon has index 8 and the value index 11, which is column 12. An empty
        // value is placed just after its colon.
        std::size_t rawColon = lines[i].find(':');
        std::size_t start = lines[i].find_first_not_of(" \t", rawColon + 1);
        header.valueColumn[key] = static_cast<int>((start == std::string::npos ? rawColon + 1 : start) + 1);
    }
    header.bodyStart = i;
    return header;
}

// A key that is not there is passed over, since parseArticle has already reported it. On a fault
// article.section keeps its default.
void applySection(Header& header, const std::string& source, const SectionTitles& sectionTitles, Article& article,
                  Diagnostics& diagnostics) {
    if (!header.fields.count("section")) return;
    auto& [value, line] = header.fields["section"];
    // A title that issue.txt could not supply is empty. The article may have named exactly that
    // one, so calling its section unknown would be a second message for one fault.
    const bool everyTitle = std::none_of(sectionTitles.begin(), sectionTitles.end(),
                                         [](const Cp437& title) { return title.empty(); });
    if (auto s = parseSection(sectionTitles, value)) {
        article.section = *s;
    } else if (everyTitle) {  // else issue.txt could not give a title, and says so itself
        std::string titles;
        for (int k = 1; k <= kSectionCount; ++k) titles += (k > 1 ? ", " : "") + toUtf8(sectionName(sectionTitles, k));
        diagnostics.error(at(source, line),
                          "section '" + text::escapedControls(value) + "' is no section: give 1 to 7 or a menu title (" + titles + ")");
    }
}

void applyTextFields(Header& header, const std::string& source, Article& article, Diagnostics& diagnostics) {
    // The targets point into `article`, so the loop can convert, check and store the three fields
    // alike.
    struct TextField {
        const char* key;
        Cp437* into;
        int capacity, shown;
        bool required;
    } textFields[] = {{"author", &article.author, kAuthorCapacity, kAuthorShown, true},
                      {"email", &article.email, kEmailCapacity, 0, false},
                      {"subject", &article.subject, kSubjectCapacity, kSubjectShown, true}};
    for (const TextField& f : textFields) {
        if (!header.fields.count(f.key)) continue;
        auto& [value, line] = header.fields[f.key];
        // Tabs become single spaces here, as a field has no tab stops to line up with.
        std::optional<Cp437> converted = toCp437(value, at(source, line), false, diagnostics);
        if (!converted) continue;
        if (f.required && converted->empty())
            diagnostics.error(at(source, line), std::string(f.key) + " is empty: fill it in");
        // A field over its limit is still stored below; the error recorded here is what tells the
        // caller not to use it.
        checkField(at(source, line) + ":" + std::to_string(header.valueColumn[f.key]), f.key, *converted, f.capacity,
                   f.shown, diagnostics);
        *f.into = *converted;
    }
}

// Whether the header asks for the body to be taken line for line instead of reflowed.
bool preformattedFormat(Header& header, const std::string& source, Diagnostics& diagnostics) {
    if (!header.fields.count("format")) return false;
    auto& [value, line] = header.fields["format"];
    std::string v = text::lowerAscii(value);
    if (v == "preformatted") return true;
    // Any other word is an error and the body is then reflowed, so that its own faults are still
    // found in the same run.
    if (v != "reflow")
        diagnostics.error(at(source, line), "format '" + text::escapedControls(value) + "': use 'reflow' or 'preformatted'");
    return false;
}

// Converts the body into article.lines, reflowing paragraphs outside ~~~ blocks unless the whole body is
// preformatted. Returns whether some line was at fault (so an empty result is not reported as an empty body).
bool readBody(const std::vector<std::string>& lines, std::size_t i, bool preformattedBody, const std::string& source,
              Article& article, Diagnostics& diagnostics) {
    // These two run in step, one source line number for each line of text, as wrapParagraph uses
    // the same index in both.
    std::vector<Cp437> paragraph;
    std::vector<int> paragraphLines;
    auto endParagraph = [&] {
        if (!paragraph.empty()) wrapParagraph(paragraph, paragraphLines, source, article.lines, diagnostics);
        paragraph.clear();
        paragraphLines.clear();
    };
    // Holds the line number and serves as the flag as well, which works because line numbers start
    // at 1.
    int blockOpenedAt = 0;  // line of the open ~~~, 0 outside a block
    bool faultyLines = false;
    for (; i < lines.size(); ++i) {
        int number = static_cast<int>(i + 1);
        const std::string& raw = lines[i];
        // In a body that is preformatted throughout, ~~~ has no meaning and is kept as text.
        bool fence = !preformattedBody && trimmed(raw) == "~~~";
        if (fence) {
            // Text gathered before the fence must be wrapped and written first, or it would come
            // out after the block. The fence itself leaves no line in the article.
            endParagraph();
            blockOpenedAt = blockOpenedAt ? 0 : number;
            continue;
        }
        // Literal lines also get their tabs expanded to stops of 8, which keeps columns aligned.
        bool literal = preformattedBody || blockOpenedAt;
        std::optional<Cp437> converted = toCp437(raw, at(source, number), literal, diagnostics);
        if (!converted) {
            // The line is left out but the paragraph stays open, so the lines around it are still
            // wrapped and checked.
            faultyLines = true;
            continue;
        }
        Cp437 line = *converted;
        // Done before the width test, so spaces at the end never make a preformatted line too
        // long.
        dropTrailingSpaces(line);
        if (literal) {
            if (line.size() > static_cast<std::size_t>(kLineCapacity)) {
                diagnostics.error(at(source, number), "preformatted line is " + std::to_string(line.size()) +
                                                          " characters, a line holds 78: shorten or break it");
                faultyLines = true;  // the body is not empty, its line is at fault
            } else
                article.lines.push_back(line);
        } else if (line.empty()) {
            endParagraph();
            // Every blank source line is kept as an empty line, so two between paragraphs stay
            // two; only those around the whole text are removed, by finishBody.
            article.lines.emplace_back();
        } else {
            paragraph.push_back(line);
            paragraphLines.push_back(number);
        }
    }
    // The last paragraph need not be followed by a blank line, so it is closed here.
    endParagraph();
    if (blockOpenedAt)
        diagnostics.error(at(source, blockOpenedAt), "this ~~~ block is never closed: add a line '~~~' after it");
    return faultyLines;
}

// Drops blank lines around the text and checks that what is left fits the reader.
void finishBody(bool faultyLines, int headerEnd, const std::string& source, Article& article, Diagnostics& diagnostics) {
    // When no line has text this is the end, and the erase then empties the article.
    auto firstText = std::find_if(article.lines.begin(), article.lines.end(), [](const Cp437& l) { return !l.empty(); });
    article.lines.erase(article.lines.begin(), firstText);
    while (!article.lines.empty() && article.lines.back().empty()) article.lines.pop_back();
    if (article.lines.empty() && !faultyLines)
        diagnostics.error(at(source, headerEnd), "the body is empty: an article needs at least one line of text");
    // Counted after wrapping and after the outer blank lines are gone, so this is the length the
    // reader would get.
    if (article.lines.size() > static_cast<std::size_t>(kMaxArticleLines))
        diagnostics.error(source, "the article is " + std::to_string(article.lines.size()) +
                                      " lines after wrapping, the reader holds 225: cut " +
                                      std::to_string(article.lines.size() - kMaxArticleLines) +
                                      " lines or split it into two articles");
}

}  // namespace

// Returns an article in every case, with what could be read; whether it is usable shows only in
// the diagnostics. `sectionTitles` may have empty entries, for titles that could not be read.
Article parseArticle(std::string_view text, const std::string& source, const SectionTitles& sectionTitles,
                     Diagnostics& diagnostics) {
    Article article;
    article.source = source;
    std::vector<std::string> lines = splitLines(text);
    Header header = readHeader(lines, source, diagnostics);
    if (!header.ended) {
        // With no blank line the header ran to the end of the file, so the last line is where one
        // is wanted.
        diagnostics.error(at(source, static_cast<int>(lines.size())),
                          "the header has no blank line after it, so the article has no body: add a blank line and "
                          "the text");
        return article;
    }
    int headerEnd = static_cast<int>(header.bodyStart);  // line number of the blank line
    for (const char* key : {"section", "author", "email", "subject"})
        if (!header.fields.count(key))
            diagnostics.error(at(source, headerEnd), std::string("the header has no '") + key + ":' line: add one");
    applySection(header, source, sectionTitles, article, diagnostics);
    applyTextFields(header, source, article, diagnostics);
    // Must be known before the body is read, as it decides between wrapping and taking lines as
    // they stand.
    bool preformattedBody = preformattedFormat(header, source, diagnostics);
    bool faultyLines = readBody(lines, header.bodyStart, preformattedBody, source, article, diagnostics);
    finishBody(faultyLines, headerEnd, source, article, diagnostics);
    return article;
}

namespace {

// Index 0 belongs to section 1, in step with the masthead's titles.
constexpr const char* kTitleKeys[kSectionCount] = {"section1", "section2", "section3", "section4",
                                                   "section5", "section6", "section7"};

// "FILE:LINE:COLUMN", the place of a key's value.
std::string valuePlace(const art::ArtValues& values, const std::string& key, const std::string& lineText) {
    auto it = values.lineOf.find(key);
    if (it == values.lineOf.end()) return values.source;
    // The callers pass the key, one space and the value as `lineText`. For "number 12" the search
    // starts at index 6 and finds the value at 7, which is column 8; an empty value gives column
    // 1.
    std::size_t column = lineText.find_first_not_of(" \t", key.size());
    return at(values.source, it->second) + ":" + std::to_string(column == std::string::npos ? 1 : column + 1);
}

// Two keys one slip of the keyboard apart: a letter more, less, changed, or two swapped.
bool nearlyTheSame(const std::string& a, const std::string& b) {
    // Needed by the code below, not only a shortcut: once equal strings are out of the way, two of
    // the same length must differ at some index i inside them, so i + 1 is a valid position for
    // compare.
    if (a == b) return true;
    const std::string& longer = a.size() >= b.size() ? a : b;
    const std::string& shorter = a.size() >= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1) return false;
    std::size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    // One letter more or less: skips the extra letter in the longer key and compares the rest.
    // "nname" and "name" part at index 1, and what follows, "ame", is the same in both.
    if (longer.size() != shorter.size()) return longer.compare(i + 1, std::string::npos, shorter, i) == 0;
    if (longer.compare(i + 1, std::string::npos, shorter, i + 1) == 0) return true;  // one changed
    // For "nmae" and "name" the first difference is at index 1; the letters there and at 2 are
    // crossed and the rest, "e", is equal. The length test comes first so that i + 1 and i + 2
    // stay within the strings.
    return i + 1 < longer.size() && longer[i] == shorter[i + 1] && longer[i + 1] == shorter[i] &&
           longer.compare(i + 2, std::string::npos, shorter, i + 2) == 0;  // two swapped
}

// Checks the shape and the ranges of month and day; the day may go up to 31 whatever the month.
bool isDate(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    // The digits have been checked, so stoi cannot throw here.
    int month = std::stoi(s.substr(5, 2)), day = std::stoi(s.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A value in code page 437 of 1 to `room` characters; nothing (after a message) otherwise.
std::optional<Cp437> textValue(const art::ArtValues& values, const std::string& key, const char* what, int room,
                               Diagnostics& diagnostics) {
    // The key must be present, since at() throws otherwise; the callers test for it first.
    const std::string place = valuePlace(values, key, key + " " + values.byKey.at(key));
    std::optional<Cp437> text = toCp437(values.byKey.at(key), place, false, diagnostics);
    if (!text) return std::nullopt;
    if (text->size() > static_cast<std::size_t>(room)) {
        diagnostics.error(place, std::string(what) + " is " + std::to_string(text->size()) + " characters, " +
                                     (key.starts_with("section") ? "the menu shows " : "the reader holds ") +
                                     std::to_string(room) + ": shorten it");
        return std::nullopt;
    }
    return text;
}

}  // namespace

namespace {

// SRC/issue.txt read as far as it is sound: every value without a fault, each fault reported.
// Nothing when the file is missing or cannot be parsed at all.
std::optional<MastheadValues> readMastheadParts(const fs::path& sourceDir, Diagnostics& diagnostics) {
    const fs::path file = sourceDir / kValuesFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        diagnostics.error(file.string(), "missing: it gives the issue's number, name and section titles "
                                         "(see '" + toolName() + " new')");
        return std::nullopt;
    }
    MastheadValues result;
    // A reference into the result, so the values and their line numbers travel with the masthead;
    // later messages and the drawings use them.
    art::ArtValues& values = result.values;
    try {
        values = art::loadArtValues(file);
    } catch (const art::ArtError& e) {
        reportArtError(file.string(), e.what(), diagnostics);
        // Without parsed values none of the checks below can be made, so this is the one message
        // for the file.
        return std::nullopt;
    }
    // The date is left out here because it may be absent; it is only checked when given.
    std::vector<std::string> required = {"number", "name"};
    required.insert(required.end(), std::begin(kTitleKeys), std::end(kTitleKeys));
    std::set<std::string> missing;
    for (const std::string& key : required)
        if (!values.byKey.count(key)) missing.insert(key);
    for (const auto& [key, line] : values.lineOf) {
        bool known = key == "date" || std::find(required.begin(), required.end(), key) != required.end();
        if (known) continue;
        // A misspelt key is one fault: its message names the key it stands for, which is then
        // not missing as well.
        auto meant = std::find_if(missing.begin(), missing.end(), [&k = key](const std::string& m) { return nearlyTheSame(k, m); });
        std::string hint = meant == missing.end() ? "the keys are number, name, date, section1 to section7"
                                                  : "did you mean '" + *meant + "'?";
        // Also keeps a second unknown key from being matched with the same missing one.
        if (meant != missing.end()) missing.erase(meant);
        diagnostics.error(at(file.string(), line) + ":1", "unknown key " + text::quoted(key, 40) + ": " + hint);
    }
    for (const std::string& key : missing) diagnostics.error(file.string(), "no '" + key + "' line: add one");
    Masthead& m = result.masthead;
    if (values.byKey.count("number")) {
        const std::string& n = values.byKey.at("number");
        // Three digits at most, so stoi below cannot overflow; leading zeros are accepted, and
        // "007" is issue 7.
        bool digits = !n.empty() && n.size() <= 3 && n.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
            diagnostics.error(valuePlace(values, "number", "number " + n),
                              "number " + text::quoted(n, 20) + " is no issue number: write a whole number, 0 to 999");
        else
            m.number = std::stoi(n);
    }
    if (values.byKey.count("name"))
        if (auto name = textValue(values, "name", "the name", kNameRoom, diagnostics)) m.name = *name;
    if (values.byKey.count("date")) {
        m.date = values.byKey.at("date");
        if (!isDate(m.date))
            diagnostics.error(valuePlace(values, "date", "date " + m.date),
                              "date " + text::quoted(m.date, 20) + ": write the issue's date as YYYY-MM-DD");
    }
    // A title with a fault stays empty in the masthead, which is what applySection tests for.
    for (int k = 0; k < kSectionCount; ++k)
        if (values.byKey.count(kTitleKeys[k]))
            if (auto t = textValue(values, kTitleKeys[k], "the title", kTitleWidth, diagnostics)) m.titles[k] = *t;
    return result;
}

}  // namespace

std::optional<MastheadValues> readMasthead(const fs::path& sourceDir, Diagnostics& diagnostics) {
    // Compared by count, because the caller may hand in diagnostics that already have errors from
    // elsewhere.
    const int before = diagnostics.errors();
    std::optional<MastheadValues> result = readMastheadParts(sourceDir, diagnostics);
    // The strict form of readMastheadParts: one fault is enough for no result at all, so a caller
    // never gets a masthead with gaps.
    if (diagnostics.errors() > before) return std::nullopt;
    return result;
}

namespace {

// The articles' file names in index order: order.txt's, or every articles/*.txt by name.
std::vector<std::string> readOrder(const fs::path& sourceDir, Diagnostics& diagnostics) {
    const fs::path articleDir = sourceDir / "articles";
    std::error_code ec;
    // A set keeps the names sorted, and without order.txt that is the order of the index.
    std::set<std::string> present;
    // A folder that is absent or cannot be listed gives no names and no message; readSources
    // reports an empty order if nothing else was wrong.
    for (fs::directory_iterator it(articleDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".txt") present.insert(it->path().filename().string());
    const fs::path orderFile = sourceDir / "order.txt";
    if (!fs::exists(orderFile, ec)) return std::vector<std::string>(present.begin(), present.end());
    std::string why;
    std::optional<std::string> text = readText(orderFile, why);
    if (!text) {
        diagnostics.error(orderFile.string(), "cannot be read (" + why + ")");
        return {};
    }
    std::vector<std::string> order;
    // Name to the line that first lists it.
    std::map<std::string, int> seen;
    std::vector<std::string> lines = splitLines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name = trimmed(lines[i]);
        std::string where = at(orderFile.string(), static_cast<int>(i + 1)) + ":1";
        if (name.empty() || name[0] == '#') continue;
        // Names are joined to articles/ later, so one with a separator could lead out of that
        // folder.
        if (name.find_first_of("/\\") != std::string::npos) {
            diagnostics.error(where, "'" + text::escapedControls(name) + "': give the bare file name as it stands in articles/");
        } else if (seen.count(name)) {
            diagnostics.error(where, "'" + text::escapedControls(name) + "' is listed already on line " + std::to_string(seen[name]) +
                                         ": remove one of them");
        } else if (!present.count(name)) {
            diagnostics.error(where, "no file articles/" + text::escapedControls(name) + ": fix the name or remove the line");
        } else {
            order.push_back(name);
        }
        // Done for faulty names too, so that a repeated one is told as a repeat; emplace leaves
        // the first line number in place.
        seen.emplace(name, static_cast<int>(i + 1));
    }
    // Reached only when order.txt exists. A file it does not list is a warning, so an article can
    // be kept back while the issue still builds.
    for (const std::string& name : present)
        if (!seen.count(name))
            diagnostics.warning((articleDir / name).string(),
                                "not listed in order.txt, so it is left out of the issue: add it to publish it");
    return order;
}

// The articles in `order`, and the room the menu has for them: a section with more than it
// holds, or with none.
void readArticles(const fs::path& sourceDir, const std::vector<std::string>& order, IssueSources& issue,
                  const std::optional<MastheadValues>& masthead, Diagnostics& diagnostics) {
    const fs::path articleDir = sourceDir / "articles";
    // Indexed by section number, so slot 0 stays unused.
    std::array<std::vector<std::string>, kSectionCount + 1> inSection;
    for (const std::string& name : order) {
        const std::string source = (articleDir / name).string();
        std::string why;
        std::optional<std::string> text = readText(articleDir / name, why);
        if (!text) {
            diagnostics.error(source, "cannot be read (" + why + ")");
            continue;
        }
        // Needs issue.masthead.titles already filled in, which is why readSources reads the
        // masthead before it comes here.
        Article article = parseArticle(*text, source, issue.masthead.titles, diagnostics);
        // An article whose section could not be read counts for none, but it is still added to the
        // issue below.
        if (article.section >= 1 && article.section <= kSectionCount) inSection[article.section].push_back(source);
        issue.articles.push_back(std::move(article));
    }
    for (int k = 1; k <= kSectionCount; ++k) {
        const std::string title = toUtf8(sectionName(issue.masthead.titles, k));
        const std::size_t n = inSection[k].size();
        // Placed at the first article that does not fit. With 12 in a section and room for 10 that
        // is the one at index 10, the eleventh, and the message says 2 over.
        if (n > static_cast<std::size_t>(kSectionSlots))
            diagnostics.error(inSection[k][kSectionSlots],
                              "section " + std::to_string(k) + " (" + title + ") has " + std::to_string(n) +
                                  " articles and the menu holds 10 a section: " + std::to_string(n - kSectionSlots) +
                                  " over, from this one on; move them to another section or out of the order");
        // Only with a masthead free of faults: at() would throw for a section line that is absent,
        // and a sound masthead has all seven.
        if (n == 0 && masthead)
            diagnostics.warning(at(masthead->values.source, masthead->values.lineOf.at("section" + std::to_string(k))) +
                                    ":1",
                                "section " + std::to_string(k) + " (" + title +
                                    ") has no articles: the menu shows it and its list opens empty");
    }
}

// The six opening frames, fields filled, into issue.frames.
void readFrames(const fs::path& sourceDir, const DrawingValues& values, IssueSources& issue, Diagnostics& diagnostics) {
    // Full size from the start, so each frame has its fixed place and one that is missing or
    // faulty leaves zeros there without moving the others.
    issue.frames.assign(kFramesBytes, 0);
    for (int k = 1; k <= kFrameCount; ++k) {
        const fs::path file = sourceDir / "opening" / ("frame" + std::to_string(k) + ".art");
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            diagnostics.error(file.string(), "missing: frame " + std::to_string(k) + " of the opening's six");
            continue;
        }
        try {
            art::ArtSource frame = art::loadArt(file);
            prepareDrawing(frame, file.string(), values, diagnostics);
            std::string where = at(file.string(), frame.headerLine);
            if (frame.kind != art::ArtKind::Screen || frame.columns != 80 || frame.rows != 25) {
                diagnostics.error(where, "an opening frame is a full screen: start it with 'screen' and 'size 80x25'");
                continue;
            }
            bool whole = true;
            // The bound of 2000, 80 * 25, keeps a drawing with more cells from writing into the
            // next frame's bytes. Each cell takes two, character then attribute, so cell 81 goes
            // to offsets 162 and 163 of its frame.
            for (std::size_t c = 0; c < frame.cells.size() && c < 2000; ++c) {
                // Stays true only if every cell was written. A gap is reported once for the frame
                // after the loop, not cell by cell.
                whole = whole && frame.cells[c].written;
                issue.frames[(k - 1) * kFrameBytes + c * 2] = frame.cells[c].character;
                issue.frames[(k - 1) * kFrameBytes + c * 2 + 1] = frame.cells[c].attribute;
            }
            if (!whole || frame.cells.size() != 2000)
                diagnostics.error(where, "an opening frame writes all 80x25 cells: fill in every cell's colour");
        } catch (const art::ArtError& e) {
            // Caught inside the loop, so one unreadable drawing does not keep the other frames
            // from being checked.
            reportArtError(file.string(), e.what(), diagnostics);
        }
    }
}

}  // namespace

// Apart from a folder that is not there, no fault stops the reading. The result may thus be
// partial, and it is complete only when no errors were reported.
IssueSources readSources(const fs::path& sourceDir, Diagnostics& diagnostics) {
    IssueSources issue;
    std::error_code ec;
    if (!fs::is_directory(sourceDir, ec)) {
        diagnostics.error(sourceDir.string(), "no such folder: give the folder that holds issue.txt, articles/, "
                                              "opening/ and art/");
        return issue;
    }
    // The masthead first: the articles name their sections by its titles, so the sound ones are
    // kept whatever else is wrong there. With a fault in it the drawings' fields are left as
    // drawn, so the fault is told once, here.
    const int before = diagnostics.errors();
    std::optional<MastheadValues> masthead = readMastheadParts(sourceDir, diagnostics);
    // Copied before the reset below, so the sound titles stay available to the articles even when
    // the masthead as a whole is given up.
    if (masthead) issue.masthead = masthead->masthead;
    if (diagnostics.errors() > before) masthead.reset();
    std::set<std::string> told;
    // Holds plain pointers to `masthead` and `told`, so both must stay alive and unchanged in
    // place until the last drawing is read. Null pointers stand for a masthead with a fault.
    const DrawingValues values{masthead ? &masthead->values : nullptr, masthead ? &masthead->masthead : nullptr, &told};
    std::vector<std::string> order = readOrder(sourceDir, diagnostics);
    // Said only when nothing else is wrong, since an unreadable order.txt or bad names in it also
    // leave the order empty and have been reported already.
    if (order.empty() && !diagnostics.hasErrors())
        diagnostics.error((sourceDir / "articles").string(), "no articles: an issue needs at least one articles/*.txt");
    readArticles(sourceDir, order, issue, masthead, diagnostics);
    readFrames(sourceDir, values, issue, diagnostics);
    // Gets the same `values` as the frames, and through it the same `told` set, so the two
    // readings share it.
    issue.art = readIssueArt(sourceDir, values, diagnostics);
    return issue;
}

}  // namespace issue
