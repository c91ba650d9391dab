// The reader's built-in pictures, packed as streams of one-byte drawing codes, and the
// pop-up panel's template.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace reader {

struct PackedImage {
    const std::uint8_t* bytes;
    std::uint16_t length;
};

// Decodes a packed stream onto `target`, writing only the cells the stream reaches.
void unpackImage(const std::uint8_t* stream, std::uint16_t length, platform::TextScreen& target);

// Each draws its picture onto screenBuffer.
void drawTitlePicture();
void drawLetterPicture();
void drawMenuPicture();
void drawHiddenPicture();
void drawReaderFrame();
void drawHelpPicture();
void drawClosingPicture();

// The streams themselves (made at build time from content/art by the art packer).
extern const PackedImage titlePicture, letterPicture, menuPicture, hiddenPicture, readerFramePicture,
    helpPicture, closingPicture;

// The pop-up panel: 15 rows of 47 cells, row-major (1410 bytes).
constexpr int kPopupColumns = 47;
constexpr int kPopupRows = 15;
struct PopupPanel {
    platform::Cell cells[kPopupRows][kPopupColumns];
};
static_assert(sizeof(PopupPanel) == 1410);
extern const PopupPanel PopupTemplate;

}  // namespace reader
