// The `issue` command: build, check and show.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace issue {

// Runs one command line (without the program name).
int runIssueTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace issue
