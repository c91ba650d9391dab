/*
 * Turns key names and characters into scan code bytes, passes them through a model of the keyboard
 * controller and translates them into BIOS key words. Bytes queue in pending_, move one at a time
 * into data_ by load(), and reach biosTranslate() when the interrupt handler reads them; the
 * resulting words wait in ring_ until biosRead(). No timer runs here: the calls that take a time
 * bring the controller up to it first, nextByteTime() excepted. Modifier state lives only in the
 * BIOS half, so the order of the bytes decides what a key means.
 */
#include "machine/keyboard.h"

#include <cctype>
#include <map>

#include "text/strings.h"

namespace emu {
namespace {

constexpr std::uint8_t kLeftShift = 0x2A, kRightShift = 0x36, kCtrl = 0x1D, kAlt = 0x38;
// The controller needs about a millisecond to clock in the next byte from the keyboard.
constexpr Nanos kByteInterval = kMillisecond;

// Unshifted and shifted characters of the main keys, by make code.
struct KeyChars {
    char normal, shifted;
};
// Built on the first call and shared afterwards. Being ordered by make code, it is searched
// directly by the translator but scanned for a character by keyStrokeForChar().
const std::map<std::uint8_t, KeyChars>& mainKeys() {
    static const std::map<std::uint8_t, KeyChars> keys = {
        {0x02, {'1', '!'}}, {0x03, {'2', '@'}}, {0x04, {'3', '#'}}, {0x05, {'4', '$'}}, {0x06, {'5', '%'}},
        {0x07, {'6', '^'}}, {0x08, {'7', '&'}}, {0x09, {'8', '*'}}, {0x0A, {'9', '('}}, {0x0B, {'0', ')'}},
        {0x0C, {'-', '_'}}, {0x0D, {'=', '+'}}, {0x10, {'q', 'Q'}}, {0x11, {'w', 'W'}}, {0x12, {'e', 'E'}},
        {0x13, {'r', 'R'}}, {0x14, {'t', 'T'}}, {0x15, {'y', 'Y'}}, {0x16, {'u', 'U'}}, {0x17, {'i', 'I'}},
        {0x18, {'o', 'O'}}, {0x19, {'p', 'P'}}, {0x1A, {'[', '{'}}, {0x1B, {']', '}'}}, {0x1E, {'a', 'A'}},
        {0x1F, {'s', 'S'}}, {0x20, {'d', 'D'}}, {0x21, {'f', 'F'}}, {0x22, {'g', 'G'}}, {0x23, {'h', 'H'}},
        {0x24, {'j', 'J'}}, {0x25, {'k', 'K'}}, {0x26, {'l', 'L'}}, {0x27, {';', ':'}}, {0x28, {'\'', '"'}},
        {0x29, {'`', '~'}}, {0x2B, {'\\', '|'}}, {0x2C, {'z', 'Z'}}, {0x2D, {'x', 'X'}}, {0x2E, {'c', 'C'}},
        {0x2F, {'v', 'V'}}, {0x30, {'b', 'B'}}, {0x31, {'n', 'N'}}, {0x32, {'m', 'M'}}, {0x33, {',', '<'}},
        {0x34, {'.', '>'}}, {0x35, {'/', '?'}}, {0x39, {' ', ' '}},
    };
    return keys;
}

struct NamedKey {
    const char* name;
    KeyCode code;
};
const NamedKey kNamedKeys[] = {
    {"Esc", {0x01}},         {"Escape", {0x01}},      {"Enter", {0x1C}},      {"Return", {0x1C}},
    {"Space", {0x39}},       {"Tab", {0x0F}},         {"Backspace", {0x0E}},  {"F1", {0x3B}},
    {"F2", {0x3C}},          {"F3", {0x3D}},          {"F4", {0x3E}},         {"F5", {0x3F}},
    {"F6", {0x40}},          {"F7", {0x41}},          {"F8", {0x42}},         {"F9", {0x43}},
    {"F10", {0x44}},         {"Up", {0x48, true}},    {"Down", {0x50, true}}, {"Left", {0x4B, true}},
    {"Right", {0x4D, true}}, {"PgUp", {0x49, true}},  {"PgDn", {0x51, true}}, {"Home", {0x47, true}},
    {"End", {0x4F, true}},   {"Ins", {0x52, true}},   {"Del", {0x53, true}},  {"Break", {0x46, true}},
};

// BIOS words for keys with modifiers (scan code high, character low).
std::uint16_t altWord(std::uint8_t make) {
    // The top-row codes move to a range of their own: Alt-1 is 02h + 76h = 78h, giving 7800h, and
    // Alt-= ends the range at 8300h.
    if (make >= 0x02 && make <= 0x0D) return static_cast<std::uint16_t>((make + 0x76) << 8);  // Alt-1..Alt-=
    // F1 gives 3Bh + 2Dh = 68h, so 6800h; F10 gives 7100h.
    if (make >= 0x3B && make <= 0x44) return static_cast<std::uint16_t>((make + 0x2D) << 8);  // Alt-F1..F10
    // Other keys keep their make code with a zero character, so Alt-X (2Dh) is 2D00h.
    return static_cast<std::uint16_t>(make << 8);
}

}  // namespace

std::optional<KeyStroke> keyStrokeForChar(char c) {
    for (const auto& [make, chars] : mainKeys()) {
        // The unshifted character is tested first, so space, which is the same in both columns,
        // comes back without shift.
        if (chars.normal == c) return KeyStroke{{make}, false, false, false};
        if (chars.shifted == c) return KeyStroke{{make}, true, false, false};
    }
    return std::nullopt;
}

std::optional<KeyStroke> keyStrokeByName(std::string_view name) {
    KeyStroke k{};
    for (;;) {
        // The length test is strict so that something must remain after the prefix. "Alt--" thus
        // means Alt with the minus key, while a bare "Alt-" keeps its text and ends up as an
        // unknown name. The loop takes prefixes in whatever order they come.
        if (name.size() > 4 && text::equalsIgnoringCase(name.substr(0, 4), "Alt-")) {
            k.alt = true;
            name.remove_prefix(4);
        } else if (name.size() > 5 && text::equalsIgnoringCase(name.substr(0, 5), "Ctrl-")) {
            k.ctrl = true;
            name.remove_prefix(5);
        } else if (name.size() > 6 && text::equalsIgnoringCase(name.substr(0, 6), "Shift-")) {
            k.shift = true;
            name.remove_prefix(6);
        } else {
            break;
        }
    }
    for (const auto& n : kNamedKeys) {
        if (text::equalsIgnoringCase(name, n.name)) {
            k.key = n.code;
            return k;
        }
    }
    if (name.size() == 1) {
        char c = name[0];
        // With a modifier a letter names the key, whatever its case (Alt-X, Ctrl-C).
        if ((k.alt || k.ctrl) && std::isalpha(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto typed = keyStrokeForChar(c);
        if (!typed) return std::nullopt;
        k.key = typed->key;
        // Shift may come from the prefix or from the character: "A" and "Shift-a" give the same
        // stroke, and "Shift-1" the same as "!".
        k.shift = k.shift || typed->shift;
        return k;
    }
    return std::nullopt;
}

// Modifiers wrap around the key because biosTranslate() looks at their flags when the make code
// arrives. Ctrl-Right, for example, is 1D E0 4D E0 CD 9D: the release repeats the prefix and sets
// bit 7 of the code.
std::vector<std::uint8_t> Keyboard::scanCodes(const KeyStroke& k) {
    std::vector<std::uint8_t> bytes;
    if (k.ctrl) bytes.push_back(kCtrl);
    if (k.alt) bytes.push_back(kAlt);
    if (k.shift) bytes.push_back(kLeftShift);
    if (k.key.extended) bytes.push_back(0xE0);
    bytes.push_back(k.key.make);
    if (k.key.extended) bytes.push_back(0xE0);
    bytes.push_back(static_cast<std::uint8_t>(k.key.make | 0x80));
    if (k.shift) bytes.push_back(kLeftShift | 0x80);
    if (k.alt) bytes.push_back(kAlt | 0x80);
    if (k.ctrl) bytes.push_back(kCtrl | 0x80);
    return bytes;
}

void Keyboard::press(Nanos now, const KeyStroke& k) {
    for (std::uint8_t b : scanCodes(k)) pushScanCode(now, b);
}

void Keyboard::pushScanCode(Nanos now, std::uint8_t code) {
    // A readyAt_ still in the future is left alone, so a byte queued just after a read still waits
    // out the interval.
    if (pending_.empty() && !full_ && readyAt_ < now) readyAt_ = now;
    pending_.push_back(code);
    load(now);
}

// Moves at most one byte, and only into an empty register, so an unread byte is not overwritten.
// Filling the register and raising the interrupt request happen together, but they are cleared
// separately: readData() clears only full_.
void Keyboard::load(Nanos now) {
    if (!full_ && !pending_.empty() && now >= readyAt_) {
        data_ = pending_.front();
        pending_.pop_front();
        full_ = true;
        irqRequested_ = true;
    }
}

std::uint8_t Keyboard::readData(Nanos now) {
    load(now);
    if (full_) {
        full_ = false;
        // The interval counts from the read, not from the load, so a slow reader delays the bytes
        // behind it.
        readyAt_ = now + kByteInterval;
    }
    return data_;
}

std::uint8_t Keyboard::readStatus(Nanos now) {
    load(now);
    return full_ ? 0x1D : 0x1C;
}

bool Keyboard::interruptPending(Nanos now) {
    load(now);
    return irqRequested_;
}

bool Keyboard::outputFull(Nanos now) {
    load(now);
    return full_;
}

// Unlike the other timed calls this one loads nothing, so a caller can ask how far to advance the
// clock without changing the controller.
Nanos Keyboard::nextByteTime(Nanos now) const {
    if (full_) return now;
    if (pending_.empty()) return kForever;
    return readyAt_ > now ? readyAt_ : now;
}

// Expects interruptPending() to have been called for the same time. The byte is then already
// loaded, or an earlier one was read by the program and is read again here, and the request stays
// clear afterwards.
void Keyboard::biosHandleInterrupt(Nanos now) {
    irqRequested_ = false;
    std::uint8_t code = readData(now);
    biosTranslate(code);
}

void Keyboard::biosTranslate(std::uint8_t code) {
    if (code == 0xE0) {
        e0_ = true;
        return;
    }
    bool extended = e0_;
    // The prefix applies to one byte only, so it is used up even by releases and modifiers.
    e0_ = false;
    bool release = code & 0x80;
    std::uint8_t make = code & 0x7F;
    switch (make) {
        // A shift code behind E0h leaves the shift state alone. Ctrl and Alt accept the prefix,
        // and there both forms drive the same flag.
        case kLeftShift: if (!extended) lshift_ = !release; return;
        case kRightShift: if (!extended) rshift_ = !release; return;
        case kCtrl: ctrl_ = !release; return;
        case kAlt: alt_ = !release; return;
        default: break;
    }
    if (release) return;

    std::uint16_t word = 0;
    bool shift = lshift_ || rshift_;
    // Tested before Alt and Ctrl, so apart from Ctrl-Break these keys give the same word whatever
    // is held: Up is 4800h with or without Alt.
    if (extended) {
        if (make == 0x46 && ctrl_) {
            word = 0x0000;  // Ctrl-Break
        } else if (make == 0x1C) {
            word = 0xE00D;  // keypad Enter
        } else {
            word = static_cast<std::uint16_t>(make << 8);  // grey keys: no character
        }
    } else if (alt_) {
        word = altWord(make);
    } else if (ctrl_) {
        auto it = mainKeys().find(make);
        // Letters become control characters 1 to 26: for Ctrl-C, make code 2Eh and 'c' - 'a' + 1 =
        // 3 give 2E03h.
        if (it != mainKeys().end() && std::isalpha(static_cast<unsigned char>(it->second.normal)))
            word = static_cast<std::uint16_t>(make << 8 | (it->second.normal - 'a' + 1));
        else if (make == 0x1C) word = 0x1C0A;
        else if (make == 0x0E) word = 0x0E7F;
        else if (make == 0x01) word = 0x011B;
        else return;  // no code for this combination
    } else {
        auto it = mainKeys().find(make);
        if (it != mainKeys().end()) {
            // The A key (1Eh) gives 1E61h, or 1E41h with shift.
            word = static_cast<std::uint16_t>(make << 8 | static_cast<std::uint8_t>(shift ? it->second.shifted : it->second.normal));
        } else {
            switch (make) {
                case 0x01: word = 0x011B; break;
                case 0x1C: word = 0x1C0D; break;
                case 0x0E: word = 0x0E08; break;
                case 0x0F: word = shift ? 0x0F00 : 0x0F09; break;
                default:
                    // Shifted function keys have their own codes: Shift-F1 is 3Bh + 19h = 54h, so
                    // 5400h. A key that no branch knows returns without touching the ring.
                    if (make >= 0x3B && make <= 0x44) word = static_cast<std::uint16_t>((shift ? make + 0x19 : make) << 8);
                    else if (make >= 0x47 && make <= 0x53) word = static_cast<std::uint16_t>(make << 8);  // keypad, num lock off
                    else return;
            }
        }
    }
    // One slot stays unused, so 16 entries hold 15 words. Otherwise a full ring would have head_
    // equal to tail_, which means empty.
    int next = (tail_ + 1) % 16;
    if (next == head_) {
        ++dropped_;  // ring full: the BIOS beeps and drops the key
        return;
    }
    ring_[tail_] = word;
    tail_ = next;
}

// Leaves the word in the ring. A null pointer is allowed when only the answer matters.
bool Keyboard::biosPeek(std::uint16_t* word) const {
    if (head_ == tail_) return false;
    if (word) *word = ring_[head_];
    return true;
}

std::optional<std::uint16_t> Keyboard::biosRead() {
    if (head_ == tail_) return std::nullopt;
    std::uint16_t w = ring_[head_];
    head_ = (head_ + 1) % 16;
    return w;
}

// Adding 16 keeps the difference from going negative once tail_ has wrapped: head 14 and tail 2
// give 4.
int Keyboard::biosBufferedCount() const { return (tail_ - head_ + 16) % 16; }

}  // namespace emu
