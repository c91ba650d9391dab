// The VGA card in 80x25 colour text mode: four planes of video memory behind the
// sequencer and graphics controller, the attribute controller, the DAC with its two index
// state machines, the CRTC cursor, and the retrace timing of the 70 Hz text mode.
//
// Registers (index: name, the bits the card acts on):
//  sequencer, 3C4h index / 3C5h data
//   01h clocking mode          bit 0: 8-dot characters (clear: 9 dots)
//   02h map mask               bits 0-3: the planes a CPU write reaches
//   03h character map select   bits 0-1 and 4: font block A (bits 2-3 and 5: block B)
//   04h memory mode            bit 2: odd/even addressing off, bit 3: chain 4
//  graphics controller, 3CEh index / 3CFh data
//   00h set/reset              bits 0-3: the plane bytes' fill (write modes 0 and 3)
//   01h enable set/reset       bits 0-3: planes filled from set/reset in write mode 0
//   03h data rotate            bits 0-2: rotate count, bits 3-4: function (move, AND, OR, XOR)
//   04h read map select        bits 0-1: the plane a CPU read returns
//   05h graphics mode          bits 0-1: write mode, bit 4: odd/even reads
//   06h miscellaneous          bits 2-3: memory map (where the CPU window lies)
//   08h bit mask               the bits a write takes from its data, the rest from the latches
//  CRT controller, 3D4h index / 3D5h data
//   09h maximum scan line      bits 0-4: character cell height - 1
//   0Ah cursor start           bits 0-4: first scan line, bit 5: cursor off
//   0Bh cursor end             bits 0-4: last scan line
//   0Eh/0Fh cursor location    high and low byte, in character cells
//  attribute controller, 3C0h index and data in turn (reading 3DAh resets the turn), 3C1h read
//   00h-0Fh palette            attribute colour -> DAC index bits 0-5
//   10h mode control           bit 2: line graphics, bit 3: blink, bit 7: palette bits 5-4 select
//   11h overscan colour, 12h colour plane enable, 13h horizontal panning (kept, not shown)
//   14h colour select          bits 2-3: DAC index bits 7-6 (with mode control bit 7, bits 0-3: 7-4)
//  miscellaneous output 3C2h write / 3CCh read; DAC: 3C6h PEL mask, 3C7h read index (reads
//  the DAC state), 3C8h write index, 3C9h data; input status 1 3DAh: bit 0 display blank,
//  bit 3 vertical retrace.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"
#include "text/screen.h"

namespace emu {

constexpr int kTextColumns = text::kScreenColumns;
constexpr int kTextRows = text::kScreenRows;
constexpr int kPixelWidth = 720;
constexpr int kPixelHeight = 400;
constexpr int kCellPixelWidth = 9;    // dots of a character cell in the picture
constexpr int kCellPixelHeight = 16;  // scan lines of a text row
// 28.322 MHz / (900 * 449): one frame of the 70 Hz text mode.
constexpr Nanos kFrameNanos = 14'268'017;

struct Rgb {
    std::uint8_t r, g, b;
};

// The ROM's 8x16 character set (made at build time from the console font).
const std::array<std::uint8_t, 256 * 16>& romFont8x16();
// Whether `glyph` is the ROM's own form of `code` (not one a program redefined).
bool isRomGlyph(std::uint8_t code, const std::array<std::uint8_t, 16>& glyph);

class Vga {
public:
    // The card's I/O ports (see the map above); the bus sends it the range 3B0h-3DFh.
    enum Port : std::uint16_t {
        kFirstPort = 0x3B0,
        kAttrIndexData = 0x3C0,  // index and data in turn
        kAttrRead = 0x3C1,
        kMiscWrite = 0x3C2,
        kSeqIndex = 0x3C4,
        kSeqData = 0x3C5,
        kPelMask = 0x3C6,
        kDacReadIndex = 0x3C7,  // reads: the DAC state
        kDacWriteIndex = 0x3C8,
        kDacData = 0x3C9,
        kMiscRead = 0x3CC,
        kGcIndex = 0x3CE,
        kGcData = 0x3CF,
        kCrtcIndex = 0x3D4,
        kCrtcData = 0x3D5,
        kInputStatus1 = 0x3DA,
        kLastPort = 0x3DF,
    };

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
    // When bit 3 of 3DAh (vertical retrace) next changes.
    static Nanos nextRetraceChange(Nanos now);
    // When the next vertical retrace starts, strictly after `now`.
    static Nanos nextRetraceStart(Nanos now);

    // --- BIOS services ------------------------------------------------------------------------
    void setCursorShapeBios(std::uint16_t cx);  // int 10h AH=01h with cursor emulation
    std::uint16_t biosCursorShape() const { return biosCursorShape_; }  // kept at 40:60h
    void setCursorPosition(int column, int row);                 // 0-based, int 10h AH=02h
    int cursorColumn() const;
    int cursorRow() const;
    // The CRTC's cursor location in character cells (may lie past the screen's end).
    int cursorLocation() const;
    void loadRomFont(int block);  // int 10h AX=1114h

    // --- what the screen shows -----------------------------------------------------------
    Rgb dacEntry(int index) const;  // 6-bit components
    std::array<std::uint8_t, 768> dacTable() const;
    // DAC entry used for attribute colour 0..15 (attribute palette, colour select, PEL mask).
    int dacIndexForColour(int colour) const;
    Rgb colour(int attributeColour) const;  // 8-bit components, bit-replicated
    // The 16 rows of a glyph as the character generator will draw it now.
    std::array<std::uint8_t, 16> glyph(std::uint8_t code) const;
    bool blinkEnabled() const;
    bool lineGraphics() const;
    bool nineDotMode() const;
    // Scan lines of a character cell the glyph is drawn on (maximum scan line + 1); the rest
    // of the row's 16 lines shows the background.
    int cellHeight() const;
    // Cursor scan lines and whether it is shown at all.
    int cursorStart() const;
    int cursorEnd() const;
    bool cursorDisabled() const;
    // Blink phases from machine time: characters 16 frames on, 16 off; cursor 8 and 8.
    static bool blinkOn(Nanos now);
    static bool cursorOn(Nanos now);

    // The picture the monitor shows at `now`: 720x400, RGB, row-major.
    std::vector<std::uint8_t> render(Nanos now) const;
    // Text rows [firstRow, endRow) of the same picture, pixel for pixel, as 32-bit 0x00RRGGBB
    // into `pixels`: the first row's top scan line from pixels[0], `pitch` pixels from one
    // scan line to the next. Throws std::invalid_argument when the rows are not on the screen
    // or `pixels` cannot hold their 16 scan lines each.
    void renderRows(Nanos now, int firstRow, int endRow, std::span<std::uint32_t> pixels, std::size_t pitch) const;

    // Counts writes that can change the picture other than to the text buffer (registers,
    // DAC, video memory through the window, cursor and font services). The text buffer is
    // written straight through textMemory(), so a host compares that itself (VgaRowWatch).
    std::uint64_t changeCount() const { return changes_; }
    // The cursor location lies on the screen (a program may hide the cursor past its end).
    bool cursorOnScreen() const { return cursorLocation() < kTextColumns * kTextRows; }

    std::uint8_t sequencerRegister(int index) const { return seqAt(index); }
    std::uint8_t graphicsRegister(int index) const { return gcAt(index); }
    const std::vector<std::uint8_t>& plane(int p) const { return planes_[p]; }

private:
    // The registers the card acts on, by name (see the map above).
    enum class Seq : std::uint8_t { ClockingMode = 0x01, MapMask = 0x02, CharacterMapSelect = 0x03, MemoryMode = 0x04 };
    enum class Gc : std::uint8_t {
        SetReset = 0x00, EnableSetReset = 0x01, DataRotate = 0x03, ReadMapSelect = 0x04, GraphicsMode = 0x05,
        Miscellaneous = 0x06, BitMask = 0x08,
    };
    enum class Crtc : std::uint8_t {
        MaximumScanLine = 0x09, CursorStart = 0x0A, CursorEnd = 0x0B, CursorLocationHigh = 0x0E, CursorLocationLow = 0x0F,
    };
    enum class Attr : std::uint8_t {
        Palette0 = 0x00, ModeControl = 0x10, OverscanColour = 0x11, ColourPlaneEnable = 0x12,
        HorizontalPanning = 0x13, ColourSelect = 0x14,
    };
    // The register files by index, as the data ports reach them, and by name.
    std::uint8_t& seqAt(int index) { return seq_[index & 7]; }
    std::uint8_t seqAt(int index) const { return seq_[index & 7]; }
    std::uint8_t& gcAt(int index) { return gc_[index & 15]; }
    std::uint8_t gcAt(int index) const { return gc_[index & 15]; }
    std::uint8_t& crtcAt(int index) { return crtc_[index & 31]; }
    std::uint8_t crtcAt(int index) const { return crtc_[index & 31]; }
    // Attribute indexes 15h-1Fh name no register: null.
    std::uint8_t* attrAt(int index) { return index < static_cast<int>(attr_.size()) ? &attr_[index] : nullptr; }
    const std::uint8_t* attrAt(int index) const { return index < static_cast<int>(attr_.size()) ? &attr_[index] : nullptr; }
    std::uint8_t& reg(Seq r) { return seqAt(static_cast<int>(r)); }
    std::uint8_t reg(Seq r) const { return seqAt(static_cast<int>(r)); }
    std::uint8_t& reg(Gc r) { return gcAt(static_cast<int>(r)); }
    std::uint8_t reg(Gc r) const { return gcAt(static_cast<int>(r)); }
    std::uint8_t& reg(Crtc r) { return crtcAt(static_cast<int>(r)); }
    std::uint8_t reg(Crtc r) const { return crtcAt(static_cast<int>(r)); }
    std::uint8_t& reg(Attr r) { return *attrAt(static_cast<int>(r)); }
    std::uint8_t reg(Attr r) const { return *attrAt(static_cast<int>(r)); }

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
    std::uint64_t changes_ = 0;
};

}  // namespace emu
