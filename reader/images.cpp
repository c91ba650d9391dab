// The packed pictures: decoding a stream of drawing codes onto a text screen, and one draw
// operation per picture of the issue.
#include "reader/images.h"

#include "platform/video.h"
#include "reader/issue_part.h"

namespace reader {

namespace {

constexpr int kScreenCells = platform::kScreenColumns * platform::kScreenRows;
constexpr int kRowCells = platform::kScreenColumns;

// Writes `count` cells of one character from `position` on; cells past the screen's last are
// dropped. Returns the position after them.
int putCells(platform::TextScreen& target, int position, std::uint8_t character, std::uint8_t attribute, int count) {
    platform::Cell* cells = &target.cells[0][0];
    for (int i = 0; i < count; ++i, ++position)
        if (position < kScreenCells) cells[position] = platform::Cell{character, attribute};
    return position;
}

}  // namespace

void unpackImage(const std::uint8_t* stream, std::uint16_t length, platform::TextScreen& target) {
    if (length == 0) return;
    std::uint8_t attribute = 0x00;
    int rowStart = 0;
    int position = 0;
    int remaining = length;
    const std::uint8_t* next = stream;
    while (remaining > 0) {
        std::uint8_t code = *next++;
        --remaining;
        if (code < kBackground) {
            attribute = static_cast<std::uint8_t>((attribute & 0xF0) | (code - kForeground));
        } else if (code < kNextRow) {
            attribute = static_cast<std::uint8_t>((attribute & 0x8F) | ((code - kBackground) << 4));
        } else if (code == kNextRow) {
            rowStart += kRowCells;
            position = rowStart;
        } else if (code == kBlankRun) {
            // A run cut by the length draws nothing, and nothing past the length is read.
            if (remaining < 1) return;
            int count = *next++ + 1;
            remaining -= 1;
            position = putCells(target, position, ' ', attribute, count);
        } else if (code == kCharRun) {
            if (remaining < 2) return;
            int count = next[0] + 1;
            std::uint8_t character = next[1];
            next += 2;
            remaining -= 2;
            position = putCells(target, position, character, attribute, count);
        } else if (code == kBlinkToggle) {
            attribute ^= 0x80;
        } else if (code >= kFirstLiteral) {
            position = putCells(target, position, code, attribute, 1);
        }
        // 28 to 31: no effect.
    }
}

IssuePart issuePart;

PackedImage issuePicture(int slot) {
    std::size_t at = 0;
    for (int i = 0; i < slot; ++i)
        at += issuePart.pictureLengths[i][0] | (issuePart.pictureLengths[i][1] << 8);
    if (at >= sizeof issuePart.pictureBytes) return {issuePart.pictureBytes, 0};
    std::size_t length = issuePart.pictureLengths[slot][0] | (issuePart.pictureLengths[slot][1] << 8);
    if (length > sizeof issuePart.pictureBytes - at) length = sizeof issuePart.pictureBytes - at;
    return {issuePart.pictureBytes + at, static_cast<std::uint16_t>(length)};
}

namespace {

void drawSlot(int slot) {
    PackedImage picture = issuePicture(slot);
    unpackImage(picture.bytes, picture.length, platform::screenBuffer());
}

}  // namespace

void drawTitlePicture() { drawSlot(kTitleSlot); }
void drawLetterPicture() { drawSlot(kLetterSlot); }
void drawMenuPicture() { drawSlot(kMenuSlot); }
void drawHiddenPicture() { drawSlot(kHiddenSlot); }
void drawReaderFrame() { drawSlot(kReaderFrameSlot); }
void drawHelpPicture() { drawSlot(kHelpSlot); }
void drawClosingPicture() { drawSlot(kClosingSlot); }

}  // namespace reader
