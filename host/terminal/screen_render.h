// What the terminal shows for the machine's text screen: each cell as a Unicode character (or
// its ASCII stand-in) in truecolour, 256 or 16 colours, colours taken from the DAC through the attribute palette (so palette fades show),
// redefined glyphs as the nearest block element, and the escape output that brings a terminal
// from one frame to the next. Pure functions over plain values, so they can be tested.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "machine/vga.h"
#include "host/terminal/text_screen.h"

namespace host::terminal {

// One terminal cell: a character in a foreground and a background colour.
struct TermCell {
    char32_t ch = U' ';
    emu::Rgb fg{0, 0, 0}, bg{0, 0, 0};
};
bool operator==(const TermCell& a, const TermCell& b);

struct Frame {
    std::array<TermCell, emu::kTextColumns * emu::kTextRows> cells{};
    bool cursorVisible = false;
    int cursorColumn = 0, cursorRow = 0;  // 0-based
    bool cursorBlock = false;             // a tall cursor (a block) rather than an underline

    TermCell& at(int column, int row) { return cells[static_cast<std::size_t>(row * emu::kTextColumns + column)]; }
    const TermCell& at(int column, int row) const {
        return cells[static_cast<std::size_t>(row * emu::kTextColumns + column)];
    }
};

// The block element that looks most like a glyph: a left-aligned run of columns as the left
// block of that width (a stripe across the whole width as the full block), rows filled at the
// bottom as the lower block of that height, the top half as the upper half block, the right
// half as the right half block, an empty glyph as a space; anything else as whichever of these
// differs from it in the fewest dots.
char32_t blockElementFor(const Glyph& glyph);

// The character a cell with code `code` shows: the code page's own form when the glyph is the
// ROM's, else the block element for the redefined shape. Codes 0, 32 and 255 show as a space.
char32_t cellCharacter(std::uint8_t code, const Glyph& glyph);

// Everything the screen shows, taken from the card at machine time `now`: characters through
// the current font, colours through palette and DAC, blink, cursor.
Frame composeFrame(const emu::Vga& vga, emu::Nanos now);

// composeFrame for one card frame after frame, redoing only what changed since the last (the
// snapshot's changed rows, and every glyph's form and colour when the card's look changed).
class FrameComposer {
public:
    const Frame& compose(const emu::Vga& vga, emu::Nanos now);

private:
    TextScreenWatch watch_;
    std::array<char32_t, 256> forms_{};
    Frame frame_;
};

// How the escape output is written for one terminal.
struct RenderStyle {
    ColourDepth colours = ColourDepth::Direct;
    bool utf8 = true;           // false: characters as ASCII stand-ins (text::asciiStandIn)
    int left = 0, top = 0;      // where the screen's top-left cell lies, 0-based (centring)
};

// The SGR parameters that select `c` as foreground (`background` false) or background.
std::string colourParameters(const emu::Rgb& c, bool background, ColourDepth depth);

// The ASCII character that stands in for a cell's character on a terminal without Unicode.
char asciiFor(char32_t ch);

// The escape output that turns a terminal showing `previous` into one showing `next`, touching
// only cells that differ; with no previous frame every cell is drawn. The screen's top-left
// cell is at the terminal's (1 + style.top, 1 + style.left). Ends with the cursor placed (or
// hidden) as `next` wants.
std::string renderFrame(const Frame* previous, const Frame& next, const RenderStyle& style = {});

// Plain text lines of a frame for after the program: rows up to the last one worth keeping
// (blank rows below the cursor are left out; a blank cursor row itself too, so that the shell's
// prompt comes there as DOS's would), in their colours, each ending in a colour reset and "\n".
// The style's colours and characters apply; its position does not.
std::string renderFinalScreen(const Frame& frame, const RenderStyle& style = {});

// Whether all of `text` (the program's standard output) can be read on the final screen:
// every non-empty line appears on some row in a colour that differs from its background.
bool textLegibleOnScreen(const std::string& text, const Frame& frame);

// The program's standard output as terminal text: code page 437 to UTF-8 (or to ASCII
// stand-ins without `utf8`), CR LF to LF.
std::string standardOutputAsText(const std::string& dosText, bool utf8 = true);

// UTF-8 form of a code point, appended to `out`.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace host::terminal
