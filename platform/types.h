// Records shared by the programs and the hardware they drive.
#pragma once
#include <cstdint>

#include "text/screen.h"

namespace platform {

using text::kScreenBytes;
using text::kScreenColumns;
using text::kScreenRows;

// One text-screen position: a code page 437 character and its attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    std::uint8_t character;
    std::uint8_t attribute;
};

// 80 columns x 25 rows, row-major, 160 bytes a row: the layout of the visible screen and of
// every saved copy of it. Cell (column, row), both from 1, is cells[row-1][column-1].
struct TextScreen {
    Cell cells[kScreenRows][kScreenColumns];
};
static_assert(sizeof(TextScreen) == kScreenBytes);

// A glyph: 16 row bytes, bit 7 the leftmost dot.
struct Glyph {
    std::uint8_t rows[16];
};

}  // namespace platform
