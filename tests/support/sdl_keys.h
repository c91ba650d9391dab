// Key events posted to SDL's queue as a person at the window would cause them, for the tests
// of the window host and of recording through it.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

namespace test_support {

inline void pushKey(SDL_Scancode scancode, Uint16 mod = KMOD_NONE, bool repeat = false, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    if (SDL_PushEvent(&e) != 1) ADD_FAILURE() << "SDL_PushEvent: " << SDL_GetError();
}

}  // namespace test_support
