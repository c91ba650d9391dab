// The issue as one document beside the reader, for search engines, screen readers and
// copying: `issue export DIR --html OUT` (one accessible HTML page) or `--text OUT` (plain
// UTF-8). Sections are headings in menu order; each article has its subject, author and mail
// address; its lines are kept as the reader lays them out, code page 437 as Unicode.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>

namespace issue {

enum class ExportFormat { Html, Text };

struct ExportOptions {
    // Where the HTML edition links back to the reader (relative to the page): the web site
    // keeps its page beside it. Empty: no link.
    std::string readerLink = "index.html";
};

// Exit 0; 1 when an article's lines are not all in "fuck.dat" (nothing is written then);
// 2 when "hell.no" or "fuck.dat" cannot be read or OUT cannot be written. OUT is written
// whole or not at all.
int runExport(const std::filesystem::path& dir, ExportFormat format, const std::filesystem::path& outFile,
              std::ostream& err, const ExportOptions& options = {});

}  // namespace issue
