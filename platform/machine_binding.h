// The programs reach the hardware through free procedures, as a DOS program does. They act
// on the machine bound to the calling thread; a host binds its machine around the program.
#pragma once

namespace emu {
class Machine;
}

namespace platform {

class MachineBinding {
public:
    explicit MachineBinding(emu::Machine& machine);
    ~MachineBinding();
    MachineBinding(const MachineBinding&) = delete;
    MachineBinding& operator=(const MachineBinding&) = delete;

private:
    emu::Machine* previous_;
};

// The machine the calling thread is bound to; the programs never see it directly.
emu::Machine& boundMachine();

}  // namespace platform
