// The terminal host: runs a program on a fresh machine in the text terminal it was started
// from, in real time. The screen is drawn in truecolour on the alternate screen, keys come
// from the terminal's input; afterwards the program's last screen and its standard output stay
// in the terminal, as they would on DOS.
#pragma once
#include "host/interactive/host_keys.h"
#include "machine/machine.h"
#include "host/runner.h"

namespace host {

// Returns the program's exit code; 1 after a host failure (no terminal, say), with a line on
// stderr; 128 + the signal number when a signal (SIGTERM, SIGHUP, SIGINT) ended the run.
// `keys`: where the host keys' captures go.
int runInTerminal(const ProgramInfo& program, const emu::MachineConfig& config, const HostKeyOptions& keys = {});

}  // namespace host
