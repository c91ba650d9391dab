// Showing an issue as text: its table of contents, and any article in UTF-8.
#pragma once
#include <filesystem>
#include <optional>
#include <ostream>

namespace issue {

// `issue show DIR [ARTICLE]`, articles numbered from 1 in the index's order, as the contents
// list them: exit 0, 1 when the article is missing or its lines are not
// all there, 2 when "hell.no" (or, for an article, "fuck.dat") cannot be read.
int runShow(const std::filesystem::path& dir, std::optional<long long> article, std::ostream& out,
            std::ostream& err);

}  // namespace issue
