// issue: builds, checks and shows the reader's issue data files.
#include <iostream>

#include "files/atomic_file.h"
#include "files/main_guard.h"
#include "tools/issue/issue_cli.h"
#include "tools/issue/tool_name.h"

int main(int argc, char** argv) {
    files::removeTemporariesOnSignals();
    issue::setToolName(argc > 0 ? argv[0] : nullptr);
    return files::guardedMain(argv[0], [&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        return issue::runIssueTool(args, std::cout, std::cerr);
    });
}
