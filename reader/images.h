// The reader's pictures, packed as streams of one-byte drawing codes, and the pop-up panel's
// template: their formats and the draw operations. The streams themselves come with the
// issue (reader/issue_part.h).
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace reader {

// The drawing codes of a packed stream, one byte each (n and c are the bytes that follow):
//   0-15     foreground colour 0-15            24       next row, from the current row start
//   16-23    background colour 0-7             25 n     n+1 blanks
//   27       blink on/off                      26 n c   n+1 of character c
//   28-31    nothing                           32-255   that character, once
// The stream has no end code: its length ends it.
constexpr std::uint8_t kForeground = 0;  // + colour
constexpr std::uint8_t kBackground = 16;  // + colour
constexpr std::uint8_t kNextRow = 24;
constexpr std::uint8_t kBlankRun = 25;
constexpr std::uint8_t kCharRun = 26;
constexpr std::uint8_t kBlinkToggle = 27;
constexpr std::uint8_t kFirstLiteral = 32;

struct PackedImage {
    const std::uint8_t* bytes;
    std::uint16_t length;
};

// Decodes a packed stream onto `target`, writing only the cells the stream reaches.
void unpackImage(const std::uint8_t* stream, std::uint16_t length, platform::TextScreen& target);

// Each draws the picture onto screenBuffer.
void drawTitlePicture();
void drawLetterPicture();
void drawMenuPicture();
void drawHiddenPicture();
void drawReaderFrame();
void drawHelpPicture();
void drawClosingPicture();

// The pop-up panel: 15 rows of 47 cells, row-major (1410 bytes).
constexpr int kPopupColumns = 47;
constexpr int kPopupRows = 15;
struct PopupPanel {
    platform::Cell cells[kPopupRows][kPopupColumns];
};
static_assert(sizeof(PopupPanel) == 1410);

}  // namespace reader
