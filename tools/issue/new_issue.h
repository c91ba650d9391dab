// Starting the next issue: a copy of the latest issue's sources with the number one higher,
// the articles and the letter left for the editor, and a list of what to change.
#pragma once
#include <filesystem>
#include <optional>
#include <ostream>

namespace issue {

// `issue new DIR [--from SRC]`: makes the source folder DIR from SRC, by default the issue
// beside DIR (a folder holding issue.txt in DIR's parent folder) with the highest number.
// DIR must not exist yet; it is made whole or not at all. Exit 0, or 1 with a message.
int newIssue(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& from, std::ostream& out,
             std::ostream& err);

}  // namespace issue
