// The issue's sources: articles (a header and a body, reflowed or preformatted), the order
// file and the six opening frames, turned into what the data files hold.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/issue/diagnostics.h"
#include "tools/issue/issue_data.h"
#include "tools/issue/part.h"

namespace issue {

struct Article {
    std::string source;  // file name in messages
    int section = 0;
    Cp437 author, email, subject;
    std::vector<Cp437> lines;
};

struct IssueSources {
    Masthead masthead;
    std::vector<Article> articles;  // in index order
    Bytes frames;                   // kFramesBytes: six 80x25 screens
    IssueArt art;                   // the reader's pictures and pop-up template, packed
};

// Parses one article source; faults go to `diagnostics` naming `sourceName` and the line.
// `titles` are the issue's, by which the `section:` line may name a section.
Article parseArticle(std::string_view text, const std::string& sourceName, const SectionTitles& titles,
                     Diagnostics& diagnostics);

// The file of the issue's number, the magazine's name, the issue's date and the seven section
// titles (`number 5`, `name GLOWTUBE`, `date 1996-03-01`, `section1 From Da Staff`, ...),
// which the fields of the drawings show.
inline constexpr const char* kValuesFile = "issue.txt";

// SRC/issue.txt read and checked; its values for the drawings' fields. Nothing when it has
// errors (each reported once, with its line and column).
struct MastheadValues {
    Masthead masthead;
    art::ArtValues values;
};
std::optional<MastheadValues> readMasthead(const std::filesystem::path& sourceDir, Diagnostics& diagnostics);

// Reads SRC/issue.txt, SRC/order.txt (or every SRC/articles/*.txt by name), the articles,
// SRC/opening/frame1.art .. frame6.art and SRC/art/*.art with their fields filled in.
IssueSources readSources(const std::filesystem::path& sourceDir, Diagnostics& diagnostics);

}  // namespace issue
