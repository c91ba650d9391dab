// Checking any issue folder against the formats and limits the reader relies on.
#pragma once
#include <filesystem>
#include <ostream>

#include "tools/issue/diagnostics.h"

namespace issue {

enum class CheckOutcome { Clean, Problems, Unreadable };

// Every violation found in DIR's files goes to `diagnostics` (warnings for what only
// looks wrong: texts longer than the pop-up shows, shared or unused lines).
CheckOutcome checkIssue(const std::filesystem::path& dir, Diagnostics& diagnostics);

// `issue check DIR`: the messages and a summary; exit 0 clean (warnings allowed), 1 with
// problems, 2 when the folder or a file cannot be read.
int runCheck(const std::filesystem::path& dir, std::ostream& out, std::ostream& err);

}  // namespace issue
