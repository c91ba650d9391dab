// SDL key events to PC keyboard strokes. SDL scancodes name physical key positions, which is
// what the PC's set-1 make codes name too, so the mapping does not depend on the host's layout.
#pragma once
#include <SDL.h>

#include <optional>

#include "machine/keyboard.h"

namespace host {

// The stroke for a key going down with the modifiers `mod` (SDL's KMOD_* bits), or nothing for
// keys the PC keyboard does not have or that only modify others (Shift, Ctrl, Alt, locks).
// Grey navigation keys are extended (E0h); the keypad's keys are the plain ones they share
// codes with, except its Enter and "/". Ctrl with Pause is the Break key.
std::optional<emu::KeyStroke> keyStrokeForSdl(SDL_Scancode scancode, Uint16 mod);

// Alt-Enter belongs to the window (fullscreen), not to the program.
bool isFullscreenToggle(SDL_Scancode scancode, Uint16 mod);

}  // namespace host
