#include "reader/position_bar.h"

#include <cstring>

#include "platform/console.h"
#include "reader/sequence.h"
#include "platform/video.h"

namespace reader {

using namespace platform;

namespace {

// Masks with the r leftmost dots of a glyph row set.
constexpr std::uint8_t kPartialMasks[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// The stripe (rows 3 to 5) and the thin line (row 9) of a bar cell, in `mask`.
void barShape(std::uint8_t mask, std::uint8_t rows[16]) {
    std::memset(rows, 0, 16);
    rows[3] = rows[4] = rows[5] = rows[9] = mask;
}

}  // namespace

BarGlyphsBefore barGlyphsBefore;

int openingPositionValue(int lineCount) {
    if (lineCount < 15) return 100;
    return 1400 / lineCount;
}

int scrolledPositionValue(int topLine, int lineCount) {
    if (lineCount < 1) return 100;  // never asked for; keeps the division defined
    return (topLine + 10) * 100 / lineCount;
}

void fullCellShape(std::uint8_t rows[16]) { barShape(0xFF, rows); }

void partialCellShape(int eighths, std::uint8_t rows[16]) { barShape(kPartialMasks[eighths & 7], rows); }

void drawPositionBar(std::int16_t value) {
    // Values outside 0..100 never come from the reader; held to the bar's range all the same
    // so that the partial cell stays inside it.
    if (value < 0) value = 0;
    if (value > 100) value = 100;

    setTextColor(10);
    if (!barGlyphsBefore.saved) {
        readGlyph(kFullCellCode, barGlyphsBefore.full);
        readGlyph(kPartialCellCode, barGlyphsBefore.partial);
        barGlyphsBefore.saved = true;
    }
    std::uint8_t full[16];
    fullCellShape(full);
    uploadGlyph(kFullCellCode, full);

    int q = value / 8;
    int r = value % 8;
    for (int i = 1; i <= kBarCells; ++i) {
        gotoXY(52 + i, kBarRow);
        writeChar(i <= q ? kFullCellCode : ' ');
    }
    gotoXY(53 + q, kBarRow);

    auto* block = static_cast<std::uint8_t*>(obtainBlock(16));
    partialCellShape(r, block);
    uploadGlyph(kPartialCellCode, block);
    releaseBlock(block);

    writeChar(kPartialCellCode);
}

void restoreBarGlyphs() {
    if (!barGlyphsBefore.saved) return;
    uploadGlyph(kFullCellCode, barGlyphsBefore.full);
    uploadGlyph(kPartialCellCode, barGlyphsBefore.partial);
}

}  // namespace reader
