// The VGA card in 80x25 colour text mode: four planes of video memory behind the
// sequencer and graphics controller, the attribute controller, the DAC with its two index
// state machines, the CRTC cursor, and the retrace timing of the 70 Hz text mode.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "text/screen.h"

namespace emu {

constexpr int kTextColumns = text::kScreenColumns;
constexpr int kTextRows = text::kScreenRows;
constexpr int kPixelWidth = 720;
constexpr int kPixelHeight = 400;
// 28.322 MHz / (900 * 449): one frame of the 70 Hz text mode.
constexpr Nanos kFrameNanos = 14'268'017;

struct Rgb {
    std::uint8_t r, g, b;
};

// The ROM's 8x16 character set (made at build time from the console font).
const std::array<std::uint8_t, 256 * 16>& romFont8x16();

class Vga {
public:
    Vga();

    // --- bus ------------------------------------------------------------------------------
    std::uint8_t in(Nanos now, std::uint16_t port);
    void out(Nanos now, std::uint16_t port, std::uint8_t value);
    // CPU access to A0000h..BFFFFh, `address` counted from A0000h.
    std::uint8_t readMemory(std::uint32_t address);
    void writeMemory(std::uint32_t address, std::uint8_t value);
    // The CPU's view of B800:0000 in text mode: character and attribute bytes interleaved.
    std::uint8_t* textMemory() { return textRam_.data(); }
    const std::uint8_t* textMemory() const { return textRam_.data(); }

    // --- timing ---------------------------------------------------------------------------
    // Bit 3 of 3DAh: inside the vertical retrace at this time?
    static bool inVerticalRetrace(Nanos now);
    static bool inDisplayBlank(Nanos now);
    // When the value read from 3DAh next changes (bit 3 or bit 0, whichever first).
    static Nanos nextStatusChange(Nanos now);
    // When the next vertical retrace starts, strictly after `now`.
    static Nanos nextRetraceStart(Nanos now);

    // --- BIOS services ------------------------------------------------------------------------
    void setCursorShapeBios(std::uint16_t cx);  // int 10h AH=01h with cursor emulation
    std::uint16_t biosCursorShape() const { return biosCursorShape_; }  // kept at 40:60h
    void setCursorPosition(int column, int row);                 // 0-based, int 10h AH=02h
    int cursorColumn() const;
    int cursorRow() const;
    void loadRomFont(int block);  // int 10h AX=1114h

    // --- what the screen shows -----------------------------------------------------------
    Rgb dacEntry(int index) const;  // 6-bit components
    std::array<std::uint8_t, 768> dacTable() const;
    // DAC entry used for attribute colour 0..15 (attribute palette, colour select, PEL mask).
    int dacIndexForColour(int colour) const;
    Rgb colour(int attributeColour) const;  // 8-bit components, bit-replicated
    // The 16 rows of a glyph as the character generator will draw it now.
    std::array<std::uint8_t, 16> glyph(std::uint8_t code) const;
    bool blinkEnabled() const { return (attr_[0x10] & 0x08) != 0; }
    bool lineGraphics() const { return (attr_[0x10] & 0x04) != 0; }
    bool nineDotMode() const { return (seq_[0x01] & 0x01) == 0; }
    // Cursor scan lines and whether it is shown at all.
    int cursorStart() const { return crtc_[0x0A] & 0x1F; }
    int cursorEnd() const { return crtc_[0x0B] & 0x1F; }
    bool cursorDisabled() const { return (crtc_[0x0A] & 0x20) != 0 || cursorStart() > cursorEnd(); }
    // Blink phases from machine time: characters 16 frames on, 16 off; cursor 8 and 8.
    static bool blinkOn(Nanos now);
    static bool cursorOn(Nanos now);

    // The picture the monitor shows at `now`: 720x400, RGB, row-major.
    std::vector<std::uint8_t> render(Nanos now) const;

    std::uint8_t sequencerRegister(int i) const { return seq_[i & 7]; }
    std::uint8_t graphicsRegister(int i) const { return gc_[i & 15]; }
    std::uint8_t crtcRegister(int i) const { return crtc_[i & 31]; }
    const std::vector<std::uint8_t>& plane(int p) const { return planes_[p]; }

private:
    // The offset into video memory a CPU address (from A0000h) reaches, if it is in the window.
    bool windowOffset(std::uint32_t address, std::uint32_t& offset) const;
    void planeWrite(int plane, std::uint32_t offset, std::uint8_t value);
    std::uint8_t planeRead(int plane, std::uint32_t offset) const;
    std::uint32_t fontOffset(int block) const;

    // Planes 0 and 1 at even offsets are the text buffer the CPU sees interleaved at B8000h.
    std::array<std::uint8_t, 0x8000> textRam_{};
    std::array<std::vector<std::uint8_t>, 4> planes_;  // 64 KB each; planes 0/1 odd offsets live here
    std::array<std::uint8_t, 4> latch_{};

    std::array<std::uint8_t, 8> seq_{};
    std::array<std::uint8_t, 16> gc_{};
    std::array<std::uint8_t, 32> crtc_{};
    std::array<std::uint8_t, 0x15> attr_{};
    std::uint8_t seqIndex_ = 0, gcIndex_ = 0, crtcIndex_ = 0, attrIndex_ = 0;
    bool attrFlipFlopData_ = false;
    std::uint8_t misc_ = 0x67;
    std::uint8_t pelMask_ = 0xFF;

    std::array<std::uint8_t, 768> dac_{};
    std::uint8_t dacWriteIndex_ = 0, dacReadIndex_ = 0;
    int dacWritePhase_ = 0, dacReadPhase_ = 0;
    std::array<std::uint8_t, 3> dacWriteLatch_{};
    bool dacReadMode_ = false;  // 3C7h reads 3 after a read-index write, 0 after a write-index write

    std::uint16_t biosCursorShape_ = 0x0607;
};

}  // namespace emu
