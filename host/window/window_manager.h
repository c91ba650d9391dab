// Whether a window manager looks after the window: on X11 without one, asking SDL for full
// screen changes nothing on the screen while SDL takes the window for the desktop's size.
#pragma once
#include <SDL.h>

namespace host {

// False only on X11 when no window manager has announced itself (the root window carries no
// _NET_SUPPORTING_WM_CHECK); true everywhere else.
bool windowManagerPresent(SDL_Window* window);

}  // namespace host
