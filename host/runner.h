// Starting a program on a machine: the program's procedures are bound to the machine, and
// its end (a return, or DOS terminate from anywhere) comes back here as an exit code.
#pragma once
#include "machine/machine.h"

namespace host {

using ProgramEntry = void (*)();

struct ProgramInfo {
    const char* name;    // as typed at the DOS prompt, e.g. "READER"
    ProgramEntry entry;
};

// Runs `entry` on `machine` and returns its exit code (0 when it simply returns).
int runProgram(emu::Machine& machine, ProgramEntry entry);

}  // namespace host
