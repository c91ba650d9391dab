// The door host: the program on a fresh machine, shown to a caller of a bulletin board over a
// telnet connection (or a local console), in real time and without sound. Started by a board
// with a DOOR32.SYS drop file, or by an inetd-style starter with the connection on standard
// input and output (--telnet), one process per caller.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>

#include "host/runner.h"
#include "machine/machine.h"

namespace host {

struct DoorOptions {
    std::optional<std::filesystem::path> dropFile;  // --door PATH; else --telnet
    std::chrono::seconds idleLimit{10 * 60};        // a caller without a key this long is let go
    // Machine time jumps over the program's waits (host/interactive/virtual_pacer.h), for
    // tests through the door's real connection where the wall clock is not what is tested.
    bool virtualTime = false;
};

// Runs the call and returns the exit status. One log line on stderr per call, with the node
// number: how it ended.
int runDoor(const ProgramInfo& program, const emu::MachineConfig& config, const DoorOptions& options);

}  // namespace host
