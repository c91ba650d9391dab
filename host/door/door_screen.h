// What a caller's terminal is sent for the card's text screen: code page 437 bytes, cursor
// positioning and the 16 SGR colours, only the cells that changed. A terminal that can change
// its palette gets the DAC's 16 attribute colours (so fades run on the caller's screen), one
// with loadable fonts the card's redefined glyphs (door_font.h); others get the nearest of the
// 16 standard colours and stand-ins for redefined glyphs. Pure functions over plain values.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/door/door_font.h"
#include "host/terminal/text_screen.h"
#include "machine/vga.h"

namespace host::door {

// What the terminal at the other end can do, as it said at connect.
struct TerminalCaps {
    bool palette = false;  // takes OSC 4 palette changes
    bool fonts = false;    // takes a loaded font (DCS CTerm:Font)
    int fontSlot = 46;     // the first free font slot it reported
    bool c0Glyphs = false;  // shows bytes 1..31 as the code page's glyphs, but for the few it acts on
    bool asciiOnly = false;  // shows plain ASCII only: every byte as its ASCII stand-in
    // The rows of the caller's window (from telnet's window size; 25 when not told). With
    // fewer, the screen's top rows are left out: the menus, bars and key help are at the bottom.
    int rows = emu::kTextRows;
    bool operator==(const TerminalCaps&) const = default;
};

// One cell as sent: the byte and SGR colour numbers (1 is red, 8 and up bright); `blink` is
// the attribute's bit 7, shown as blink or as a bright background (iCE) by `ice`.
struct DoorCell {
    std::uint8_t code = ' ';
    std::uint8_t fg = 7, bg = 0;  // bg 0..7, or 0..15 with iCE
    bool blink = false;
    bool operator==(const DoorCell&) const = default;
};

struct DoorScreen {
    std::array<DoorCell, emu::kTextColumns * emu::kTextRows> cells{};
    std::array<emu::Rgb, 16> palette{};  // sent to palette terminals
    Font font{};                         // sent to font terminals (DoorFont)
    bool ice = false;                    // the blink bit selects a bright background
    bool cursorVisible = false;
    int cursorColumn = 0, cursorRow = 0;

    const DoorCell& at(int column, int row) const { return cells[static_cast<std::size_t>(row * emu::kTextColumns + column)]; }
};

// Whether a terminal that shows C0 glyphs still acts on byte `code` (NUL, bell, the cursor
// movers, form feed, shift out, cancel, substitute, escape).
bool actsOnControl(std::uint8_t code);

// The byte sent for screen code `code` (whose glyph is the ROM's when `romGlyph`): the code
// itself, except the bytes the terminal takes as controls (all of 0..31 and 127, or with
// `c0Glyphs` the few of actsOnControl) and, for a terminal without fonts, redefined glyphs,
// which get stand-ins of the code page; with `asciiOnly` every byte's ASCII stand-in.
std::uint8_t sentCode(std::uint8_t code, const std::array<std::uint8_t, 16>& glyph, bool romGlyph,
                      const TerminalCaps& caps);

// The screen as the caller is to see it, taken from the card's snapshot frame after frame
// (blink is the terminal's own): only the rows the snapshot names are composed again, all of
// them when the card's look, the font's homes or the terminal's caps changed.
class DoorComposer {
public:
    const DoorScreen& compose(const emu::Vga& vga, emu::Nanos now, const TerminalCaps& caps);

private:
    void composeCodes(const terminal::TextSnapshot& s, const TerminalCaps& caps);
    bool fitFont(const terminal::TextSnapshot& s, const TerminalCaps& caps);
    DoorCell cell(std::uint8_t code, std::uint8_t attr, const terminal::TextSnapshot& s, const TerminalCaps& caps) const;

    terminal::TextScreenWatch watch_;
    DoorFont font_;
    TerminalCaps caps_;
    DoorScreen screen_;
    std::array<std::uint8_t, 256> codes_{};
    std::uint8_t fgMap_[16]{}, bgMap_[16]{};
    bool mapped_ = false;  // fgMap_ and bgMap_ hold what the terminal was sent
    bool held_ = false;    // and some of it is a colour held, not the nearest
};

// One screen composed on its own.
DoorScreen composeDoorScreen(const emu::Vga& vga, const TerminalCaps& caps);

// The rows of the screen left out at the top for a window of `rows` rows.
int rowsLeftOut(int rows);

// The bytes (before telnet escaping) that bring a terminal showing `previous` (null: unknown,
// so everything is sent) to `next`, frame after frame: the palette entries that changed of the
// colours the screen shows, the font (the ROM's is the terminal's own code page 437 font; one
// the terminal was sent before is kept in one of its slots and only selected again), the
// cells that changed with only the attribute changes they need. The rows left out
// for caps.rows are not drawn.
class DoorEncoder {
public:
    static constexpr std::size_t kFontSlots = 16;
    std::string encode(const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps);

private:
    void appendFont(std::string& out, const DoorScreen& next, const TerminalCaps& caps);
    void appendPalette(std::string& out, const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps);
    std::array<std::optional<emu::Rgb>, 16> sent_{};  // the terminal's palette, by SGR colour, as sent
    struct FontSlot {
        Font font;
        int slot;
        std::uint64_t lastUsed;
    };
    std::vector<FontSlot> slots_;
    std::uint64_t uses_ = 0;
};

// One frame encoded on its own (a fresh encoder).
std::string renderDoorScreen(const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps);

// What a terminal gets once before the first screen (auto-wrap off, cleared), and at the end
// (its palette, font and modes as they were, colours reset, the cursor shown).
std::string doorScreenStart();
std::string doorScreenEnd(const TerminalCaps& caps);

}  // namespace host::door
