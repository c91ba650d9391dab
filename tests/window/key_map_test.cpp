/*
 * Checks how SDL scancodes and modifier bits turn into the machine's key strokes. Three tests call
 * the mapping with scancodes directly and need no SDL start-up; the fixture test starts SDL so
 * that its keymap can be asked which character a key types. Expected strokes come from the
 * emulator's own lookups by key name or character, so both sides must agree on one make code,
 * prefix and set of modifiers. Keypad keys are checked against literal make codes, and the last
 * test pins down the key combination the window keeps for itself.
 */
#include "host/window/key_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    SDL_Scancode scancode;
    Uint16 mod;
    const char* expected;  // the stroke by its key name, or nullptr for no stroke
};

// Flattens a stroke into text, so that one comparison covers all its fields and a failure prints
// both sides readably. The make code comes out in decimal: 0x48 with the prefix and Shift gives
// "72 ext shift".
std::string describe(const emu::KeyStroke& k) {
    return std::to_string(k.key.make) + (k.key.extended ? " ext" : "") + (k.shift ? " shift" : "") +
           (k.ctrl ? " ctrl" : "") + (k.alt ? " alt" : "");
}

TEST(KeyMap, KeysTheProgramsReadBecomeTheirStrokes) {
    const Case cases[] = {
        {SDL_SCANCODE_A, KMOD_NONE, "a"},
        {SDL_SCANCODE_A, KMOD_LSHIFT, "A"},
        {SDL_SCANCODE_1, KMOD_RSHIFT, "!"},
        {SDL_SCANCODE_SLASH, KMOD_LSHIFT, "?"},
        {SDL_SCANCODE_RETURN, KMOD_NONE, "Enter"},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, "Esc"},
        {SDL_SCANCODE_BACKSPACE, KMOD_NONE, "Backspace"},
        {SDL_SCANCODE_TAB, KMOD_NONE, "Tab"},
        {SDL_SCANCODE_SPACE, KMOD_NONE, "Space"},
        {SDL_SCANCODE_F1, KMOD_NONE, "F1"},
        {SDL_SCANCODE_F10, KMOD_NONE, "F10"},
        {SDL_SCANCODE_UP, KMOD_NONE, "Up"},
        {SDL_SCANCODE_DOWN, KMOD_NONE, "Down"},
        {SDL_SCANCODE_LEFT, KMOD_NONE, "Left"},
        {SDL_SCANCODE_RIGHT, KMOD_NONE, "Right"},
        {SDL_SCANCODE_PAGEUP, KMOD_NONE, "PgUp"},
        {SDL_SCANCODE_PAGEDOWN, KMOD_NONE, "PgDn"},
        {SDL_SCANCODE_HOME, KMOD_NONE, "Home"},
        {SDL_SCANCODE_END, KMOD_NONE, "End"},
        {SDL_SCANCODE_INSERT, KMOD_NONE, "Ins"},
        {SDL_SCANCODE_DELETE, KMOD_NONE, "Del"},
        {SDL_SCANCODE_X, KMOD_LALT, "Alt-X"},
        {SDL_SCANCODE_X, KMOD_RALT, "Alt-X"},
        {SDL_SCANCODE_C, KMOD_LCTRL, "Ctrl-C"},
        {SDL_SCANCODE_PAUSE, KMOD_RCTRL, "Ctrl-Break"},
        {SDL_SCANCODE_F1, KMOD_LSHIFT, "Shift-F1"},
        {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, nullptr},
        {SDL_SCANCODE_LCTRL, KMOD_LCTRL, nullptr},
        {SDL_SCANCODE_RALT, KMOD_RALT, nullptr},
        {SDL_SCANCODE_CAPSLOCK, KMOD_NONE, nullptr},
        {SDL_SCANCODE_PAUSE, KMOD_NONE, nullptr},
        {SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, nullptr},
        {SDL_SCANCODE_LGUI, KMOD_NONE, nullptr},
        // Lock states ride along in the modifiers and change nothing.
        {SDL_SCANCODE_A, KMOD_NUM | KMOD_CAPS, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode) + std::string(" mod ") + std::to_string(c.mod));
        auto got = host::keyStrokeForSdl(c.scancode, c.mod);
        if (!c.expected) {
            // The message is built only when the expectation fails, which is when got holds a
            // value, so dereferencing it here is sound.
            EXPECT_FALSE(got.has_value()) << describe(*got);
            continue;
        }
        auto want = emu::keyStrokeByName(c.expected);
        // A name the emulator does not know stops the test here, before the empty result is
        // dereferenced below.
        ASSERT_TRUE(want.has_value()) << c.expected;
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(describe(*got), describe(*want));
    }
}

// The keypad works as the navigation keys it carries (Num Lock off): its arrows are the same
// BIOS keys as the grey ones, but without the E0h prefix; its Enter and "/" are extended.
TEST(KeyMap, KeypadSendsItsOwnCodes) {
    struct Pad {
        SDL_Scancode scancode;
        std::uint8_t make;
        bool extended;
    };
    const Pad pads[] = {
        {SDL_SCANCODE_KP_8, 0x48, false},    {SDL_SCANCODE_KP_2, 0x50, false},
        {SDL_SCANCODE_KP_9, 0x49, false},    {SDL_SCANCODE_KP_3, 0x51, false},
        {SDL_SCANCODE_KP_ENTER, 0x1C, true}, {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    };
    for (const Pad& p : pads) {
        SCOPED_TRACE(SDL_GetScancodeName(p.scancode));
        // Num Lock is set on purpose: the pad must still give navigation codes, not digits.
        auto got = host::keyStrokeForSdl(p.scancode, KMOD_NUM);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->key.make, p.make);
        EXPECT_EQ(got->key.extended, p.extended);
    }
}

// SDL's keymap under the dummy video driver is its built-in US layout.
class KeyMapWithSdl : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver during SDL_Init, so the hint has to be set before it.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    // GoogleTest runs this even after a failed assertion in SetUp, so SDL is shut down on that
    // path too.
    void TearDown() override { SDL_Quit(); }
};

// Every key that types a printable character on SDL's US layout must be the key the machine
// uses for that character, shifted or not.
TEST_F(KeyMapWithSdl, AgreesWithTheMachineOnEveryPrintableCharacter) {
    // The two strings run in parallel: the character at an index in the second is what Shift makes
    // of the one in the first. Index 26, for example, pairs "1" with "!". A character added to one
    // needs its partner at the same place in the other.
    const std::string normal = "abcdefghijklmnopqrstuvwxyz1234567890-=[]\\;'`,./";
    const std::string shifted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"~<>?";
    int checked = 0;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        auto scancode = static_cast<SDL_Scancode>(sc);
        // These are the extra keys of non-US keyboards; leaving them out keeps whatever character
        // the layout gives them from the count.
        if (scancode == SDL_SCANCODE_NONUSHASH || scancode == SDL_SCANCODE_NONUSBACKSLASH) continue;
        SDL_Keycode key = SDL_GetKeyFromScancode(scancode);
        // Keys without a character, such as F1, have keycodes far above 127, and the cast to char
        // below needs a value that fits. Enter, Tab and Space pass here but are not in the string,
        // so the next check drops them.
        if (key < 0 || key > 127) continue;
        auto at = normal.find(static_cast<char>(key));
        if (at == std::string::npos) continue;
        SCOPED_TRACE(std::string(1, normal[at]));
        auto plain = host::keyStrokeForSdl(scancode, KMOD_NONE);
        auto withShift = host::keyStrokeForSdl(scancode, KMOD_LSHIFT);
        auto wantPlain = emu::keyStrokeForChar(normal[at]);
        auto wantShift = emu::keyStrokeForChar(shifted[at]);
        ASSERT_TRUE(plain && withShift && wantPlain && wantShift);
        EXPECT_EQ(describe(*plain), describe(*wantPlain));
        EXPECT_EQ(describe(*withShift), describe(*wantShift));
        ++checked;
    }
    // Guards against a loop that skipped keys and so proved nothing: 26 letters, 10 digits and 11
    // punctuation marks make 47 keys, each to be met once.
    EXPECT_EQ(checked, static_cast<int>(normal.size()));
}

// Either Alt with either Enter counts, and lock states do not matter, but Ctrl held as well makes
// it a different stroke.
TEST(KeyMap, AltEnterIsTheWindowsOwn) {
    EXPECT_TRUE(host::isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_TRUE(host::isFullscreenToggle(SDL_SCANCODE_KP_ENTER, KMOD_RALT | KMOD_NUM));
    EXPECT_FALSE(host::isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_NONE));
    EXPECT_FALSE(host::isFullscreenToggle(SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LCTRL));
    EXPECT_FALSE(host::isFullscreenToggle(SDL_SCANCODE_X, KMOD_LALT));
}

}  // namespace
