// The character set of the card's ROM: code page 437 and its Unicode forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace text {

// Unicode code point shown by ROM glyph `code` (0 shows as U+0000, an empty cell).
char32_t cp437ToUnicode(std::uint8_t code);

// The code page 437 byte for a code point, or nothing when the code page has no form for it.
// Control-picture forms (U+263A and so on) and the ASCII controls both map to 0..31.
std::optional<std::uint8_t> unicodeToCp437(char32_t cp);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);
inline std::string toUtf8(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

}  // namespace text
