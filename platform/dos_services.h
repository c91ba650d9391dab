// DOS services the programs call: files, heap, standard output, termination.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// Function 3Dh; returns the handle, or -1 with the DOS error number in `error`.
int dosOpen(const char* name, std::uint8_t accessMode, int& error);
// Function 42h from the start of the file; false with `error` on failure.
bool dosSeek(int handle, std::int32_t position, int& error);
// Function 3Fh; bytes read, or -1 with `error`.
std::int32_t dosRead(int handle, void* buffer, std::uint16_t count, int& error);
// True when the position has reached the file's size.
bool dosAtEnd(int handle, int& error);
bool dosClose(int handle, int& error);

// Heap blocks; nullptr when not enough memory is free.
void* dosAllocate(std::uint16_t bytes);
void dosRelease(void* block);

// Bytes to standard output (function 40h on handle 1).
void dosWriteStdout(std::string_view text);
// Function 09h: the characters before the first "$".
void dosPrintString(const char* text);
// Function 4Ch: ends the program with this exit code.
[[noreturn]] void dosExit(std::uint8_t code);

}  // namespace platform
