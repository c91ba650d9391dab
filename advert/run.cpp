#include "advert/run.h"

#include <cstring>

#include "platform/dos_services.h"
#include "advert/fades.h"
#include "advert/music.h"
#include "platform/ports.h"
#include "platform/video.h"

namespace advert {

namespace {

constexpr std::uint16_t kCursorAtStart = 0x0800;  // start line below the end line: no cursor
constexpr std::uint16_t kCursorAtExit = 0x0808;
constexpr std::uint8_t kKeyReleased = 0x80;       // scan codes from here up are not key presses

platform::TextScreen savedScreen;

// Scrolls the message through the marquee row, one character a frame with one music tick a
// frame, until the keyboard controller holds the code of a key going down.
void runMarquee() {
    platform::Cell* row = platform::screenBuffer().cells[kMarqueeRow - 1];
    int start = 0;
    for (;;) {
        // The NUL after the message sends the window back to the start; so does the end of
        // the table, should the text ever lack its NUL.
        if (kMarqueeText[start] == 0 || start > kMarqueeBytes - kMarqueeWidth) start = 0;
        for (int column = 0; column < kMarqueeWidth; ++column) {
            row[column].character = kMarqueeText[start + column];
            if (platform::readKeyboardPort() < kKeyReleased) return;
        }
        platform::waitRetrace();
        ++start;
        playerTick();
    }
}

}  // namespace

const std::uint8_t kMarqueeGradient[kMarqueeWidth] = {
    0x08, 0x08, 0x02, 0x02, 0x02, 0x02, 0x0A, 0x0A, 0x0A, 0x0F, 0x0A, 0x0A, 0x0A, 0x02, 0x02, 0x02, 0x02, 0x08, 0x08, 0x08,
    0x08, 0x08, 0x02, 0x02, 0x02, 0x02, 0x0A, 0x0A, 0x0A, 0x0F, 0x0A, 0x0A, 0x0A, 0x02, 0x02, 0x02, 0x02, 0x08, 0x08, 0x08,
    0x08, 0x08, 0x02, 0x02, 0x02, 0x02, 0x0A, 0x0A, 0x0A, 0x0F, 0x0A, 0x0A, 0x0A, 0x02, 0x02, 0x02, 0x02, 0x08, 0x08, 0x08,
    0x08, 0x08, 0x02, 0x02, 0x02, 0x02, 0x0A, 0x0A, 0x0A, 0x0F, 0x0A, 0x0A, 0x0A, 0x02, 0x02, 0x02, 0x02, 0x08, 0x08, 0x08,
};

void runAdvert() {
    // The program's static storage as a fresh load of it finds it.
    resetPlayer();

    platform::loadFont8x16();
    loadModule(kMusicModule, kMusicModuleLength);  // a refused module only means no music
    platform::setCursorShape(kCursorAtStart);
    platform::TextScreen& screen = platform::screenBuffer();
    std::memcpy(&savedScreen, &screen, kScreenBytes);
    captureFadePalettes();
    fadeToBlack();
    std::memcpy(&screen, kAdPicture, kScreenBytes);
    fadeToTarget();
    for (int column = 0; column < kMarqueeWidth; ++column)
        screen.cells[kMarqueeRow - 1][column].attribute = kMarqueeGradient[column];

    // No timer or keyboard interrupt while the marquee runs: the retrace paces it and the
    // keyboard is read at the controller.
    platform::disableInterrupts();
    runMarquee();
    platform::enableInterrupts();

    silenceChip();
    fadeToBlack();
    std::memcpy(&screen, &savedScreen, kScreenBytes);
    fadeToTarget();
    writeTargetPalette();
    platform::dosPrintString(kCreditLine);
    platform::setCursorShape(kCursorAtExit);
    platform::dosExit(0);
}

}  // namespace advert
