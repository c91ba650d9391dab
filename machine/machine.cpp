/*
 * Ties the devices to one machine clock and offers the port, memory and BIOS calls a program
 * makes. A port access first charges its time and then reaches a device, so even a polling loop
 * moves the clock on. Keyboard bytes become BIOS keys only in serviceInterrupts(), which the port,
 * idle and key calls run and which does nothing while the interrupt flag is off. Waiting goes
 * through the pacer if one is set; otherwise idle() moves the clock itself.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cstring>

namespace emu {

// dos_ is built from config_, not from the moved-from parameter. This relies on config_ being
// declared before dos_ in the class.
Machine::Machine(MachineConfig config)
    : config_(std::move(config)), dos_(config_.workingDirectory, config_.freeMemory, config_.heldFiles) {
    dos_.setReadOnlyMedia(config_.readOnlyMedia);
    drawDosPrompt();
}

// A fresh machine looks as if the program had just been started from the DOS prompt: the
// prompt with the program's name on the top row, the cursor at the start of the next.
void Machine::drawDosPrompt() {
    std::uint8_t* text = vga_.textMemory();
    for (int i = 0; i < kTextColumns * kTextRows; ++i) {
        text[i * 2] = ' ';
        text[i * 2 + 1] = 0x07;
    }
    std::string line = "C:\\>" + config_.programName;
    // Stops at 80 characters so that a long program name cannot run into the cursor's row; the
    // prompt takes four of them.
    for (std::size_t i = 0; i < line.size() && i < 80; ++i) text[i * 2] = static_cast<std::uint8_t>(line[i]);
    vga_.setCursorPosition(0, 1);
}

void Machine::advanceTo(Nanos t) {
    // A time already passed is ignored, so a stale deadline does no harm.
    if (t > now_) now_ = t;
}

void Machine::idle(IdleKind kind, Nanos deadline) {
    serviceInterrupts();
    if (pacer_) {
        pacer_->idle(*this, kind, deadline);
    } else if (deadline != kForever) {
        advanceTo(deadline);
    } else {
        // Nobody can bring input: let the controller deliver what it has queued.
        Nanos next = keyboard_.nextByteTime(now_);
        if (next != kForever) advanceTo(next);
    }
    // Time may have moved, so bytes that came due meanwhile are handled before the caller looks
    // for a key.
    serviceInterrupts();
}

void Machine::delay(Nanos duration) {
    ++activity_;
    if (duration == 0) return;
    idle(IdleKind::Delay, now_ + duration);
}

std::uint8_t Machine::in(std::uint16_t port) {
    now_ += kPortAccessCost;
    // With interrupts on, the handler takes a waiting byte before the program's own read of port
    // 60h. The program still gets that byte, because the data register keeps its value.
    serviceInterrupts();
    switch (port) {
        case 0x60: ++activity_; return keyboard_.readData(now_);
        case 0x64: return keyboard_.readStatus(now_);
        case 0x388: return fm_.readStatus(now_);
        case 0x389: return 0xFF;
        default:
            if (port >= Vga::kFirstPort && port <= Vga::kLastPort) return vga_.in(now_, port);
            return 0xFF;
    }
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    now_ += kPortAccessCost;
    ++activity_;
    switch (port) {
        case 0x388: fm_.writeAddress(now_, value); break;
        case 0x389: fm_.writeData(now_, value); break;
        default:
            if (port >= Vga::kFirstPort && port <= Vga::kLastPort) vga_.out(now_, port, value);
            break;
    }
    serviceInterrupts();
}

void Machine::outWord(std::uint16_t port, std::uint16_t value) {
    // Low byte first matters for address and data pairs: outWord(0x388, 0x2001) selects FM
    // register 01h, then writes 20h to it.
    out(port, static_cast<std::uint8_t>(value & 0xFF));
    out(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

void Machine::setInterruptsEnabled(bool on) {
    interruptsEnabled_ = on;
    ++activity_;
    // A byte that arrived while interrupts were off is handled here at once.
    serviceInterrupts();
}

void Machine::serviceInterrupts() {
    if (!interruptsEnabled_) return;
    // Handling a byte starts the controller's interval, so the bytes behind it need the clock to
    // advance first.
    while (keyboard_.interruptPending(now_)) {
        keyboard_.biosHandleInterrupt(now_);
        ++activity_;
    }
}

std::uint8_t Machine::readByte(std::uint16_t segment, std::uint16_t offset) {
    // B800:0000 becomes B8000h, which is offset 18000h in the card's window. The sum is 32 bits
    // wide and does not wrap at 1 MB; addresses outside both the card and lowMemory_ read FFh and
    // ignore writes.
    std::uint32_t linear = (std::uint32_t{segment} << 4) + offset;
    if (linear >= 0xA0000 && linear < 0xC0000) return vga_.readMemory(linear - 0xA0000);
    if (linear < lowMemory_.size()) return lowMemory_[linear];
    return 0xFF;
}

void Machine::writeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    std::uint32_t linear = (std::uint32_t{segment} << 4) + offset;
    if (linear >= 0xA0000 && linear < 0xC0000) {
        vga_.writeMemory(linear - 0xA0000, value);
        return;
    }
    if (linear < lowMemory_.size()) lowMemory_[linear] = value;
}

void Machine::int10(Regs& r) {
    ++activity_;
    std::uint8_t ah = r.ax >> 8, al = r.ax & 0xFF;
    switch (ah) {
        case 0x01: vga_.setCursorShapeBios(r.cx); break;
        // DL holds the column and DH the row; function 03h packs them the same way.
        case 0x02: vga_.setCursorPosition(r.dx & 0xFF, r.dx >> 8); break;
        case 0x03:
            r.dx = static_cast<std::uint16_t>(vga_.cursorRow() << 8 | vga_.cursorColumn());
            r.cx = vga_.biosCursorShape();
            break;
        case 0x0E: teletype(al); break;
        case 0x0F: r.ax = 0x5003; r.bx &= 0x00FF; break;  // 80 columns, mode 3, page 0
        case 0x11:
            if (al == 0x14) vga_.loadRomFont(r.bx & 0xFF);
            break;
        default: break;
    }
}

bool Machine::biosKeyAvailable(std::uint16_t* word) {
    serviceInterrupts();
    return keyboard_.biosPeek(word);
}

std::uint16_t Machine::biosReadKey() {
    for (;;) {
        serviceInterrupts();
        if (auto w = keyboard_.biosRead()) {
            ++activity_;
            return *w;
        }
        // Waking up does not mean a key is there: a modifier or a release is handled without
        // adding a word, so the loop checks again.
        idle(IdleKind::KeyWait, kForever);
    }
}

void Machine::int16(Regs& r) {
    std::uint8_t ah = r.ax >> 8;
    if (ah == 0x00 || ah == 0x10) {
        r.ax = biosReadKey();
    } else if (ah == 0x01 || ah == 0x11) {
        std::uint16_t w = 0;
        r.ax = biosKeyAvailable(&w) ? w : 0;
    }
}

void Machine::teletype(std::uint8_t ch) {
    ++activity_;
    int col = vga_.cursorColumn(), row = vga_.cursorRow();
    std::uint8_t* text = vga_.textMemory();
    auto scroll = [&] {
        // Source and destination overlap, hence memmove. Rows 1 to 24, at 160 bytes each, move up
        // with their attributes, and the last row is cleared.
        std::memmove(text, text + 160, 160 * 24);
        for (int c = 0; c < 80; ++c) {
            text[24 * 160 + c * 2] = ' ';
            text[24 * 160 + c * 2 + 1] = 0x07;
        }
    };
    switch (ch) {
        case 7: beep(); return;
        // Backspace only moves the cursor: it erases nothing and stops at column 0.
        case 8: if (col > 0) --col; break;
        case 10:
            if (++row > 24) { row = 24; scroll(); }
            break;
        case 13: col = 0; break;
        default:
            text[row * 160 + col * 2] = ch;  // teletype keeps the cell's attribute
            // The wrap comes right after column 79 is written. In the bottom row the screen then
            // scrolls, and the character just written ends up in row 23.
            if (++col > 79) {
                col = 0;
                if (++row > 24) { row = 24; scroll(); }
            }
            break;
    }
    vga_.setCursorPosition(col, row);
}

void Machine::beep() { ++beeps_; }

}  // namespace emu
