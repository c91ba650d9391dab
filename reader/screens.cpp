// The opening animation, the introduction letter and the help overlay, and the screen copies
// the overlays share.
#include "reader/screens.h"

#include <cstring>

#include "platform/console.h"
#include "reader/images.h"
#include "reader/keys.h"
#include "reader/palette.h"
#include "reader/sequence.h"
#include "platform/video.h"

namespace reader {

using namespace platform;

TextScreen* saveScreen() {
    auto* saved = static_cast<TextScreen*>(obtainBlock(kScreenBytes));
    std::memcpy(saved, &screenBuffer(), kScreenBytes);
    return saved;
}

void restoreScreen(const TextScreen& saved) { std::memcpy(&screenBuffer(), &saved, kScreenBytes); }

void waitForKey() {
    while (!keyPressed()) {
    }
}

// ---------------------------------------------------------------------------------------
// Opening animation

namespace {

// Frame k (1 to 6) onto the screen, whole, with nothing in between.
void showFrame(const OpeningFrames& frames, int k) { std::memcpy(&screenBuffer(), &frames.frames[k - 1], kScreenBytes); }

// Frames 1 to 6, each followed by the same delay.
void playPass(const OpeningFrames& frames, unsigned delay) {
    for (int k = 1; k <= kFrameCount; ++k) {
        showFrame(frames, k);
        delayMs(delay);
    }
}

}  // namespace

void playOpening() {
    OpeningFrames* frames = readOpeningFrames();

    // Slow first pass, seven passes that speed up from 430 to 10 ms, five fast passes.
    playPass(*frames, 1000);
    for (int i = 1; i <= 7; ++i) playPass(*frames, static_cast<unsigned>(500 - 70 * i));
    for (int i = 1; i <= 5; ++i) playPass(*frames, 50);

    releaseBlock(frames);
    clearWindow();
    delayMs(1000);

    // The palette is captured here for the first time; the title fades in from black.
    capturePalette();
    fadeOut(1);
    drawTitlePicture();
    fadeIn(35);

    // One byte only: an extended key leaves its scan code for the letter to read.
    waitForKey();
    readKey();

    fadeOut(5);
    clearWindow();
    fadeIn(1);
}

// ---------------------------------------------------------------------------------------
// Introduction letter

namespace {

constexpr int kLetterFirstRow = 11;
constexpr int kLetterLastRow = 20;
constexpr std::uint8_t kReadingLineAttr = 0x0F;
constexpr std::uint8_t kLetterAttr = 0x07;

// All 80 attribute bytes of a screen row; the characters stay.
void paintRow(int row, std::uint8_t attribute) {
    for (Cell& cell : screenBuffer().cells[row - 1]) cell.attribute = attribute;
}

}  // namespace

void showIntroLetter() {
    setTextBackground(0);
    clearWindow();
    drawLetterPicture();

    int highlightRow = kLetterFirstRow;
    paintRow(highlightRow, kReadingLineAttr);

    std::uint8_t key;
    do {
        waitForKey();
        key = readKey();
        if (key == kExtendedKey) {
            key = readKey();
            if (key == kDownScan && highlightRow < kLetterLastRow) {
                ++highlightRow;
                paintRow(highlightRow, kReadingLineAttr);
                paintRow(highlightRow - 1, kLetterAttr);
            } else if (key == kUpScan && highlightRow > kLetterFirstRow) {
                --highlightRow;
                paintRow(highlightRow, kReadingLineAttr);
                paintRow(highlightRow + 1, kLetterAttr);
            }
        }
    } while (key != kEscKey);
}

// ---------------------------------------------------------------------------------------
// Help overlay

void showHelp() {
    TextScreen* saved = saveScreen();

    capturePalette();
    fadeOut(5);
    clearWindow();
    drawHelpPicture();
    fadeIn(5);

    // Every waiting byte goes, the second byte of an extended key included, so the key that
    // closes the help never reaches the caller.
    waitForKey();
    while (keyPressed()) readKey();

    fadeOut(5);
    clearWindow();
    restoreScreen(*saved);
    fadeIn(5);

    releaseBlock(saved);
}

}  // namespace reader
