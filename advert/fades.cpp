#include "advert/fades.h"

#include "platform/ports.h"
#include "platform/video.h"

namespace advert {

FadePalettes fadePalettes;

namespace {

// The DAC block transfer turns interrupts back on when it is done; a fade keeps them off
// from its first step to its last, so they are turned off again at once.
void writeCurrentPalette() {
    platform::writeDacBlock(fadePalettes.current);
    platform::disableInterrupts();
}

}  // namespace

void captureFadePalettes() {
    platform::disableInterrupts();
    std::uint8_t dac[kPaletteBytes];
    platform::readDacBlock(dac);
    for (int i = 0; i < kPaletteBytes; ++i) {
        std::uint8_t v = dac[i] & 0x3F;
        fadePalettes.target[i] = v;
        fadePalettes.current[i] = v;
    }
    platform::enableInterrupts();
}

void fadeToBlack() {
    platform::disableInterrupts();
    for (int step = 0; step < kFadeSteps; ++step) {
        for (std::uint8_t& v : fadePalettes.current)
            if (v != 0) --v;
        platform::waitRetrace();
        writeCurrentPalette();
    }
    platform::enableInterrupts();
}

void fadeToTarget() {
    platform::disableInterrupts();
    for (int step = 0; step < kFadeSteps; ++step) {
        // Each component moves one unit towards its target. After a full fade to black it is
        // never above it; should it be, it comes down rather than wrapping past 63.
        for (int i = 0; i < kPaletteBytes; ++i) {
            std::uint8_t& v = fadePalettes.current[i];
            if (v < fadePalettes.target[i]) ++v;
            else if (v > fadePalettes.target[i]) --v;
        }
        platform::waitRetrace();
        writeCurrentPalette();
    }
    platform::enableInterrupts();
}

void writeTargetPalette() {
    platform::disableInterrupts();
    platform::writeDacBlock(fadePalettes.target);
    platform::enableInterrupts();
}

}  // namespace advert
