// What every text-mode picture format holds: cells of character and attribute, and the
// record the art scene's formats carry beside them (SAUCE, and what XBin brings of its own).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace formats {

// One cell of a drawing. `written` is false for cells a picture leaves out: the reader does
// not touch them, so whatever the screen held shows there.
struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0;
    bool written = false;
};

// What a picture says besides its cells: the SAUCE record and what an XBin file brings of
// its own. All optional.
struct Info {
    std::vector<std::string> notes;  // the comment lines (an art file's '#' lines before its kind line)
    std::string title, author, group;  // UTF-8; at most 35, 20 and 20 characters
    std::string date;                  // CCYYMMDD or empty
    std::string font = kDefaultFont;   // the font name art tools choose (ASCII, at most 22)
    bool iceColours = false;           // attribute bit 7 is a bright background, not blink
    int dots = 9;                      // character cell width: 9 (VGA text), 8, or 0 for no preference
    int aspect = 0;  // SAUCE's two aspect-ratio bits: 1 stretched as on the old displays, 2 square pixels
    std::optional<std::array<std::uint8_t, 48>> palette;  // 16 colours, 6-bit R, G, B
    std::map<int, std::array<std::uint8_t, 16>> glyphs;     // glyphs drawn other than the card's ROM

    static constexpr const char* kDefaultFont = "IBM VGA";
};

}  // namespace formats
