// Small string helpers every layer shares: trimming, ASCII case, and the two ways the tools
// write a number in a message (a byte as DOS writes hexadecimal, "1Ah"; a code point, "U+00E9").
// ASCII only: case and blanks of code page 437 text beyond 127 are left alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Blanks are ASCII white space: space, tab, CR, LF, vertical tab and form feed.
bool isBlank(char c);
// `s` without the blanks at both ends, or at its end only.
std::string_view trim(std::string_view s);
std::string_view trimEnd(std::string_view s);

// `s` with the ASCII letters in lower or upper case.
std::string lowerAscii(std::string_view s);
std::string upperAscii(std::string_view s);
// Whether `a` and `b` are equal but for the case of ASCII letters (DOS file names, key names).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// "1Ah": two hexadecimal digits (more for a larger value) and an h.
std::string hexByte(unsigned value);
// "U+00E9": a Unicode code point as Unicode writes it.
std::string codePointName(char32_t cp);

}  // namespace text
