// The card's text screen as every host that draws it with escape codes sees it (the terminal
// host, the door): one snapshot taken once a frame through the card's row watch, one colour
// reduction for every depth a terminal has, and the part of a diff encoder that does not
// depend on what a cell is (where the cursor goes, hidden while cells are drawn).
//
//   TextScreenWatch watch;
//   const TextSnapshot& s = watch.take(vga, now);        // only s.changedRows were re-read
//   std::uint32_t code = reduceColour(s.colours[1], ColourDepth::Basic16);  // SGR order
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "machine/vga.h"
#include "machine/vga_row_watch.h"
#include "text/screen.h"

namespace host::terminal {

using Glyph = std::array<std::uint8_t, 16>;

// What the card shows, as a host needs it to draw the text screen.
struct TextSnapshot {
    std::array<std::uint8_t, text::kScreenBytes> text{};  // code and attribute of each cell
    std::array<emu::Rgb, 16> colours{};                   // attribute colours through the DAC
    std::array<Glyph, 256> glyphs{};                      // as the character generator draws them
    std::bitset<256> redefined;                           // glyphs that are not the ROM's
    bool blink = true;          // attribute bit 7 blinks (else it selects a bright background)
    bool blinkVisible = true;   // blinking cells show at this moment
    bool cursorVisible = false;
    int cursorColumn = 0, cursorRow = 0;  // 0-based, on the screen
    bool cursorBlock = false;             // a tall cursor rather than an underline
    std::uint32_t changedRows = 0;  // rows (bit r) that may differ from the previous snapshot
    bool lookChanged = false;       // colours, glyphs or the blink setting may differ too

    std::uint8_t code(int cell) const { return text[static_cast<std::size_t>(cell * 2)]; }
    std::uint8_t attribute(int cell) const { return text[static_cast<std::size_t>(cell * 2 + 1)]; }
};

// Snapshots of one card, frame after frame, re-reading only what changed: the colours and
// glyphs when the card's registers, DAC or font were written (Vga::changeCount), and the rows
// its row watch names. The first snapshot, and the first after forget(), names everything.
class TextScreenWatch {
public:
    const TextSnapshot& take(const emu::Vga& vga, emu::Nanos now);
    void forget();

private:
    emu::VgaRowWatch watch_;
    bool valid_ = false;
    std::uint64_t changes_ = 0;
    TextSnapshot snapshot_;
};

// How many colours a terminal shows: 24-bit, the 256 of xterm's palette (its 6x6x6 cube and
// grey ramp), the 16 of SGR 30-37 and their bright forms, or only the 8 of SGR 40-47 (a BBS
// terminal's backgrounds). Lower depths take the nearest colour to the DAC's, so that a fade
// steps through what the terminal has, the same way on every host.
enum class ColourDepth { Direct, Indexed256, Basic16, Basic8 };

// A colour as a terminal of `depth` has it: 0xRRGGBB, an index of the 256, or an SGR colour
// number (0..15 or 0..7, 1 is red, 8 and up bright). Equal codes give equal parameters.
std::uint32_t reduceColour(const emu::Rgb& c, ColourDepth depth);

// For a terminal of the 16 or the 8 standard colours, frame after frame: `c` as reduceColour
// has it, unless `shown` (the colour the terminal shows for it now) is nearly as near. A fade
// moves a colour's channels a step at a time, not together, so near the edge between two
// standard colours the nearest would flip between them from frame to frame; the one shown is
// held until another is clearly nearer. A colour a standard one matches exactly always gets it.
std::uint32_t reduceColourHeld(const emu::Rgb& c, ColourDepth depth, std::uint32_t shown);

// The standard colours at the card's own values (brown as its colour 6), in SGR order.
const std::array<emu::Rgb, 16>& standardColours();

// SGR's colour number (0..7, 1 is red) for an attribute colour (0..7, 1 is blue); and the
// 16 the same way (bit 3 kept).
int sgrColour(int attributeColour);
inline int sgrColour16(int attributeColour) { return (attributeColour & 8) | sgrColour(attributeColour & 7); }

// The cell-independent half of a diff encoder: cursor moves between the cells drawn, the
// cursor hidden before the first and placed (or kept hidden) at the end.
class CursorTrack {
public:
    // `wasVisible`: the terminal's cursor shows now. `left`, `top`: where the screen's
    // top-left cell lies on the terminal, 0-based. A gap on the row is crossed with CSI n C
    // rather than a full position; with `lineStarts` (auto-wrap off, the screen at the left
    // edge) a move down takes the shortest of CR LF, CSI B with CSI C or D, and CSI row H.
    CursorTrack(std::string& out, bool wasVisible, int left = 0, int top = 0, bool lineStarts = false)
        : out_(out), wasVisible_(wasVisible), left_(left), top_(top), lineStarts_(lineStarts && left == 0) {}

    // Before a cell at (column, row) is written: the cursor hidden (the first time) and moved.
    void moveTo(int column, int row);
    // How many cells lie between the cursor and (column, row) when it stands before it on the
    // same row; -1 otherwise.
    int gapTo(int column, int row) const { return row == row_ && column_ >= 0 && column >= column_ ? column - column_ : -1; }
    // After it: the cursor stands on the next cell (auto-wrap is off, or not relied on).
    void written(int column, int row);
    // Whether any cell was drawn.
    bool drew() const { return row_ >= 0; }
    // Takes the state of `other` (the cursor, whether it was hidden), keeping its own output:
    // for writing a part in trial forms and keeping the shortest.
    void follow(const CursorTrack& other) {
        wasVisible_ = other.wasVisible_;
        left_ = other.left_;
        top_ = other.top_;
        lineStarts_ = other.lineStarts_;
        hidden_ = other.hidden_;
        column_ = other.column_;
        row_ = other.row_;
    }
    // The end: the cursor placed at (column, row) and shown when `visible` (placed again
    // only when `moved` or cells were drawn), else hidden.
    void finish(bool visible, int column, int row, bool moved);

private:
    void position(int column, int row);
    std::string shortMove(int column, int row) const;

    std::string& out_;
    bool wasVisible_;
    int left_, top_;
    bool lineStarts_;
    bool hidden_ = false;
    int column_ = -1, row_ = -1;  // where the terminal's cursor is, -1 when not known
};

}  // namespace host::terminal
