// issue: builds, checks and shows the reader's issue data files.
#include <iostream>

#include "tools/issue/issue_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return issue::runIssueTool(args, std::cout, std::cerr);
}
