// The reader's entry: start-up, the three stages in order, the closing picture, and the
// error stop every failed file operation or exhausted heap ends in.
#pragma once
#include <cstdint>
#include <source_location>

namespace reader {

// The program: console start-up, opening, letter, menu, closing picture with the position
// bar's two characters given back their shapes, exit 0.
void runReader();

// Ends the program: "Runtime error NNN at XXXX:YYYY." and CR LF on standard output, exit
// status NNN. Before the line the palette is put back to full level (once one was captured)
// and characters 198 and 199 get their shapes back; nothing else is restored. The location
// names the place in the source that failed.
[[noreturn]] void runError(std::uint8_t code,
                           std::source_location where = std::source_location::current());

// Heap block or the error stop with 203.
void* obtainBlock(std::uint16_t bytes, std::source_location where = std::source_location::current());
void releaseBlock(void* block);

}  // namespace reader
