/*
 * Scales a saved copy of the 256 DAC colours, so rounding never builds up between steps;
 * capturePalette must run before the first fade.
 */
#include "reader/palette.h"

#include "platform/console.h"
#include "platform/video.h"

namespace reader {

using namespace platform;

SavedPalette savedPalette;

// Call this at full level: right after fadeOut it would save black.
void capturePalette() {
    for (int i = 0; i < 256; ++i) readDac(static_cast<std::uint8_t>(i), savedPalette.rgb[i][0], savedPalette.rgb[i][1], savedPalette.rgb[i][2]);
    savedPalette.captured = true;
}

void setPaletteLevel(int level) {
    for (int i = 0; i < 256; ++i) {
        // Multiplying first matters: level 31 of component 42 gives 1302 / 63 = 20, dividing first
        // gives 0.
        writeDac(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(level * savedPalette.rgb[i][0] / 63),
                 static_cast<std::uint8_t>(level * savedPalette.rgb[i][1] / 63),
                 static_cast<std::uint8_t>(level * savedPalette.rgb[i][2] / 63));
    }
}

// Both end levels count, making 64 delays: stepMs 5 waits 320 ms.
void fadeOut(std::uint8_t stepMs) {
    for (int level = 63; level >= 0; --level) {
        setPaletteLevel(level);
        delayMs(stepMs);
    }
}

void fadeIn(std::uint8_t stepMs) {
    for (int level = 0; level <= 63; ++level) {
        setPaletteLevel(level);
        delayMs(stepMs);
    }
}

}  // namespace reader
