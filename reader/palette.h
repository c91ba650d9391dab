// The palette fader: every fade scales the one palette captured from the DAC.
#pragma once
#include <cstdint>

namespace reader {

struct SavedPalette {
    std::uint8_t rgb[256][3];
    bool captured;  // false until the first capturePalette: rgb is all zero until then
};

extern SavedPalette savedPalette;

void capturePalette();
void setPaletteLevel(int level);  // 0 black .. 63 the saved palette
void fadeOut(std::uint8_t stepMs);
void fadeIn(std::uint8_t stepMs);

}  // namespace reader
