#include "platform/video.h"

#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/ports.h"

namespace platform {

TextScreen& screenBuffer() { return *reinterpret_cast<TextScreen*>(boundMachine().textScreen()); }

void readDac(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    portOut(0x3C7, index);
    red = portIn(0x3C9);
    green = portIn(0x3C9);
    blue = portIn(0x3C9);
}

void writeDac(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    portOut(0x3C8, index);
    portOut(0x3C9, red);
    portOut(0x3C9, green);
    portOut(0x3C9, blue);
}

namespace {

// PUSHF/CLI ... POPF: interrupts off for a stretch, then back to what the caller had.
class InterruptsOff {
public:
    InterruptsOff() : wasOn_(boundMachine().interruptsEnabled()) { disableInterrupts(); }
    ~InterruptsOff() {
        if (wasOn_) enableInterrupts();
    }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool wasOn_;
};

}  // namespace

void readDacBlock(std::uint8_t palette[768]) {
    InterruptsOff off;
    portOut(0x3C7, 0);
    for (int i = 0; i < 768; ++i) palette[i] = portIn(0x3C9) & 0x3F;
}

void writeDacBlock(const std::uint8_t palette[768]) {
    InterruptsOff off;
    portOut(0x3C8, 0);
    for (int i = 0; i < 768; ++i) portOut(0x3C9, palette[i]);
}

namespace {

// Plane 2 only, sequential addressing; read plane 2, no odd/even, memory at A000h.
void openCharacterGenerator() {
    portOutWord(0x3C4, 0x0402);
    portOutWord(0x3C4, 0x0704);
    portOutWord(0x3CE, 0x0204);
    portOutWord(0x3CE, 0x0005);
    portOutWord(0x3CE, 0x0006);
}

// Back to the colour text mode settings, text buffer at B800h.
void closeCharacterGenerator() {
    portOutWord(0x3C4, 0x0302);
    portOutWord(0x3C4, 0x0304);
    portOutWord(0x3CE, 0x0004);
    portOutWord(0x3CE, 0x1005);
    portOutWord(0x3CE, 0x0E06);
}

}  // namespace

void uploadGlyph(std::uint8_t code, const std::uint8_t rows[16]) {
    InterruptsOff off;
    openCharacterGenerator();
    for (int i = 0; i < 16; ++i) pokeFar(0xA000, static_cast<std::uint16_t>(code * 32 + i), rows[i]);
    closeCharacterGenerator();
}

void readGlyph(std::uint8_t code, std::uint8_t rows[16]) {
    InterruptsOff off;
    openCharacterGenerator();
    for (int i = 0; i < 16; ++i) rows[i] = boundMachine().readByte(0xA000, static_cast<std::uint16_t>(code * 32 + i));
    closeCharacterGenerator();
}

void setCursorShape(std::uint16_t shape) {
    emu::Machine::Regs r;
    r.ax = 0x0100;
    r.cx = shape;
    boundMachine().int10(r);
}

void loadFont8x16() {
    emu::Machine::Regs r;
    r.ax = 0x1114;
    r.bx = 0;
    boundMachine().int10(r);
}

void waitRetrace() {
    emu::Machine& m = boundMachine();
    // Each status read is a port access; a read that would see the same retrace bit as the
    // last lets machine time jump to that bit's next change, as the polling loop would spin
    // until then (the display-blank bit beside it changes twice a line, but the loop looks
    // at bit 3 alone).
    while (portIn(0x3DA) & 0x08) m.idle(emu::IdleKind::StatusPoll, emu::Vga::nextRetraceChange(m.now()));
    while (!(portIn(0x3DA) & 0x08)) m.idle(emu::IdleKind::StatusPoll, emu::Vga::nextRetraceChange(m.now()));
}

}  // namespace platform
