/*
 * Keeps one current machine per thread; each binding restores the one before it, so nested
 * bindings must end in reverse order of creation.
 */
#include "platform/machine_binding.h"

#include <stdexcept>

#include "machine/machine.h"

namespace platform {
namespace {
thread_local emu::Machine* current = nullptr;
}

MachineBinding::MachineBinding(emu::Machine& machine) : previous_(current) { current = &machine; }
MachineBinding::~MachineBinding() { current = previous_; }

emu::Machine& boundMachine() {
    if (!current) throw std::logic_error("no machine bound to this thread");
    return *current;
}

}  // namespace platform
