// Which text rows of the card's picture may have changed since a host last drew them, so that
// it renders (Vga::renderRows) and sends on only those. A row changes with its cells'
// characters and attributes, the glyphs and colours its cells use, the blink phase where a cell
// of it blinks, and the cursor coming, going or moving through it; the cell height, the dot
// width, line graphics and the blink setting change every row. Every host that presents the
// screen keeps one.
//
//   std::uint32_t rows = watch.changedRows(vga, now);  // bit r: text row r
//   for (int r = 0; r < emu::kTextRows; ++r) if (rows >> r & 1) vga.renderRows(now, r, r + 1, ...);
//   emu::Nanos next = emu::VgaRowWatch::nextDue(vga, now);  // the next change that comes on its own
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"
#include "machine/vga.h"
#include "text/screen.h"

namespace emu {

class VgaRowWatch {
public:
    static constexpr std::uint32_t kAllRows = (1u << kTextRows) - 1;

    // The rows whose pixels at `now` may differ from those at the previous call: bit r for
    // text row r, every row on the first call and after forget(). (A row may be named for a
    // change that left its pixels as they were; a row whose pixels changed is always named.)
    std::uint32_t changedRows(const Vga& vga, Nanos now);
    // The next call names every row (the host lost what it drew).
    void forget() { seen_ = false; }
    // When the picture next changes by itself (a blink or cursor phase that shows), strictly
    // after `now`; kForever when nothing on the screen blinks.
    static Nanos nextDue(const Vga& vga, Nanos now);

private:
    // What the picture is drawn from, beside the text buffer.
    struct Look {
        std::array<Rgb, 16> colours{};
        std::array<std::array<std::uint8_t, 16>, 256> glyphs{};
        int cellHeight = 0;
        bool nineDots = false, lineGraphics = false, blink = false;
    };
    static Look lookOf(const Vga& vga);
    // The cell the cursor shows in at `now` (-1: none) and its scan lines.
    struct Cursor {
        int cell = -1, first = 0, last = 0;
        bool operator==(const Cursor&) const = default;
    };
    static Cursor cursorOf(const Vga& vga, Nanos now);

    bool seen_ = false;
    std::uint64_t changes_ = 0;
    std::array<std::uint8_t, text::kScreenBytes> text_{};
    Look look_;
    Cursor cursor_;
    bool blinkPhase_ = false;
};

// The card's picture kept up to date row by row, for a host that keeps what it shows: update()
// draws again only the rows the watch names, and keeps those that came out different.
//
//   std::uint32_t rows = picture.update(vga, now);  // bit r: text row r now looks different
//   show(picture.pixels(), rows);
class VgaRowPicture {
public:
    VgaRowPicture();
    // Brings the picture to `now`; returns the rows whose pixels changed (bit r: text row r).
    std::uint32_t update(const Vga& vga, Nanos now);
    // The next update() draws every row again (and still returns only the rows that differ).
    void forget() { watch_.forget(); }
    // 720x400, row-major, each pixel 0x00RRGGBB; all black before the first update().
    std::span<const std::uint32_t> pixels() const { return pixels_; }

private:
    VgaRowWatch watch_;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint32_t> band_;  // one text row drawn, before it is compared
};

}  // namespace emu
