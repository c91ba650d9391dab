// `issue check` on damaged issue files: every violation is a message, never a fault.
#include <cstddef>
#include <cstdint>

#include "fuzz/issue_input.h"
#include "tools/issue/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    issue::Diagnostics diagnostics;
    issue::checkIssue(fuzz::writeIssue(data, size), diagnostics);
    return 0;
}
