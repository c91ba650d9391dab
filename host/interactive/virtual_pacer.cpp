#include "host/interactive/virtual_pacer.h"

#include <algorithm>

namespace host {

bool VirtualPacer::runTo(emu::Machine& machine, emu::Nanos to) {
    bool shown = false;
    while (machine.now() < to || machine.now() >= nextFrame_) {
        if (machine.now() >= nextFrame_) {
            frontend_.present(machine);
            nextFrame_ = machine.now() + emu::kFrameNanos;
            shown = true;
            continue;
        }
        machine.advanceTo(std::min(to, nextFrame_));
    }
    return shown;
}

void VirtualPacer::dropSound(emu::Machine& machine) {
    // Nobody hears the chip: what its writes made is let go before it piles up.
    if (machine.fm().samples().size() < 65536) return;
    scratch_.resize(machine.fm().samples().size());
    machine.fm().takeSamples(scratch_.data(), scratch_.size());
}

void VirtualPacer::idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) {
    emu::Nanos target = deadline;
    if (kind != emu::IdleKind::Delay) target = std::min(target, machine.keyboard().nextByteTime(machine.now()));
    if (target != emu::kForever) {
        // Input is looked at once a refresh, and in a key wait; a timed delay runs to its end.
        bool shown = runTo(machine, target);
        if (shown || kind == emu::IdleKind::KeyWait) frontend_.pumpInput(machine, std::chrono::nanoseconds(0));
        dropSound(machine);
        return;
    }
    // Nothing happens until the person types: the screen as it stands, then their input.
    nextFrame_ = machine.now() + emu::kFrameNanos;
    do {
        frontend_.present(machine);
        frontend_.keyWait(machine);
    } while (!frontend_.pumpInput(machine, kInputWait));
}

int runVirtual(const ProgramInfo& program, const emu::MachineConfig& config, Frontend& frontend, const RunEnd& end) {
    VirtualPacer pacer(frontend);
    return runOnHost(program, config, pacer, end);
}

}  // namespace host
