// The layer check: the dependency diagram the README draws, read back, and every #include and
// every target_link_libraries of the tree compared with it.
//
// The diagram is the code block that follows the line "<!-- layers -->" in README.md. Each of
// its lines names parts of the tree, an arrow (─►) and what those parts may use:
//
//   reader/  advert/          ─► platform/  text/        the programs
//   host/runner.*             ─► platform/  machine/
//   tests/                    ─► *
//
// A part ending in '/' is a folder and everything under it; any other is a path pattern in
// which '*' stands for any characters but '/' and {a,b} for either. A file belongs to the most specific part that
// matches it (a file pattern before a folder, a deeper folder before a shallower one). On the
// right, a folder also stands for every part under it, and '*' for anything (such parts are
// not checked). Words after the paths are a comment. Using is not passed on: a part that uses
// platform/ does not use what platform/ uses.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Part {
    std::string pattern;            // "reader/", "host/runner.*"
    std::vector<std::string> uses;  // patterns on the right
    bool anything = false;          // "─► *": not checked
};

// The diagram from the README's text; throws std::runtime_error naming the line of a line it
// cannot read, or when there is no diagram.
std::vector<Part> readDiagram(const std::string& readme);

// The part a path (relative to the top of the tree, with '/') belongs to; null for none.
const Part* partOf(const std::vector<Part>& parts, const std::string& path);

// Whether a file of part `from` may use a file of part `to`.
bool mayUse(const Part& from, const Part& to);

// Every use against the diagram under `root` (README.md, sources and CMake files of the parts
// the diagram names), one message each, "FILE:LINE: what", in the order of the files' paths;
// and every folder at the top that holds sources but is in no part.
std::vector<std::string> checkTree(const std::filesystem::path& root);

}  // namespace layers
