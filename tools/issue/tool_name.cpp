/*
 * Holds the program's name: "issue" until setToolName gets a path with a last part, as bin/x gives
 * x.
 */
#include "tools/issue/tool_name.h"

#include <filesystem>

namespace issue {
namespace {
std::string& name() {
    static std::string n = "issue";
    return n;
}
}  // namespace

const std::string& toolName() { return name(); }

void setToolName(const char* argv0) {
    if (!argv0) return;
    std::string base = std::filesystem::path(argv0).filename().string();
    if (!base.empty()) name() = base;
}

}  // namespace issue
