// The terminal host: runs a program on a fresh machine in the text terminal it was started
// from, in real time. The screen is drawn on the alternate screen, in the middle of a larger
// terminal, in as many colours as the terminal shows (24-bit, 256 or 16) and in Unicode or,
// outside a UTF-8 locale, ASCII stand-ins; keys come from the terminal's input; afterwards the
// program's last screen and its standard output stay in the terminal, as they would on DOS.
#pragma once
#include "host/interactive/host_keys.h"
#include "machine/machine.h"
#include "host/runner.h"

namespace host {

// Returns the program's exit code; 1 after a host failure (no terminal, say), with a line on
// stderr; 64 with a line for TERM=dumb; 128 + the signal number when a signal (SIGTERM,
// SIGHUP, SIGINT) ended the run, 130 for Ctrl-C twice.
// `keys`: where the host keys' captures go.
int runInTerminal(const ProgramInfo& program, const emu::MachineConfig& config, const HostKeyOptions& keys = {});

}  // namespace host
