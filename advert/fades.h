// The advertisement's palette fades: every colour component moves by one unit a frame, so
// each fade lasts 64 frames whatever the palette holds.
#pragma once
#include <cstdint>

namespace advert {

constexpr int kPaletteBytes = 768;  // 256 entries of red, green, blue
constexpr int kFadeSteps = 64;      // enough for any 6-bit component

struct FadePalettes {
    std::uint8_t target[kPaletteBytes];   // the palette found at start
    std::uint8_t current[kPaletteBytes];  // what the DAC was last given
};

extern FadePalettes fadePalettes;

// Both tables from the DAC, masked to 6 bits.
void captureFadePalettes();
// 64 frames from `current` down to black.
void fadeToBlack();
// 64 frames from `current` up to `target`.
void fadeToTarget();
// `target` to the DAC once, without waiting for a retrace.
void writeTargetPalette();

}  // namespace advert
