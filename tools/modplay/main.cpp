// modplay: plays, renders and inspects modules in the "RAD " format (version 10h) with the
// advertisement's own player on the emulated OPL2 chip. See cli.h for the command line.
#include <iostream>

#include "tools/modplay/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return modplay::runModplay(args, std::cout, std::cerr);
}
