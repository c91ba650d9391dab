#include "machine/vga.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace emu {
namespace {

// Frame layout of the 70 Hz text mode in scan lines of 900 dots at 28.322 MHz: 400 drawn
// lines, each drawn for 720 dots and blank for 180, then blank lines to the frame's end,
// with the vertical retrace on lines 412..414.
constexpr int kLinesPerFrame = 449;
constexpr Nanos lineStart(int line) { return static_cast<Nanos>(line * 900.0 * 1000.0 / 28.322); }
constexpr Nanos kDrawnNanos = lineStart(1) * 720 / 900;  // the drawn part of a scan line
constexpr int kRetraceFirst = 412, kRetraceEnd = 415;  // lines 412..414
constexpr int kBlankFirst = 400;                       // not drawing from line 400 to the frame's end

// Where each scan line starts within the frame, and the scan line a moment of the frame
// falls in. A line is 900 dots of 1 / 28.322 MHz, 900'000'000 / 28'322 ns: its start, rounded
// down, is at most t exactly when line * 900'000'000 < (t + 1) * 28'322.
constexpr std::uint64_t kLineNumerator = 900'000'000, kLineDenominator = 28'322;
constexpr std::array<Nanos, kLinesPerFrame + 1> kLineStarts = [] {
    std::array<Nanos, kLinesPerFrame + 1> starts{};
    for (int line = 0; line <= kLinesPerFrame; ++line) starts[line] = lineStart(line);
    return starts;
}();
static_assert([] {
    for (int line = 0; line <= kLinesPerFrame; ++line)
        if (kLineStarts[line] != line * kLineNumerator / kLineDenominator) return false;
    return true;
}());
int lineOf(Nanos inFrame) {
    const auto line = static_cast<int>(((inFrame + 1) * kLineDenominator - 1) / kLineNumerator);
    return std::min(line, kLinesPerFrame - 1);
}

// Bits 0 (display blank) and 3 (vertical retrace) of input status 1 at a moment of the frame.
std::uint8_t statusBits(Nanos inFrame) {
    const int line = lineOf(inFrame);
    const bool retrace = line >= kRetraceFirst && line < kRetraceEnd;
    const bool blank = line >= kBlankFirst || inFrame - kLineStarts[line] >= kDrawnNanos;
    return static_cast<std::uint8_t>((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
}

constexpr std::uint8_t kDefaultAttributePalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

std::uint8_t expand6(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Register bits (see the register map in vga.h).
constexpr std::uint8_t kEightDotCharacters = 0x01;       // clocking mode
constexpr std::uint8_t kOddEvenOff = 0x04, kChain4 = 0x08;  // memory mode
constexpr std::uint8_t kOddEvenReads = 0x10;             // graphics mode
constexpr std::uint8_t kCursorOff = 0x20;                // cursor start
constexpr std::uint8_t kLineLimit = 0x1F;                // cursor start and end, maximum scan line
constexpr std::uint8_t kLineGraphics = 0x04, kBlink = 0x08, kPaletteBits54Select = 0x80;  // attribute mode control

// Data rotate's functions: how the data meets the latches.
enum Function { kMove = 0, kAnd = 1, kOr = 2, kXor = 3 };

}  // namespace

Vga::Vga() {
    for (auto& p : planes_) p.assign(0x10000, 0);
    // Mode 3 as the BIOS leaves it: sequencer and graphics controller by index 0 up (map
    // mask planes 0 and 1, odd/even; odd/even reads, window at B8000h, bit mask FFh).
    seq_ = {0x03, 0x00, 0x03, 0x00, 0x02, 0, 0, 0};
    gc_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x0F, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    reg(Crtc::MaximumScanLine) = 0x4F;  // 16 scan lines a row
    reg(Crtc::CursorStart) = 0x0D;
    reg(Crtc::CursorEnd) = 0x0E;
    for (int i = 0; i < 16; ++i) *attrAt(static_cast<int>(Attr::Palette0) + i) = kDefaultAttributePalette[i];
    reg(Attr::ModeControl) = kLineGraphics | kBlink;
    reg(Attr::OverscanColour) = 0x00;
    reg(Attr::ColourPlaneEnable) = 0x0F;
    reg(Attr::HorizontalPanning) = 0x08;
    reg(Attr::ColourSelect) = 0x00;
    // DAC entries 0..63: the EGA colours, index bits rgbRGB; the rest black.
    for (int i = 0; i < 64; ++i) {
        auto comp = [&](int primary, int secondary) {
            return static_cast<std::uint8_t>(((i >> primary) & 1) * 0x2A + ((i >> secondary) & 1) * 0x15);
        };
        dac_[i * 3 + 0] = comp(2, 5);
        dac_[i * 3 + 1] = comp(1, 4);
        dac_[i * 3 + 2] = comp(0, 3);
    }
    loadRomFont(0);
}

// --- timing ---------------------------------------------------------------------------------

bool Vga::inVerticalRetrace(Nanos now) { return statusBits(now % kFrameNanos) & 0x08; }
bool Vga::inDisplayBlank(Nanos now) { return statusBits(now % kFrameNanos) & 0x01; }

Nanos Vga::nextRetraceStart(Nanos now) {
    Nanos frame = now / kFrameNanos;
    Nanos start = frame * kFrameNanos + lineStart(kRetraceFirst);
    if (start <= now) start += kFrameNanos;
    return start;
}

Nanos Vga::nextStatusChange(Nanos now) {
    // Within a drawn line the blank bit sets where the drawing stops and clears where the
    // next drawn line starts; below the last drawn line it stays set, and the retrace bit
    // comes and goes on its lines; the frame's end clears both.
    const Nanos frameBase = now - now % kFrameNanos;
    const Nanos inFrame = now - frameBase;
    const int line = lineOf(inFrame);
    Nanos next;
    if (line < kBlankFirst && inFrame < kLineStarts[line] + kDrawnNanos) next = kLineStarts[line] + kDrawnNanos;
    else if (line + 1 < kBlankFirst) next = kLineStarts[line + 1];
    else if (line < kRetraceFirst) next = kLineStarts[kRetraceFirst];
    else if (line < kRetraceEnd) next = kLineStarts[kRetraceEnd];
    else next = kFrameNanos;
    return frameBase + next;
}

Nanos Vga::nextRetraceChange(Nanos now) {
    const Nanos frameBase = now - now % kFrameNanos;
    const Nanos inFrame = now - frameBase;
    if (inFrame < kLineStarts[kRetraceFirst]) return frameBase + kLineStarts[kRetraceFirst];
    if (inFrame < kLineStarts[kRetraceEnd]) return frameBase + kLineStarts[kRetraceEnd];
    return frameBase + kFrameNanos + kLineStarts[kRetraceFirst];
}

bool Vga::blinkOn(Nanos now) { return (now / kFrameNanos) % 32 < 16; }
bool Vga::cursorOn(Nanos now) { return (now / kFrameNanos) % 16 < 8; }

// --- ports -----------------------------------------------------------------------------------

std::uint8_t Vga::in(Nanos now, std::uint16_t port) {
    switch (port) {
        case kSeqIndex: return seqIndex_;
        case kSeqData: return seqAt(seqIndex_);
        case kGcIndex: return gcIndex_;
        case kGcData: return gcAt(gcIndex_);
        case kCrtcIndex: return crtcIndex_;
        case kCrtcData: return crtcAt(crtcIndex_);
        case kAttrIndexData: return attrIndex_;
        case kAttrRead: {
            const std::uint8_t* r = attrAt(attrIndex_);
            return r ? *r : 0;
        }
        case kPelMask: return pelMask_;
        case kDacReadIndex: return dacReadMode_ ? 3 : 0;
        case kDacWriteIndex: return dacWriteIndex_;
        case kDacData: {
            std::uint8_t v = dac_[dacReadIndex_ * 3 + dacReadPhase_] & 0x3F;
            if (++dacReadPhase_ == 3) {
                dacReadPhase_ = 0;
                ++dacReadIndex_;  // wraps at 255
            }
            return v;
        }
        case kMiscRead: return misc_;
        case kInputStatus1:
            attrFlipFlopData_ = false;
            return statusBits(now % kFrameNanos);
        default: return 0xFF;
    }
}

void Vga::out(Nanos, std::uint16_t port, std::uint8_t value) {
    // Index writes alone change nothing on the screen.
    const bool indexWrite =
        port == kSeqIndex || port == kGcIndex || port == kCrtcIndex || port == kDacReadIndex || port == kDacWriteIndex;
    if (!indexWrite) ++changes_;
    switch (port) {
        case kSeqIndex: seqIndex_ = value; break;
        case kSeqData: seqAt(seqIndex_) = value; break;
        case kGcIndex: gcIndex_ = value; break;
        case kGcData: gcAt(gcIndex_) = value; break;
        case kCrtcIndex: crtcIndex_ = value; break;
        case kCrtcData: crtcAt(crtcIndex_) = value; break;
        case kAttrIndexData:
            if (!attrFlipFlopData_) {
                attrIndex_ = value & 0x1F;
            } else if (std::uint8_t* r = attrAt(attrIndex_)) {
                *r = value;
            }
            attrFlipFlopData_ = !attrFlipFlopData_;
            break;
        case kMiscWrite: misc_ = value; break;
        case kPelMask: pelMask_ = value; break;
        case kDacReadIndex:
            dacReadIndex_ = value;
            dacReadPhase_ = 0;
            dacReadMode_ = true;
            break;
        case kDacWriteIndex:
            dacWriteIndex_ = value;
            dacWritePhase_ = 0;
            dacReadMode_ = false;
            break;
        case kDacData:
            dacWriteLatch_[dacWritePhase_] = value & 0x3F;
            if (++dacWritePhase_ == 3) {
                // The entry changes when its blue component arrives.
                for (int c = 0; c < 3; ++c) dac_[dacWriteIndex_ * 3 + c] = dacWriteLatch_[c];
                dacWritePhase_ = 0;
                ++dacWriteIndex_;
            }
            break;
        default: break;
    }
}

// --- memory -----------------------------------------------------------------------------------

std::uint8_t Vga::planeRead(int plane, std::uint32_t offset) const {
    offset &= 0xFFFF;
    // Even offsets of planes 0 and 1 form the interleaved text buffer.
    if (plane < 2 && (offset & 1) == 0 && offset < textRam_.size()) return textRam_[offset + plane];
    return planes_[plane][offset];
}

void Vga::planeWrite(int plane, std::uint32_t offset, std::uint8_t value) {
    offset &= 0xFFFF;
    if (plane < 2 && (offset & 1) == 0 && offset < textRam_.size()) {
        textRam_[offset + plane] = value;
        return;
    }
    planes_[plane][offset] = value;
}

bool Vga::windowOffset(std::uint32_t address, std::uint32_t& offset) const {
    // Where the CPU window lies: the memory map, bits 2-3 of the miscellaneous register.
    std::uint32_t base, size;
    switch ((reg(Gc::Miscellaneous) >> 2) & 3) {
        case 0: base = 0x00000; size = 0x20000; break;
        case 1: base = 0x00000; size = 0x10000; break;
        case 2: base = 0x10000; size = 0x08000; break;
        default: base = 0x18000; size = 0x08000; break;
    }
    if (address < base || address >= base + size) return false;
    offset = address - base;
    return true;
}

void Vga::writeMemory(std::uint32_t address, std::uint8_t value) {
    std::uint32_t offset;
    if (!windowOffset(address, offset)) return;
    ++changes_;

    std::uint8_t mapMask = reg(Seq::MapMask) & 0x0F;
    const bool chain4 = reg(Seq::MemoryMode) & kChain4;
    const bool oddEven = !(reg(Seq::MemoryMode) & kOddEvenOff);
    std::uint32_t planeOffset = offset;
    if (chain4) {
        mapMask &= static_cast<std::uint8_t>(1u << (offset & 3));
        planeOffset = offset >> 2;
    } else if (oddEven) {
        // Odd/even: even addresses reach planes 0 and 2, odd ones planes 1 and 3.
        mapMask &= (offset & 1) ? 0x0A : 0x05;
        planeOffset = offset & ~1u;
    }

    const int writeMode = reg(Gc::GraphicsMode) & 3;
    const std::uint8_t setReset = reg(Gc::SetReset) & 0x0F, enableSetReset = reg(Gc::EnableSetReset) & 0x0F;
    const int rotate = reg(Gc::DataRotate) & 7, function = (reg(Gc::DataRotate) >> 3) & 3;
    const std::uint8_t bitMask = reg(Gc::BitMask);
    std::uint8_t rotated = static_cast<std::uint8_t>((value >> rotate) | (value << (8 - rotate)));

    for (int p = 0; p < 4; ++p) {
        if (!(mapMask & (1 << p))) continue;
        std::uint8_t data;
        std::uint8_t mask = bitMask;
        switch (writeMode) {
            case 0: data = (enableSetReset & (1 << p)) ? ((setReset & (1 << p)) ? 0xFF : 0x00) : rotated; break;
            case 1: planeWrite(p, planeOffset, latch_[p]); continue;
            case 2: data = (value & (1 << p)) ? 0xFF : 0x00; break;
            default:
                data = (setReset & (1 << p)) ? 0xFF : 0x00;
                mask = bitMask & rotated;
                break;
        }
        if (writeMode != 1) {
            switch (function) {
                case kAnd: data &= latch_[p]; break;
                case kOr: data |= latch_[p]; break;
                case kXor: data ^= latch_[p]; break;
                case kMove: break;
            }
            data = static_cast<std::uint8_t>((data & mask) | (latch_[p] & ~mask));
        }
        planeWrite(p, planeOffset, data);
    }
}

std::uint8_t Vga::readMemory(std::uint32_t address) {
    std::uint32_t offset;
    if (!windowOffset(address, offset)) return 0xFF;
    const bool chain4 = reg(Seq::MemoryMode) & kChain4;
    const bool oddEven = reg(Gc::GraphicsMode) & kOddEvenReads;
    std::uint32_t planeOffset = offset;
    int plane = reg(Gc::ReadMapSelect) & 3;
    if (chain4) {
        plane = offset & 3;
        planeOffset = offset >> 2;
    } else if (oddEven) {
        plane = (plane & 2) | (offset & 1);
        planeOffset = offset & ~1u;
    }
    for (int p = 0; p < 4; ++p) latch_[p] = planeRead(p, planeOffset);
    return latch_[plane];
}

// --- BIOS ------------------------------------------------------------------------------------

void Vga::setCursorShapeBios(std::uint16_t cx) {
    ++changes_;
    biosCursorShape_ = cx;
    std::uint8_t start = (cx >> 8) & 0x1F, end = cx & 0x1F;
    bool hidden = ((cx >> 8) & kCursorOff) != 0;  // the start line's bit 5 is the CRTC's cursor-off bit
    // Cursor emulation: shapes meant for the 8-line CGA cell are scaled to the 16-line cell.
    if (!hidden && start < 8 && end < 8 && start <= end) {
        if (start == 0 && end == 7) {
            end = 15;
        } else {
            start = static_cast<std::uint8_t>(start + 7);
            end = static_cast<std::uint8_t>(end + 7);
        }
    }
    reg(Crtc::CursorStart) = static_cast<std::uint8_t>((reg(Crtc::CursorStart) & 0xC0) | (hidden ? kCursorOff : 0) | start);
    reg(Crtc::CursorEnd) = static_cast<std::uint8_t>((reg(Crtc::CursorEnd) & 0xE0) | end);
}

void Vga::setCursorPosition(int column, int row) {
    int pos = std::clamp(row, 0, 24) * 80 + std::clamp(column, 0, 79);
    if (pos != cursorLocation()) ++changes_;
    reg(Crtc::CursorLocationHigh) = static_cast<std::uint8_t>(pos >> 8);
    reg(Crtc::CursorLocationLow) = static_cast<std::uint8_t>(pos & 0xFF);
}

int Vga::cursorLocation() const { return reg(Crtc::CursorLocationHigh) << 8 | reg(Crtc::CursorLocationLow); }
int Vga::cursorColumn() const { return cursorLocation() % 80; }
int Vga::cursorRow() const { return std::min(24, cursorLocation() / 80); }

std::uint32_t Vga::fontOffset(int block) const {
    static constexpr std::uint32_t kBlocks[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};
    return kBlocks[block & 7];
}

bool isRomGlyph(std::uint8_t code, const std::array<std::uint8_t, 16>& glyph) {
    const auto& rom = romFont8x16();
    return std::equal(glyph.begin(), glyph.end(), rom.begin() + code * 16);
}

void Vga::loadRomFont(int block) {
    ++changes_;
    const auto& rom = romFont8x16();
    std::uint32_t base = fontOffset(block);
    for (int code = 0; code < 256; ++code)
        for (int row = 0; row < 32; ++row)
            planes_[2][base + code * 32 + row] = row < 16 ? rom[code * 16 + row] : 0;
    reg(Crtc::MaximumScanLine) = static_cast<std::uint8_t>((reg(Crtc::MaximumScanLine) & 0xE0) | 15);
    reg(Crtc::CursorStart) = static_cast<std::uint8_t>((reg(Crtc::CursorStart) & 0xE0) | 0x0D);
    reg(Crtc::CursorEnd) = static_cast<std::uint8_t>((reg(Crtc::CursorEnd) & 0xE0) | 0x0E);
}

// --- what the screen shows -------------------------------------------------------------------------

bool Vga::blinkEnabled() const { return reg(Attr::ModeControl) & kBlink; }
bool Vga::lineGraphics() const { return reg(Attr::ModeControl) & kLineGraphics; }
bool Vga::nineDotMode() const { return !(reg(Seq::ClockingMode) & kEightDotCharacters); }
int Vga::cellHeight() const { return (reg(Crtc::MaximumScanLine) & kLineLimit) + 1; }
int Vga::cursorStart() const { return reg(Crtc::CursorStart) & kLineLimit; }
int Vga::cursorEnd() const { return reg(Crtc::CursorEnd) & kLineLimit; }
bool Vga::cursorDisabled() const { return (reg(Crtc::CursorStart) & kCursorOff) || cursorStart() > cursorEnd(); }

Rgb Vga::dacEntry(int index) const {
    index &= 0xFF;
    return {dac_[index * 3], dac_[index * 3 + 1], dac_[index * 3 + 2]};
}

std::array<std::uint8_t, 768> Vga::dacTable() const { return dac_; }

int Vga::dacIndexForColour(int colour) const {
    const std::uint8_t p = *attrAt(static_cast<int>(Attr::Palette0) + (colour & 15));
    const std::uint8_t select = reg(Attr::ColourSelect);
    int index;
    if (reg(Attr::ModeControl) & kPaletteBits54Select) index = ((select & 0x0F) << 4) | (p & 0x0F);
    else index = ((select & 0x0C) << 4) | (p & 0x3F);
    return index & pelMask_;
}

Rgb Vga::colour(int attributeColour) const {
    Rgb e = dacEntry(dacIndexForColour(attributeColour));
    return {expand6(e.r), expand6(e.g), expand6(e.b)};
}

std::array<std::uint8_t, 16> Vga::glyph(std::uint8_t code) const {
    // Character map select (sequencer 03h) picks the font block; attribute bit 3 can select
    // a second block, which is the same one in the mode as set up.
    const std::uint8_t select = reg(Seq::CharacterMapSelect);
    const int block = (select & 0x03) | ((select & 0x10) >> 2);
    std::uint32_t base = fontOffset(block) + code * 32u;
    std::array<std::uint8_t, 16> rows{};
    for (int r = 0; r < 16; ++r) rows[r] = planes_[2][base + r];
    return rows;
}

void Vga::renderRows(Nanos now, int firstRow, int endRow, std::span<std::uint32_t> pixels, std::size_t pitch) const {
    if (firstRow < 0 || endRow > kTextRows || firstRow > endRow)
        throw std::invalid_argument("text rows " + std::to_string(firstRow) + " to " + std::to_string(endRow) +
                                    " are not on the screen");
    if (firstRow == endRow) return;
    const std::size_t lines = static_cast<std::size_t>(endRow - firstRow) * kCellPixelHeight;
    if (pitch < static_cast<std::size_t>(kPixelWidth) || pixels.size() / pitch < lines - 1 ||
        pixels.size() - (lines - 1) * pitch < static_cast<std::size_t>(kPixelWidth))
        throw std::invalid_argument("the pixel buffer cannot hold the rows drawn");

    std::uint32_t palette[16];
    for (int c = 0; c < 16; ++c) {
        const Rgb k = colour(c);
        palette[c] = std::uint32_t{k.r} << 16 | std::uint32_t{k.g} << 8 | k.b;
    }
    const bool blink = blinkEnabled(), blinkPhase = blinkOn(now);
    const int height = cellHeight();
    const int cursorPos = !cursorDisabled() && cursorOn(now) ? cursorLocation() : -1;
    const int cursorFirst = cursorStart(), cursorLast = cursorEnd();
    // The ninth dot repeats the eighth for the line-drawing characters C0h-DFh in 9-dot mode
    // with line graphics on; otherwise it is background.
    const bool ninthRepeats = nineDotMode() && lineGraphics();
    for (int row = firstRow; row < endRow; ++row) {
        std::uint32_t* rowPixels = pixels.data() + static_cast<std::size_t>(row - firstRow) * kCellPixelHeight * pitch;
        for (int col = 0; col < kTextColumns; ++col) {
            const int cell = row * kTextColumns + col;
            const std::uint8_t ch = textRam_[cell * 2], at = textRam_[cell * 2 + 1];
            int fg = at & 0x0F, bg = (at >> 4) & 0x0F;
            if (blink) {
                bg &= 7;
                if ((at & 0x80) && !blinkPhase) fg = bg;
            }
            const std::uint32_t on = palette[fg], off = palette[bg];
            const auto rows = glyph(ch);
            const bool lineCharacter = ninthRepeats && ch >= 0xC0 && ch <= 0xDF;
            std::uint32_t* p = rowPixels + col * kCellPixelWidth;
            for (int y = 0; y < kCellPixelHeight; ++y, p += pitch) {
                if (cell == cursorPos && y >= cursorFirst && y <= cursorLast) {
                    std::fill(p, p + kCellPixelWidth, on);
                    continue;
                }
                const std::uint8_t bits = y < height ? rows[y] : 0;
                for (int x = 0; x < 8; ++x) p[x] = (bits & (0x80 >> x)) ? on : off;
                p[8] = lineCharacter && (bits & 1) ? on : off;
            }
        }
    }
}

std::vector<std::uint8_t> Vga::render(Nanos now) const {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kPixelWidth) * kPixelHeight * 3);
    // A row at a time through the 32-bit renderer, each pixel then split into its bytes.
    std::array<std::uint32_t, static_cast<std::size_t>(kPixelWidth) * kCellPixelHeight> band;
    std::uint8_t* out = rgb.data();
    for (int row = 0; row < kTextRows; ++row) {
        renderRows(now, row, row + 1, band, kPixelWidth);
        for (std::uint32_t p : band) {
            *out++ = static_cast<std::uint8_t>(p >> 16);
            *out++ = static_cast<std::uint8_t>(p >> 8);
            *out++ = static_cast<std::uint8_t>(p);
        }
    }
    return rgb;
}

}  // namespace emu
