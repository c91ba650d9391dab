// The reader's entry: start-up, the three stages in order, the closing picture, and the
// error stop every failed file operation or exhausted heap ends in.
#pragma once
#include <cstdint>

namespace reader {

// A place in the source, taken at the call site when `current()` is a default argument.
// It stands in for std::source_location, which clang 14 cannot compile with libstdc++ 12
// (no __builtin_source_location); __builtin_FILE and __builtin_LINE are in GCC and clang.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint32_t line = __builtin_LINE()) noexcept {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint32_t line() const noexcept { return line_; }

    const char* file_;
    std::uint32_t line_;
};

// The program: console start-up, opening, letter, menu, closing picture with the position
// bar's two characters given back their shapes, exit 0.
void runReader();

// Ends the program: "Runtime error NNN at XXXX:YYYY." and CR LF on standard output, exit
// status NNN. Before the line the palette is put back to full level (once one was captured)
// and characters 198 and 199 get their shapes back; nothing else is restored. The location
// names the place in the source that failed.
[[noreturn]] void runError(std::uint8_t code,
                           SourceLocation where = SourceLocation::current());

// Heap block or the error stop with 203.
void* obtainBlock(std::uint16_t bytes, SourceLocation where = SourceLocation::current());
void releaseBlock(void* block);

}  // namespace reader
