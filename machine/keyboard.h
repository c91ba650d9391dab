// The keyboard: the controller's data port 60h fed with set-1 scan codes, and the BIOS
// keyboard handler that turns them into words in the 16-entry ring at 40:1Eh.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"

namespace emu {

// A key on the PC keyboard, by its set-1 make code; `extended` keys send E0h first.
struct KeyCode {
    std::uint8_t make;
    bool extended = false;
};

// A key press as a host sees it: the key and the modifiers held with it.
struct KeyStroke {
    KeyCode key;
    bool shift = false, ctrl = false, alt = false;
};

// Key names: Esc, Enter, Space, Tab, Backspace, F1..F10, Up, Down, Left, Right, PgUp, PgDn,
// Home, End, Ins, Del, single letters/digits/punctuation ("a", "A" is shifted, "!"),
// and modifier prefixes "Alt-", "Ctrl-", "Shift-" (Alt-X, Ctrl-C), plus "Ctrl-Break".
std::optional<KeyStroke> keyStrokeByName(std::string_view name);
// The key and modifiers that type one ASCII character, if any.
std::optional<KeyStroke> keyStrokeForChar(char c);

class Keyboard {
public:
    // Bytes a key sends: modifiers down, the key down and up, modifiers up.
    static std::vector<std::uint8_t> scanCodes(const KeyStroke& k);

    // Host side: queue scan code bytes into the controller.
    void press(Nanos now, const KeyStroke& k);
    void pushScanCode(Nanos now, std::uint8_t code);

    // Port 60h: the data register. Reading leaves it as it is and clears the "full" flag;
    // the controller loads the next pending byte a little later.
    std::uint8_t readData(Nanos now);
    // Port 64h: status; bit 0 set while the data register holds an unread byte.
    std::uint8_t readStatus(Nanos now);
    // True while IRQ 1 waits for the handler. The controller raises it when it loads a byte,
    // and the interrupt controller keeps the request while interrupts are off, even when the
    // program reads the byte from port 60h meanwhile: the handler then reads that same byte.
    bool interruptPending(Nanos now);
    // Port 64h bit 0: the data register holds a byte nobody has read yet.
    bool outputFull(Nanos now);
    // When the controller will next have a byte ready, kForever when nothing is queued.
    Nanos nextByteTime(Nanos now) const;
    bool hasQueuedInput() const { return !pending_.empty() || full_; }
    // Whether one more key fits in what a PC holds: the BIOS ring's 15 keys, counting the
    // keys still on their way through the controller (two bytes each, or more with shift).
    // A host that is handed more at once (a paste) drops the rest, as a full BIOS buffer does.
    bool roomForAKey() const {
        int onTheirWay = static_cast<int>((pending_.size() + (full_ ? 1 : 0) + 1) / 2);
        return biosBufferedCount() + onTheirWay < 15;
    }

    // The BIOS side, run as the IRQ 1 handler: reads port 60h and fills the buffer.
    void biosHandleInterrupt(Nanos now);
    bool biosPeek(std::uint16_t* word) const;
    std::optional<std::uint16_t> biosRead();
    int biosBufferedCount() const;
    // Words dropped because the ring was full (the BIOS beeps for them).
    int droppedKeys() const { return dropped_; }

private:
    void load(Nanos now);
    void biosTranslate(std::uint8_t code);

    std::deque<std::uint8_t> pending_;
    std::uint8_t data_ = 0x9C;  // the release of the Enter key that started the program
    bool full_ = false;
    bool irqRequested_ = false;  // IRQ 1 raised and not yet serviced
    Nanos readyAt_ = 0;  // earliest time the next pending byte may load
    // BIOS state
    bool e0_ = false;
    bool lshift_ = false, rshift_ = false, ctrl_ = false, alt_ = false;
    std::array<std::uint16_t, 16> ring_{};
    int head_ = 0, tail_ = 0;
    int dropped_ = 0;
};

}  // namespace emu
