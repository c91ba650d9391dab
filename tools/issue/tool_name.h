// The name the issue tool was started under (argv[0]'s last part: "issue" in the build tree,
// "emag-issue" once installed), which starts each of its messages and its usage lines.
#pragma once
#include <string>

namespace issue {

// "issue" until main sets it.
const std::string& toolName();
void setToolName(const char* argv0);

}  // namespace issue
