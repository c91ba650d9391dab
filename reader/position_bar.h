// The reading-position bar of the article reader: 13 cells on row 23, columns 53 to 65,
// measuring a value of 0 to 100 in eighths of a cell with two redefined character shapes.
#pragma once
#include <cstdint>

namespace reader {

constexpr std::uint8_t kFullCellCode = 198;     // a whole cell of the bar
constexpr std::uint8_t kPartialCellCode = 199;  // the last, partly filled cell; reshaped at every draw
constexpr int kBarRow = 23;
constexpr int kBarFirstColumn = 53;
constexpr int kBarCells = 13;

// Value shown when an article opens: 100 below 15 lines, else 1400 div lineCount.
int openingPositionValue(int lineCount);
// Share of the article up to the line on row 21 after a scroll step, in per cent, rounded down.
// Only called with lineCount >= 12 and topLine + 10 <= lineCount.
int scrolledPositionValue(int topLine, int lineCount);

// The 16 rows of the full cell, and of the partial cell filled to `eighths` (0 to 7) of its dots.
void fullCellShape(std::uint8_t rows[16]);
void partialCellShape(int eighths, std::uint8_t rows[16]);

// Uploads both shapes and writes the 13 cells in colour 10 through the console (whole-screen
// window). Afterwards the cursor stands right of the partial cell.
void drawPositionBar(std::int16_t value);

// The shapes characters 198 and 199 had before the bar first gave them its own, kept so that
// the reader can leave the character set as it found it.
struct BarGlyphsBefore {
    std::uint8_t full[16];
    std::uint8_t partial[16];
    bool saved;  // false until the first draw
};
extern BarGlyphsBefore barGlyphsBefore;

// Gives 198 and 199 back the shapes they had before the first draw; nothing when the bar never
// drew. Shut-down and the error stop call it.
void restoreBarGlyphs();

}  // namespace reader
