/*
 * Turns port, memory and interrupt-flag operations into calls on the machine bound to the calling
 * thread, looked up afresh by each procedure.
 */
#include "platform/ports.h"

#include "machine/machine.h"
#include "platform/machine_binding.h"

namespace platform {

std::uint8_t portIn(std::uint16_t port) { return boundMachine().in(port); }
void portOut(std::uint16_t port, std::uint8_t value) { boundMachine().out(port, value); }
void portOutWord(std::uint16_t port, std::uint16_t value) { boundMachine().outWord(port, value); }
void pokeFar(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    boundMachine().writeByte(segment, offset, value);
}
void disableInterrupts() { boundMachine().setInterruptsEnabled(false); }
void enableInterrupts() { boundMachine().setInterruptsEnabled(true); }

std::uint8_t readKeyboardPort() {
    emu::Machine& m = boundMachine();
    // A program polling the port with nothing new to read is waiting for a key.
    if (!m.keyboard().outputFull(m.now())) m.idle(emu::IdleKind::KeyWait, m.now());
    return portIn(0x60);
}

// The register number has to go out first, because the chip stores the value in the register last
// selected. The status bytes are discarded: the reads serve only to pass time.
void writeOpl(std::uint8_t reg, std::uint8_t value) {
    portOut(0x388, reg);
    for (int i = 0; i < 6; ++i) portIn(0x388);
    portOut(0x389, value);
    for (int i = 0; i < 22; ++i) portIn(0x388);
}

}  // namespace platform
