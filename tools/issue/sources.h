// The issue's sources: articles (a header and a body, reflowed or preformatted), the order
// file and the six opening frames, turned into what the data files hold.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/issue/diagnostics.h"
#include "tools/issue/issue_data.h"

namespace issue {

struct Article {
    std::string source;  // file name in messages
    int section = 0;
    Cp437 author, email, subject;
    std::vector<Cp437> lines;
};

struct IssueSources {
    std::vector<Article> articles;  // in index order
    Bytes frames;                   // kFramesBytes: six 80x25 screens
};

// Parses one article source; faults go to `diagnostics` naming `sourceName` and the line.
Article parseArticle(std::string_view text, const std::string& sourceName, Diagnostics& diagnostics);

// The file of an issue's number and name (`number 5`, `name GLOWTUBE`), which the fields of
// the opening frames and of the reader's pictures show.
inline constexpr const char* kValuesFile = "issue.txt";

// Reads SRC/order.txt (or every SRC/articles/*.txt by name), the articles, SRC/issue.txt and
// SRC/opening/frame1.art .. frame6.art with their fields filled in.
IssueSources readSources(const std::filesystem::path& sourceDir, Diagnostics& diagnostics);

}  // namespace issue
