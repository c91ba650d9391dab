// Draws a test screen through the platform and echoes the keys it reads, for looking at the
// terminal host by hand. Keys: f fades out and in, b moves the bar, c toggles the cursor,
// s plays a short tone on the FM chip, e ends with an error line on a black palette, Esc ends
// normally.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/dos_services.h"
#include "platform/ports.h"
#include "host/terminal/terminal_host.h"
#include "platform/video.h"

namespace {

// Column and row are 1-based. Each screen cell is a character byte then an attribute byte, so a
// row spans 160 bytes: column 53, row 23 starts at 22 * 160 + 52 * 2 = 3624. Text is cut at column
// 80 rather than wrapped, but the row is not checked, so callers must pass one that exists.
void putText(int column, int row, const std::string& s, std::uint8_t attr) {
    auto* cells = reinterpret_cast<std::uint8_t*>(&platform::screenBuffer());
    for (std::size_t i = 0; i < s.size() && column - 1 + static_cast<int>(i) < 80; ++i) {
        int o = (row - 1) * 160 + (column - 1 + static_cast<int>(i)) * 2;
        cells[o] = static_cast<std::uint8_t>(s[i]);
        cells[o + 1] = attr;
    }
}

// Draws 13 cells of eight steps each, with 198 as the full cell and 199 redefined on each call as
// the partly filled one. Value 100 gives 12 full cells and mask F0h in column 65, the last cell.
// Values must stay within 0 to 103.
void drawBar(int value) {
    static const std::uint8_t full[16] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0};
    platform::uploadGlyph(198, full);
    std::uint8_t part[16] = {};
    static const std::uint8_t masks[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    // The same scan lines that are set in the full glyph, so the two join without a step.
    for (int r : {3, 4, 5, 9}) part[r] = masks[value % 8];
    platform::uploadGlyph(199, part);
    std::string cells;
    for (int i = 1; i <= 13; ++i) cells += static_cast<char>(i <= value / 8 ? 198 : 32);
    putText(53, 23, cells, 0x0A);
    putText(53 + value / 8, 23, std::string(1, static_cast<char>(199)), 0x0A);
    // The trailing blanks wipe leftover digits when the value wraps, as from 98 to 4.
    putText(40, 23, "bar " + std::to_string(value) + "   ", 0x07);
}

void fade(bool out) {
    std::uint8_t saved[768];
    platform::readDacBlock(saved);
    static std::uint8_t original[768];
    static bool have = false;
    // Kept from the first call only: a fade in starts from a black DAC, so reading the palette
    // again then would lose the colours.
    if (!have) {
        std::copy(saved, saved + 768, original);
        have = true;
    }
    for (int level = 0; level <= 32; ++level) {
        int l = out ? 32 - level : level;
        std::uint8_t p[768];
        // Multiplying before dividing keeps the precision, and level 32 gives back the exact
        // original values.
        for (int i = 0; i < 768; ++i) p[i] = static_cast<std::uint8_t>(original[i] * l / 32);
        platform::writeDacBlock(p);
        platform::delayMs(15);
    }
}

void demo() {
    platform::consoleStartup();
    platform::setBreakCheck(false);
    platform::setTextAttr(0x07);
    platform::clearWindow();
    putText(1, 1, "Terminal host test screen (f fade, b bar, c cursor, s sound, e error end, Esc end)", 0x1F);
    // Background c with foreground 15 - c, which can never be equal; c = 1 gives 1Eh.
    for (int c = 0; c < 16; ++c) putText(1 + c * 5, 3, " " + std::to_string(c) + "  ", static_cast<std::uint8_t>(c << 4 | (15 - c)));
    std::string art;
    for (int ch = 0xB0; ch <= 0xDF; ++ch) art += static_cast<char>(ch);
    putText(1, 5, art, 0x0E);
    putText(1, 6, "\x01\x02\x03\x04\x05\x06 code page 437: \x9b\x9c\x9d \xe0\xe1\xe2 \xf8\xfb\xfd", 0x0B);
    putText(1, 8, "Blinking text", 0x8C);
    putText(20, 8, "Bright background (no blink)", 0x4F);
    int bar = 0;
    drawBar(bar);
    bool cursor = false;
    platform::setCursorShape(0x2607);
    int keyRow = 10;
    for (;;) {
        while (!platform::keyPressed()) {
        }
        std::uint8_t k = platform::readKey();
        std::string what;
        // A zero byte announces an extended key whose scan code follows. It must be read here, or
        // the next pass would take it for a character.
        if (k == 0) {
            std::uint8_t scan = platform::readKey();
            char b[32];
            std::snprintf(b, sizeof b, "extended %02Xh", scan);
            what = b;
        } else {
            char b[32];
            std::snprintf(b, sizeof b, "character %u", k);
            what = b;
        }
        putText(1, keyRow, "key: " + what + "          ", 0x07);
        keyRow = keyRow >= 20 ? 10 : keyRow + 1;
        if (k == 27) break;
        if (k == 'f') {
            fade(true);
            fade(false);
        } else if (k == 'b') {
            bar = (bar + 7) % 101;
            drawBar(bar);
        } else if (k == 'c') {
            cursor = !cursor;
            platform::setCursorShape(cursor ? 0x0506 : 0x2607);
            platform::gotoXY(5, 22);
        } else if (k == 's') {
            // Channel 0: a plain sine-ish voice, note on, half a second, note off.
            const std::uint8_t setup[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                                             {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
            // Register B0h comes last because its bit 5 starts the note, by which time the voice
            // and pitch must be set.
            for (const auto& r : setup) platform::writeOpl(r[0], r[1]);
            platform::delayMs(500);
            // 31h with only the key-on bit cleared, so the note releases at the same pitch.
            platform::writeOpl(0xB0, 0x11);
        } else if (k == 'e') {
            // No fade in follows, so the message is written while the palette is black.
            fade(true);
            platform::dosWriteStdout("Runtime error 002 at 0000:0042.\r\n");
            platform::dosExit(2);
        }
    }
    // The cursor may still be hidden here, so the visible shape is set before leaving.
    platform::setCursorShape(0x0506);
    platform::gotoXY(1, 24);
    platform::dosWriteStdout("demo ended\r\n");
}

}  // namespace

int main() {
    emu::MachineConfig config;
    config.programName = "DEMO";
    return host::runInTerminal({"DEMO", demo}, config);
}
