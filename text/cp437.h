// The character set of the card's ROM: code page 437 and its Unicode forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Unicode code point shown by ROM glyph `code` (0 shows as U+0000, an empty cell).
char32_t cp437ToUnicode(std::uint8_t code);

// The code page 437 byte for a code point, or nothing when the code page has no form for it.
// Control-picture forms (U+263A and so on) and the ASCII controls both map to 0..31.
std::optional<std::uint8_t> unicodeToCp437(char32_t cp);

// A printable ASCII character that stands in for `code` where only ASCII can be shown: ASCII
// itself, letters without their accents, '+' '-' '|' '=' for the box drawing, '.' ':' '#'
// for the shades and blocks; 0 and 255 are spaces.
char asciiStandIn(std::uint8_t code);

// A byte that is not a control anywhere (32..126 or 128..255) and looks most like `code`
// where code page 437 can be shown but bytes 0..31 and 127 are taken as controls (a VT-style
// terminal): the code itself when it is printable, else the nearest code page form (the
// bullet as 249, the inverse ones as the full block, the thick bar as the lower half block,
// the right angle as a box corner) or the ASCII stand-in.
std::uint8_t printableStandIn(std::uint8_t code);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);
inline std::string toUtf8(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

// One character of UTF-8 text: its code point and the bytes its sequence takes.
struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// Decodes the character at the start of `utf8`; nothing when the text is empty or does not
// start with a well-formed sequence: a stray continuation byte, a sequence cut short or broken
// by a byte that does not continue it, an overlong form, a surrogate (U+D800..U+DFFF) or a
// value above U+10FFFF.
std::optional<Utf8Char> decodeUtf8(std::string_view utf8);

}  // namespace text
