#include "reader/sequence.h"

#include <cstdio>
#include <string_view>

#include "platform/console.h"
#include "platform/dos_services.h"
#include "reader/images.h"
#include "reader/palette.h"
#include "reader/position_bar.h"
#include "reader/screens.h"
#include "platform/video.h"

namespace reader {

using namespace platform;

void runReader() {
    // The program's static storage as a fresh load of it finds it.
    savedPalette = SavedPalette{};
    barGlyphsBefore = BarGlyphsBefore{};

    // Start-up.
    consoleStartup();
    setBreakCheck(false);
    setCursorShape(0x2607);
    setTextBackground(0);

    // The screens, in their fixed order.
    playOpening();
    showIntroLetter();
    runSectionMenu();

    // Shut-down: the closing picture, the cursor back below it, and back to DOS.
    setTextBackground(0);
    setTextColor(7);
    fadeOut(5);
    clearWindow();
    drawClosingPicture();
    fadeIn(5);
    restoreBarGlyphs();
    gotoXY(1, 23);
    setCursorShape(0x0506);
    dosExit(0);
}

namespace {

// A code location as the run-time library would print it: the "segment" stands for the
// source file (a hash of its name), the "offset" for the line.
std::uint16_t fileSegment(std::string_view file) {
    std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint16_t h = 0x1F3D;
    for (char c : file) h = static_cast<std::uint16_t>(h * 31 + static_cast<unsigned char>(c));
    return h;
}

}  // namespace

void runError(std::uint8_t code, SourceLocation where) {
    // The line must be readable whatever the stop interrupted: the palette at full level (a
    // stop before the first capture finds the palette as DOS left it and keeps it), and the
    // character set as the reader found it.
    if (savedPalette.captured) setPaletteLevel(63);
    restoreBarGlyphs();
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", code, fileSegment(where.file_name()),
                  static_cast<unsigned>(where.line() & 0xFFFF));
    dosWriteStdout(line);
    dosExit(code);
}

void* obtainBlock(std::uint16_t bytes, SourceLocation where) {
    void* block = dosAllocate(bytes);
    if (!block) runError(203, where);
    return block;
}

void releaseBlock(void* block) { dosRelease(block); }

}  // namespace reader
