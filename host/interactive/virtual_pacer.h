// Virtual time for a host a person sits at, as the headless host has it: machine time jumps
// over the program's waits, a frame is shown every refresh of machine time, and only a key
// wait with nothing queued waits, for the frontend's input, in real time (machine time stands
// still meanwhile). Tests drive a host through its real interface this way wherever the wall
// clock is not what they test:
//   host::runVirtual(program, config, frontend, end);
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "host/interactive/realtime_pacer.h"

namespace host {

class VirtualPacer : public emu::Pacer {
public:
    explicit VirtualPacer(Frontend& frontend) : frontend_(frontend) {}

    void idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) override;

    // How long one look for input waits in a key wait; the screen is shown again after each.
    static constexpr std::chrono::milliseconds kInputWait{50};

private:
    // Runs machine time to `to`, showing a frame at each refresh on the way; true when one was.
    bool runTo(emu::Machine& machine, emu::Nanos to);
    void dropSound(emu::Machine& machine);

    Frontend& frontend_;
    emu::Nanos nextFrame_ = 0;
    std::vector<std::int16_t> scratch_;
};

// runOnHost (host/runner.h) with a VirtualPacer driving `frontend`; no sound, no host keys.
int runVirtual(const ProgramInfo& program, const emu::MachineConfig& config, Frontend& frontend,
               const RunEnd& end = {});

}  // namespace host
