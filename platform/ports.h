// Raw processor access: I/O ports, far memory and the interrupt flag.
#pragma once
#include <cstdint>

namespace platform {

std::uint8_t portIn(std::uint16_t port);
void portOut(std::uint16_t port, std::uint8_t value);
// A 16-bit OUT (index in the low byte, value in the high byte for the VGA's index ports).
void portOutWord(std::uint16_t port, std::uint16_t value);
void pokeFar(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void disableInterrupts();  // CLI
void enableInterrupts();   // STI

// One byte from the keyboard controller's data port 60h, not through the BIOS.
std::uint8_t readKeyboardPort();

// One OPL2 register write: register number to 388h, six status reads, value to 389h,
// 22 status reads, the delays the chip needs between accesses.
void writeOpl(std::uint8_t reg, std::uint8_t value);

}  // namespace platform
