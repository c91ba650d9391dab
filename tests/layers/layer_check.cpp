/*
 * Checks a source tree against the layer diagram in its README.md, giving one message for each use
 * the diagram doesn't allow. checkTree reads the diagram into parts, lists the tree's sources and
 * CMake files, then looks at quoted includes and at links between CMake targets. Both kinds of use
 * end in Checker::use, which finds the used file's part with partOf and asks mayUse. A target is
 * judged by one file standing for it, so the targets of every CMake file are gathered before any
 * link is checked. A diagram that can't be read throws instead of giving messages.
 */
#include "tests/layers/layer_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "text/strings.h"

namespace layers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "<!-- layers -->";
// Searched for as bytes: in UTF-8 each of the two characters takes three, so the text after the
// arrow starts at its position plus kArrow.size(), not plus two.
constexpr std::string_view kArrow = "\u2500\u25BA";  // ─►

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The slash is what tells a part from prose in the diagram, so a top folder has to be written
// "text/", not "text".
bool pathLike(const std::string& word) { return word == "*" || word.find('/') != std::string::npos; }

// '*' matches any run of characters but '/'.
bool globMatch(std::string_view pattern, std::string_view path) {
    if (pattern.empty()) return path.empty();
    if (pattern[0] == '*') {
        for (std::size_t n = 0;; ++n) {
            if (globMatch(pattern.substr(1), path.substr(n))) return true;
            if (n == path.size() || path[n] == '/') return false;
        }
    }
    return !path.empty() && pattern[0] == path[0] && globMatch(pattern.substr(1), path.substr(1));
}

// With "{a,b}" for one of several: the pattern's first group tried each way.
bool patternMatch(const std::string& pattern, const std::string& path) {
    // Without a '{', open is npos and the search for '}' from there finds nothing either, so a
    // plain pattern goes straight to globMatch.
    std::size_t open = pattern.find('{'), close = pattern.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return globMatch(pattern, path);
    std::string inner = pattern.substr(open + 1, close - open - 1);
    // For "x/{a,b}.h" inner is "a,b": the first pass tries "x/a.h", the second "x/b.h", and there
    // comma equals inner.size(), which ends the loop. The recursive call expands whatever groups
    // follow, so two groups of two give up to four globs.
    for (std::size_t at = 0;;) {
        std::size_t comma = std::min(inner.find(',', at), inner.size());
        std::string choice = pattern.substr(0, open) + inner.substr(at, comma - at) + pattern.substr(close + 1);
        if (patternMatch(choice, path)) return true;
        if (comma == inner.size()) return false;
        at = comma + 1;
    }
}

// One line of the diagram: the parts before the arrow, each using what follows it.
std::vector<Part> readLine(const std::string& line, int number) {
    std::string where = "README.md: layer diagram line " + std::to_string(number);
    std::size_t arrow = line.find(kArrow);
    if (arrow == std::string::npos) throw std::runtime_error(where + " has no arrow: " + line);
    Part uses;
    for (const std::string& w : words(line.substr(arrow + kArrow.size()))) {
        // The first word without a slash ends the list, so a path mentioned later in the comment
        // isn't taken for a permission.
        if (!pathLike(w)) break;  // the comment
        if (w == "*") uses.anything = true;
        else uses.uses.push_back(w);
    }
    std::vector<Part> parts;
    for (const std::string& w : words(line.substr(0, arrow))) {
        if (!pathLike(w) || w == "*")
            throw std::runtime_error(where + ": before the arrow only parts of the tree (a folder/ or a path), not \"" +
                                     w + "\"");
        // Each part gets its own copy of the uses: "a/ b/" before the arrow makes two parts with
        // equal rights, which gives neither the right to use the other.
        parts.push_back(uses);
        parts.back().pattern = w;
    }
    if (parts.empty()) throw std::runtime_error(where + ": nothing before the arrow");
    return parts;
}

// The lines of a file, numbered from 1.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A file that can't be opened reads as empty text, so a missing README.md shows up as a missing
// diagram in readDiagram.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool isSource(const fs::path& file) {
    static const std::set<std::string> kEndings = {".h", ".hpp", ".c", ".cc", ".cpp"};
    return kEndings.count(file.extension().string()) > 0;
}

bool isCMake(const fs::path& file) { return file.filename() == "CMakeLists.txt" || file.extension() == ".cmake"; }

// The tree's own files, by path from the top: hidden folders, build folders (they hold a
// CMakeCache.txt) and node_modules left out.
std::vector<std::string> treeFiles(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        if (it->is_directory()) {
            // The iterator has already reached the folder but not entered it, so recursion has to
            // be turned off here, before the loop's next step.
            if (name.starts_with(".") || name == "node_modules" || fs::exists(p / "CMakeCache.txt"))
                it.disable_recursion_pending();
            continue;
        }
        // The paths are relative with forward slashes, the form in which the diagram's patterns
        // are written and compared.
        if (it->is_regular_file() && (isSource(p) || isCMake(p)))
            out.push_back(fs::relative(p, root).generic_string());
    }
    // Directory iteration has no promised order; sorting keeps the messages in the same order from
    // run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// The name in a line `#include "NAME"` (blanks allowed around the '#'); empty for any other.
std::string includedName(std::string_view line) {
    line = text::trim(line);
    if (!line.starts_with('#')) return {};
    line = text::trim(line.substr(1));
    if (!line.starts_with("include")) return {};
    line = text::trim(line.substr(7));
    std::size_t close = line.find('"', 1);
    // An include in angle brackets stops here and yields an empty name, so includes() passes over
    // it.
    if (!line.starts_with('"') || close == std::string_view::npos) return {};
    return std::string(line.substr(1, close - 1));
}

// Collects the messages of one run. It holds references, so the root and the parts must outlive
// it, and the vector of parts must not change meanwhile: partOf hands out pointers into it, and
// mayUse compares their addresses.
struct Checker {
    const fs::path& root;
    const std::vector<Part>& parts;
    std::vector<std::string> messages;

    // A use at file:line by a file of part `from` of the file `used`.
    void use(const std::string& file, std::size_t line, const std::string& what, const Part& from,
             const std::string& used) {
        const Part* to = partOf(parts, used);
        std::string where = file + ":" + std::to_string(line) + ": " + what;
        if (!to) messages.push_back(where + ", which is in no part of the README's layer diagram");
        else if (!mayUse(from, *to))
            messages.push_back(where + ": " + from.pattern + " may not use " + to->pattern +
                               " (the README's layer diagram)");
    }

    void includes(const std::string& file, const Part& part) {
        std::vector<std::string> text = lines(readWhole(root / file));
        for (std::size_t n = 0; n < text.size(); ++n) {
            std::string name = includedName(text[n]);
            if (name.empty()) continue;
            std::string used;
            // The name is tried from the top of the tree first, then from the including file's
            // folder. In the second case it is normalised, so "../b/x.h" included from "a/y.cpp"
            // becomes "b/x.h", which a part's pattern can match.
            if (fs::is_regular_file(root / name)) used = name;
            else if (fs::is_regular_file(root / fs::path(file).parent_path() / name))
                used = (fs::path(file).parent_path() / name).lexically_normal().generic_string();
            else continue;  // made by the build, or the system's
            use(file, n + 1, "includes " + name, part, used);
        }
    }
};

// CMake text with its comments blanked, newlines kept (so offsets keep their lines).
std::string withoutComments(std::string text) {
    bool comment = false;
    for (char& c : text) {
        // The newline is tested first, so it ends the comment and is itself kept. Each other
        // character of a comment becomes one space, leaving the text's length unchanged.
        if (c == '\n') comment = false;
        else if (c == '#') comment = true;
        if (comment) c = ' ';
    }
    return text;
}

std::size_t lineAt(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// A word of a CMake command's arguments, with its offset in the file.
struct Word {
    std::string text;
    std::size_t at;
};

// The arguments of every call of the CMake command `name` in `text` (comments blanked): words
// split at blanks, up to the closing parenthesis.
std::vector<std::vector<Word>> calls(const std::string& text, std::string_view name) {
    std::vector<std::vector<Word>> out;
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        std::size_t open = at + name.size();
        // Skips a find that is part of a longer word, such as "add_library" within
        // "my_add_library".
        if ((at > 0 && identifier(text[at - 1])) || (open < text.size() && identifier(text[open]))) continue;
        while (open < text.size() && text::isBlank(text[open])) ++open;
        if (open >= text.size() || text[open] != '(') continue;
        std::size_t close = text.find(')', open);
        // With no ')' from here to the end, no later call could be closed either, so the search is
        // over.
        if (close == std::string::npos) break;
        std::vector<Word> args;
        for (std::size_t p = open + 1; p < close;) {
            while (p < close && text::isBlank(text[p])) ++p;
            std::size_t end = p;
            while (end < close && !text::isBlank(text[end])) ++end;
            if (end > p) args.push_back({text.substr(p, end - p), p});
            p = end;
        }
        out.push_back(std::move(args));
    }
    return out;
}

// Each target the CMake files define, with the file that stands for it: its first source, or
// the CMake file when the sources come from a variable.
std::map<std::string, std::string> targets(const fs::path& root, const std::vector<std::string>& cmakeFiles) {
    static const std::set<std::string> kKeywords = {"STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT",
                                                    "IMPORTED", "ALIAS", "EXCLUDE_FROM_ALL", "GLOBAL"};
    std::map<std::string, std::string> out;
    for (const std::string& file : cmakeFiles) {
        std::string text = withoutComments(readWhole(root / file));
        for (std::string_view command : {"add_library", "add_executable"})
            for (const std::vector<Word>& args : calls(text, command)) {
                if (args.empty()) continue;
                // The default, kept when no source is named or when the first one holds a "${"
                // variable.
                std::string standsFor = file;
                for (std::size_t i = 1; i < args.size(); ++i) {
                    const std::string& w = args[i].text;
                    if (kKeywords.count(w)) continue;
                    if (w.find("${") == std::string::npos)
                        standsFor = (fs::path(file).parent_path() / w).lexically_normal().generic_string();
                    // The first word that isn't a keyword settles it. In text/CMakeLists.txt,
                    // "add_library(strings STATIC strings.cpp)" skips STATIC and maps strings to
                    // "text/strings.cpp".
                    break;
                }
                out[args[0].text] = standsFor;
            }
    }
    return out;
}

void checkLinks(Checker& checker, const std::string& file, const std::map<std::string, std::string>& known) {
    std::string text = withoutComments(readWhole(checker.root / file));
    for (const std::vector<Word>& args : calls(text, "target_link_libraries")) {
        if (args.empty() || !known.count(args[0].text)) continue;  // a target the tests or the fuzzers make
        const std::string& target = args[0].text;
        // The rights come from the part of the target's own file, not from that of the CMake file
        // holding the link.
        const Part* from = partOf(checker.parts, known.at(target));
        if (!from || from->anything) continue;
        for (std::size_t i = 1; i < args.size(); ++i) {
            auto linked = known.find(args[i].text);
            if (linked == known.end()) continue;  // a keyword or a library from outside
            checker.use(file, lineAt(text, args[i].at), target + " links " + args[i].text, *from, linked->second);
        }
    }
}

}  // namespace

std::vector<Part> readDiagram(const std::string& readme) {
    std::vector<std::string> text = lines(readme);
    auto marker = std::find_if(text.begin(), text.end(), [](const std::string& l) { return l.find(kMarker) != std::string::npos; });
    // The tests run in this order so that marker[1] is read only when a line follows the marker.
    if (marker == text.end() || marker + 1 == text.end() || !marker[1].starts_with("```"))
        throw std::runtime_error("README.md: no layer diagram (a code block after \"" + std::string(kMarker) + "\")");
    std::vector<Part> parts;
    for (auto l = marker + 2; l != text.end() && !l->starts_with("```"); ++l)
        if (!words(*l).empty())
            for (Part& p : readLine(*l, static_cast<int>(l - text.begin()) + 1)) parts.push_back(std::move(p));
    return parts;
}

const Part* partOf(const std::vector<Part>& parts, const std::string& path) {
    const Part* best = nullptr;
    std::size_t bestScore = 0;
    for (const Part& part : parts) {
        bool folder = part.pattern.ends_with('/');
        bool matches = folder ? path.starts_with(part.pattern) : patternMatch(part.pattern, path);
        // The longest matching pattern wins, and the 100000 puts a match by path or glob ahead of
        // folders: for "tools/issue/part.h", "tools/" scores 6, "tools/issue/" 12 and
        // "tools/issue/part.h" 100018. On a tie the part listed first stays.
        std::size_t score = part.pattern.size() + (folder ? 0 : 100000);
        if (matches && score > bestScore) best = &part, bestScore = score;
    }
    return best;
}

bool mayUse(const Part& from, const Part& to) {
    // Sameness is by address, so both parts must come from the same vector.
    if (&from == &to || from.anything) return true;
    for (const std::string& u : from.uses)
        if (u == to.pattern || (u.ends_with('/') && to.pattern.starts_with(u))) return true;
    return false;
}

std::vector<std::string> checkTree(const fs::path& root) {
    std::vector<Part> parts = readDiagram(readWhole(root / "README.md"));
    Checker checker{root, parts, {}};
    std::vector<std::string> files = treeFiles(root), cmakeFiles;
    std::set<std::string> unplaced;
    for (const std::string& file : files) {
        // A link is the linking target's use, wherever the CMake file is that says it.
        if (isCMake(file)) {
            cmakeFiles.push_back(file);
            continue;
        }
        const Part* part = partOf(parts, file);
        // A set of folders, so a folder with many unplaced sources gives one message.
        if (!part) unplaced.insert(fs::path(file).parent_path().generic_string());
        else if (!part->anything) checker.includes(file, *part);
    }
    std::map<std::string, std::string> known = targets(root, cmakeFiles);
    for (const std::string& file : cmakeFiles) checkLinks(checker, file, known);
    for (const std::string& folder : unplaced)
        checker.messages.push_back(folder + "/: sources in no part of the README's layer diagram");
    return checker.messages;
}

}  // namespace layers
