/*
 * Runs a windowed text console on the bound machine's screen: output writes character and
 * attribute cells straight into the screen buffer, while the cursor is read back from the card and
 * moved through int 10h. The window, colours and key state live in a ConsoleState hung on the
 * machine, and consoleStartup sets them before other calls rely on them. Window edges are stored
 * 0-based and inclusive, while callers pass 1-based coordinates. Printed characters pass through
 * writeChar, which wraps and scrolls inside the window; keyPressed and readKey share the pending
 * second half of an extended key.
 */
#include "platform/console.h"

#include <cstring>
#include <memory>

#include "platform/dos_services.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"

namespace platform {
namespace {

// Per-machine console variables, so that a host can read the window and colours.
ConsoleState& state() {
    // Creates the state on first use. The slot carries no type, so the cast holds only while
    // nothing else is stored there.
    emu::Machine& m = boundMachine();
    auto& slot = m.programState();
    if (!slot) slot = std::make_shared<ConsoleState>();
    return *static_cast<ConsoleState*>(slot.get());
}

void cursorTo(int column0, int row0) {
    emu::Machine::Regs r;
    r.ax = 0x0200;
    // Row in the high byte, column in the low: column 5, row 2 gives 0205h.
    r.dx = static_cast<std::uint16_t>(row0 << 8 | column0);
    boundMachine().int10(r);
}

int cursorColumn0() { return boundMachine().vga().cursorColumn(); }
int cursorRow0() { return boundMachine().vga().cursorRow(); }

Cell* cellAt(int column0, int row0) { return &screenBuffer().cells[row0][column0]; }

void blankRow(int row0, const ConsoleState& s) {
    for (int c = s.windowLeft; c <= s.windowRight; ++c) *cellAt(c, row0) = Cell{' ', s.textAttr};
}

// Moves window rows [from, to] up by one (the top one lost), blanking the bottom row.
void scrollUp(int fromRow0, const ConsoleState& s) {
    int width = s.windowRight - s.windowLeft + 1;
    // Going downwards, each row is read before it is overwritten. With fromRow0 on the bottom row
    // nothing moves and that row is just blanked.
    for (int r = fromRow0; r < s.windowBottom; ++r)
        std::memmove(cellAt(s.windowLeft, r), cellAt(s.windowLeft, r + 1), width * sizeof(Cell));
    blankRow(s.windowBottom, s);
}

// On the bottom row the text moves instead of the cursor, so `row` keeps its value.
void lineFeed(const ConsoleState& s, int& row) {
    if (row < s.windowBottom) ++row;
    else scrollUp(s.windowTop, s);
}

}  // namespace

// Null until the console has been used on this machine; unlike state(), it creates nothing.
const ConsoleState* consoleState(emu::Machine& machine) {
    auto& slot = machine.programState();
    return slot ? static_cast<const ConsoleState*>(slot.get()) : nullptr;
}

void consoleStartup() {
    emu::Machine& m = boundMachine();
    ConsoleState& s = state();
    // Text mode is what the machine runs; a graphics mode would be switched to 80x25 colour here.
    emu::Machine::Regs r;
    r.ax = 0x0F00;
    m.int10(r);
    s.windowLeft = 0;
    s.windowTop = 0;
    s.windowRight = 79;
    s.windowBottom = 24;
    // Takes over the colours under the cursor without the blink bit: 9Fh becomes 1Fh.
    s.textAttr = static_cast<std::uint8_t>(cellAt(cursorColumn0(), cursorRow0())->attribute & 0x7F);
    s.breakCheck = true;
    s.scanCodePending = false;
    s.started = true;
    s.activityAtEmptyPoll = ~std::uint64_t{0};
}

void setBreakCheck(bool on) { state().breakCheck = on; }

void setWindow(int x1, int y1, int x2, int y2) {
    // A window that is off the screen or inverted is ignored, leaving the old window and cursor.
    if (x1 < 1 || y1 < 1 || x2 > 80 || y2 > 25 || x1 > x2 || y1 > y2) return;
    ConsoleState& s = state();
    s.windowLeft = static_cast<std::uint8_t>(x1 - 1);
    s.windowTop = static_cast<std::uint8_t>(y1 - 1);
    s.windowRight = static_cast<std::uint8_t>(x2 - 1);
    s.windowBottom = static_cast<std::uint8_t>(y2 - 1);
    cursorTo(s.windowLeft, s.windowTop);
}

void gotoXY(int x, int y) {
    const ConsoleState& s = state();
    // Relative to the window: with windowLeft 9, x = 3 is screen column 11. A target outside the
    // window leaves the cursor alone.
    int c = s.windowLeft + x - 1, r = s.windowTop + y - 1;
    if (x < 1 || y < 1 || c > s.windowRight || r > s.windowBottom) return;
    cursorTo(c, r);
}

int whereX() { return cursorColumn0() - state().windowLeft + 1; }
int whereY() { return cursorRow0() - state().windowTop + 1; }

void clearWindow() {
    const ConsoleState& s = state();
    for (int r = s.windowTop; r <= s.windowBottom; ++r) blankRow(r, s);
    cursorTo(s.windowLeft, s.windowTop);
}

void insertLine() {
    const ConsoleState& s = state();
    int row = cursorRow0();
    int width = s.windowRight - s.windowLeft + 1;
    // Runs from the bottom up, the reverse of scrollUp, so that no row is overwritten before it
    // has been copied down.
    for (int r = s.windowBottom; r > row; --r)
        std::memmove(cellAt(s.windowLeft, r), cellAt(s.windowLeft, r - 1), width * sizeof(Cell));
    blankRow(row, s);
}

void deleteLine() { scrollUp(cursorRow0(), state()); }

void setTextColor(int colour) {
    ConsoleState& s = state();
    std::uint8_t blink = colour >= 16 ? 0x80 : 0x00;
    // Colours from 16 up set blink, lower ones clear it; the background stays. Attribute 17h with
    // colour 20 gives 94h.
    s.textAttr = static_cast<std::uint8_t>((s.textAttr & 0x70) | blink | (colour & 0x0F));
}

void setTextBackground(int colour) {
    ConsoleState& s = state();
    // Keeps foreground and blink, and only three bits of the colour: 94h with colour 12 gives C4h.
    s.textAttr = static_cast<std::uint8_t>((s.textAttr & 0x8F) | ((colour & 0x07) << 4));
}

void setTextAttr(std::uint8_t attr) { state().textAttr = attr; }
std::uint8_t textAttr() { return state().textAttr; }

void writeChar(std::uint8_t ch) {
    emu::Machine& m = boundMachine();
    m.noteActivity();
    ConsoleState& s = state();
    int col = cursorColumn0(), row = cursorRow0();
    switch (ch) {
        case 7: m.beep(); return;
        case 8: if (col > s.windowLeft) --col; break;
        case 10: lineFeed(s, row); break;
        case 13: col = s.windowLeft; break;
        default:
            *cellAt(col, row) = Cell{ch, s.textAttr};
            // Wraps as soon as the last column is filled, so a character in the window's bottom
            // right corner scrolls at once.
            if (++col > s.windowRight) {
                col = s.windowLeft;
                lineFeed(s, row);
            }
            break;
    }
    cursorTo(col, row);
}

void writeText(std::string_view text) {
    for (char c : text) writeChar(static_cast<std::uint8_t>(c));
}

void newLine() {
    writeChar(13);
    writeChar(10);
}

void delayMs(unsigned ms) { boundMachine().delay(static_cast<emu::Nanos>(ms) * emu::kMillisecond); }

bool keyPressed() {
    emu::Machine& m = boundMachine();
    ConsoleState& s = state();
    if (s.scanCodePending) return true;
    std::uint16_t word = 0;
    if (m.biosKeyAvailable(&word)) {
        // Resets to a count no real poll is expected to match, so the next empty poll does not
        // idle straight away.
        s.activityAtEmptyPoll = ~std::uint64_t{0};
        return true;
    }
    // Two empty polls in a row with nothing else happening in between: the program is
    // waiting for a key, so let the host bring input or time.
    if (s.activityAtEmptyPoll == m.activity()) {
        m.idle(emu::IdleKind::KeyWait, emu::kForever);
        m.noteActivity();
    }
    s.activityAtEmptyPoll = m.activity();
    // Asks again because a key may have arrived during the idle call.
    return m.biosKeyAvailable(&word);
}

std::uint8_t readKey() {
    emu::Machine& m = boundMachine();
    ConsoleState& s = state();
    m.noteActivity();
    if (s.scanCodePending) {
        s.scanCodePending = false;
        return s.pendingScanCode;
    }
    std::uint16_t word = m.biosReadKey();
    std::uint8_t ch = word & 0xFF;
    // Must come before the ch == 0 case, which would take this word for an extended key with scan
    // code 0.
    if (word == 0x0000) {  // Ctrl-Break
        if (s.breakCheck) {
            dosWriteStdout("^C\r\n");
            dosExit(255);
        }
        return 3;
    }
    if (ch == 3 && s.breakCheck) {
        dosWriteStdout("^C\r\n");
        dosExit(255);
    }
    // An extended key takes two calls: word 4800h returns 0 now and 48h next time, and keyPressed
    // reports true in between.
    if (ch == 0) {
        s.scanCodePending = true;
        s.pendingScanCode = static_cast<std::uint8_t>(word >> 8);
    }
    return ch;
}

}  // namespace platform
