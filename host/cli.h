// The command line shared by the program binaries: which host presents the machine.
#pragma once
#include "host/runner.h"

namespace host {

// Parses the options, picks a host (window when a display is there, else the terminal;
// --headless for scripts and tests) and runs the program. Returns the process exit status.
int programMain(const ProgramInfo& program, int argc, char** argv);

}  // namespace host
