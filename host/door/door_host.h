// The door host: the program on a fresh machine, shown to a caller of a bulletin board over a
// telnet connection (or a terminal), in real time and without sound. Started by a board with
// a drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT), by an inetd-style starter with
// the connection on standard input and output (--telnet), or by a board that runs its doors
// in a pseudo-terminal (--stdio); one process per caller.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>

#include "host/runner.h"
#include "machine/machine.h"

namespace host {

struct DoorOptions {
    std::optional<std::filesystem::path> dropFile;  // --door PATH; else --telnet, or --stdio:
    bool stdio = false;  // the caller on standard input and output without telnet (a board's terminal)
    std::chrono::seconds idleLimit{10 * 60};        // a caller without a key this long is let go
    // Machine time jumps over the program's waits (host/interactive/virtual_pacer.h), for
    // tests through the door's real connection where the wall clock is not what is tested.
    bool virtualTime = false;
};

// Runs the call and returns the exit status. One log line on stderr per call, at its end:
// node, caller, address, how it ended, its length, the terminal, bytes sent, frames dropped.
int runDoor(const ProgramInfo& program, const emu::MachineConfig& config, const DoorOptions& options);

}  // namespace host
