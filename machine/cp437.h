// The character set of the card's ROM: code page 437 and its Unicode forms.
#pragma once
#include <cstdint>
#include <optional>

namespace emu {

// Unicode code point shown by ROM glyph `code` (0 shows as U+0000, an empty cell).
char32_t cp437ToUnicode(std::uint8_t code);

// The code page 437 byte for a code point, or nothing when the code page has no form for it.
// Control-picture forms (U+263A and so on) and the ASCII controls both map to 0..31.
std::optional<std::uint8_t> unicodeToCp437(char32_t cp);

}  // namespace emu
