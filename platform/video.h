// The VGA adapter as the programs drive it: the text buffer, the DAC ports, the character
// generator, the cursor shape and the retrace status.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace platform {

// The visible screen at segment B800h, offset 0, read and written directly.
TextScreen& screenBuffer();

// One DAC entry through the index ports 3C7h/3C8h and the data port 3C9h.
void readDac(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
void writeDac(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// All 256 entries with interrupts off; reads masked to 6 bits.
void readDacBlock(std::uint8_t palette[768]);
void writeDacBlock(const std::uint8_t palette[768]);

// Replaces the shape of one character in font block 0 of plane 2, through the sequencer and
// graphics controller, with interrupts off, then puts text mode back.
void uploadGlyph(std::uint8_t code, const std::uint8_t rows[16]);
// Reads the shape of one character back from font block 0 the same way, then puts text mode back.
void readGlyph(std::uint8_t code, std::uint8_t rows[16]);

// BIOS video service 10h, AH=01h: raw cursor value, start line high, end line low.
void setCursorShape(std::uint16_t shape);
// BIOS video service 10h, AX=1114h: the adapter's own 8x16 set.
void loadFont8x16();
// Returns at the start of a vertical retrace (bit 3 of 3DAh).
void waitRetrace();

}  // namespace platform
