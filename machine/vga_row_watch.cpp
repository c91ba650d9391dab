#include "machine/vga_row_watch.h"

#include <algorithm>

namespace emu {
namespace {

bool sameColour(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::uint32_t rowBit(int cell) { return 1u << (cell / kTextColumns); }

bool anyBlinkingCell(const Vga& vga) {
    if (!vga.blinkEnabled()) return false;
    const std::uint8_t* text = vga.textMemory();
    for (int i = 1; i < text::kScreenBytes; i += 2)
        if (text[i] & 0x80) return true;
    return false;
}

bool cursorShows(const Vga& vga) { return !vga.cursorDisabled() && vga.cursorOnScreen(); }

// The start of the frame after `now` at which frame / period changes.
Nanos nextPhaseFlip(Nanos now, Nanos framesPerPhase) {
    Nanos period = framesPerPhase * kFrameNanos;
    return (now / period + 1) * period;
}

}  // namespace

VgaRowWatch::Look VgaRowWatch::lookOf(const Vga& vga) {
    Look look;
    for (int c = 0; c < 16; ++c) look.colours[c] = vga.colour(c);
    for (int code = 0; code < 256; ++code) look.glyphs[code] = vga.glyph(static_cast<std::uint8_t>(code));
    look.cellHeight = vga.cellHeight();
    look.nineDots = vga.nineDotMode();
    look.lineGraphics = vga.lineGraphics();
    look.blink = vga.blinkEnabled();
    return look;
}

VgaRowWatch::Cursor VgaRowWatch::cursorOf(const Vga& vga, Nanos now) {
    if (vga.cursorDisabled() || !Vga::cursorOn(now) || !vga.cursorOnScreen()) return {};
    return {vga.cursorLocation(), vga.cursorStart(), vga.cursorEnd()};
}

std::uint32_t VgaRowWatch::changedRows(const Vga& vga, Nanos now) {
    const std::uint8_t* text = vga.textMemory();
    const bool blinkPhase = Vga::blinkOn(now);
    const Cursor cursor = cursorOf(vga, now);
    std::uint32_t rows = 0;

    // The registers, the DAC or the font were written: which colours and glyphs now look
    // different (a change of the cell's shape or the blink setting changes every row).
    std::array<bool, 16> colourChanged{};
    std::array<bool, 256> glyphChanged{};
    bool lookChanged = false;
    if (!seen_) {
        rows = kAllRows;
        look_ = lookOf(vga);
    } else if (vga.changeCount() != changes_) {
        Look look = lookOf(vga);
        if (look.cellHeight != look_.cellHeight || look.nineDots != look_.nineDots ||
            look.lineGraphics != look_.lineGraphics || look.blink != look_.blink) {
            rows = kAllRows;
        } else {
            for (int c = 0; c < 16; ++c) lookChanged |= colourChanged[c] = !sameColour(look.colours[c], look_.colours[c]);
            for (int code = 0; code < 256; ++code) lookChanged |= glyphChanged[code] = look.glyphs[code] != look_.glyphs[code];
        }
        look_ = look;
    }
    seen_ = true;
    changes_ = vga.changeCount();

    const bool blinkFlipped = look_.blink && blinkPhase != blinkPhase_;
    for (int cell = 0; cell < kTextColumns * kTextRows && rows != kAllRows; ++cell) {
        if (rows & rowBit(cell)) {
            cell = (cell / kTextColumns + 1) * kTextColumns - 1;  // the row is named already
            continue;
        }
        const std::uint8_t ch = text[cell * 2], at = text[cell * 2 + 1];
        bool changed = ch != text_[cell * 2] || at != text_[cell * 2 + 1] || (blinkFlipped && (at & 0x80));
        if (!changed && lookChanged) {
            const int fg = at & 0x0F, bg = (at >> 4) & (look_.blink ? 0x07 : 0x0F);
            changed = glyphChanged[ch] || colourChanged[fg] || colourChanged[bg];
        }
        if (changed) rows |= rowBit(cell);
    }
    // The cursor came, went, moved or changed its lines: where it was and where it is.
    if (!(cursor == cursor_)) {
        if (cursor_.cell >= 0) rows |= rowBit(cursor_.cell);
        if (cursor.cell >= 0) rows |= rowBit(cursor.cell);
    }

    std::copy(text, text + text_.size(), text_.begin());
    cursor_ = cursor;
    blinkPhase_ = blinkPhase;
    return rows;
}

Nanos VgaRowWatch::nextDue(const Vga& vga, Nanos now) {
    Nanos next = kForever;
    if (anyBlinkingCell(vga)) next = nextPhaseFlip(now, 16);  // characters: 16 frames on, 16 off
    if (cursorShows(vga)) next = std::min(next, nextPhaseFlip(now, 8));
    return next;
}

VgaRowPicture::VgaRowPicture()
    : pixels_(std::size_t{kPixelWidth} * kPixelHeight), band_(std::size_t{kPixelWidth} * kCellPixelHeight) {}

std::uint32_t VgaRowPicture::update(const Vga& vga, Nanos now) {
    // A row the watch names may look as it did (a cell written with what it held, a colour
    // set to itself): only rows that differ are kept and named.
    std::uint32_t named = watch_.changedRows(vga, now), changed = 0;
    for (int row = 0; row < kTextRows; ++row) {
        if (!(named >> row & 1)) continue;
        vga.renderRows(now, row, row + 1, band_, kPixelWidth);
        auto kept = pixels_.begin() + static_cast<std::ptrdiff_t>(row * band_.size());
        if (std::equal(band_.begin(), band_.end(), kept)) continue;
        std::copy(band_.begin(), band_.end(), kept);
        changed |= 1u << row;
    }
    return changed;
}

}  // namespace emu
