// The text console of the reader: window, cursor, colours, clearing, line insertion and
// deletion, character output, millisecond delay and the keyboard with extended keys.
// Coordinates are 1-based (column, row); gotoXY is relative to the current window.
#pragma once
#include <cstdint>
#include <string_view>

namespace emu {
class Machine;
}

namespace platform {

// Console variables, kept with the machine so that a host can show them.
struct ConsoleState {
    std::uint8_t windowLeft = 0, windowTop = 0, windowRight = 79, windowBottom = 24;  // 0-based
    std::uint8_t textAttr = 0x07;
    bool breakCheck = true;
    std::uint8_t pendingScanCode = 0;  // second byte of an extended key, 0 when none
    bool scanCodePending = false;
    bool started = false;
    // Machine activity at the last empty key poll: an unchanged count at the next empty poll
    // means the program is waiting for a key.
    std::uint64_t activityAtEmptyPoll = ~std::uint64_t{0};
};

// Text mode if needed, whole-screen window, textAttr from the cell under the cursor with
// blink cleared, break check on.
void consoleStartup();
void setBreakCheck(bool on);

void setWindow(int x1, int y1, int x2, int y2);
void gotoXY(int x, int y);
int whereX();  // window-relative
int whereY();
void clearWindow();
void insertLine();
void deleteLine();
void setTextColor(int colour);
void setTextBackground(int colour);
void setTextAttr(std::uint8_t attr);
std::uint8_t textAttr();
void writeChar(std::uint8_t ch);
void writeText(std::string_view text);
void newLine();

void delayMs(unsigned ms);
bool keyPressed();
std::uint8_t readKey();

// For hosts and tests: the console variables of a machine (nullptr before start-up).
const ConsoleState* consoleState(emu::Machine& machine);

}  // namespace platform
