// The font a terminal that loads fonts is sent for the card's: the ROM's, with each redefined
// glyph the screen shows at a code of its own (its card code where it can be sent as itself)
// and, for a shape filled from the left (a bar's cell), the other widths of that shape at codes
// the screen does not show. A bar that grows and shrinks then costs one font, not one per
// width; the cells are sent with the codes that show their shapes.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/terminal/text_screen.h"

namespace host::door {

using Font = std::array<std::uint8_t, 256 * 16>;

// What a screen asks of the font: the codes it shows, the codes the terminal is sent as
// themselves (shown as glyphs, not acted on), and the codes cells are sent as that must keep
// the ROM's glyph.
struct FontNeeds {
    std::bitset<256> shown, asItself, romNeeded;
};

class DoorFont {
public:
    // Brings the font to what the snapshot shows. The homes kept are those still good; new
    // shapes get homes. True when the homes changed, and with them maybe the font.
    bool fit(const terminal::TextSnapshot& s, const FontNeeds& needs);
    // The code whose glyph in font() is `shape`, if it has one.
    std::optional<std::uint8_t> homeOf(const terminal::Glyph& shape) const;
    const Font& font() const { return font_; }
    void reset();

private:
    struct Home {
        terminal::Glyph shape;
        std::uint8_t code;
    };
    std::vector<Home> homes_;
    Font font_ = romFont();
    static Font romFont();
};

// The other widths of a shape filled from the left (every row empty or the same run of dots
// from the left edge): the same rows filled 0 to 8 dots, but its own; nothing for other shapes.
std::vector<terminal::Glyph> leftFilledFamily(const terminal::Glyph& shape);

}  // namespace host::door
