#include "host/runner.h"

#include "platform/machine_binding.h"

namespace host {

int runProgram(emu::Machine& machine, ProgramEntry entry) {
    platform::MachineBinding binding(machine);
    try {
        entry();
    } catch (const emu::ProgramExit& exit) {
        return exit.code;
    }
    return 0;
}

}  // namespace host
