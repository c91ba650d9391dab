// The issue tool's article source: header, reflowed body, preformatted blocks, code page 437.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/issue/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    issue::Diagnostics diagnostics;
    issue::parseArticle(std::string_view(reinterpret_cast<const char*>(data), size), "article.txt", issue::SectionTitles{}, diagnostics);
    return 0;
}
