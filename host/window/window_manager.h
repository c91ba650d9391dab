// What the window host asks the X server behind SDL: whether a window manager looks after the
// window (on X11 without one, asking SDL for full screen changes nothing on the screen while
// SDL takes the window for the desktop's size), and whether events may be waiting.
#pragma once
#include <SDL.h>

namespace host {

// False only on X11 when no window manager has announced itself (the root window carries no
// _NET_SUPPORTING_WM_CHECK); true everywhere else.
bool windowManagerPresent(SDL_Window* window);

// The display connection under a window, for telling without a round of reads whether input
// may be waiting: SDL looks for events with several reads of the X connection each time,
// which a host that looks a thousand times a second pays for in system calls.
class DisplayEvents {
public:
    explicit DisplayEvents(SDL_Window* window);
    // False only when surely nothing has come from the X server: no event read and kept by
    // Xlib, nothing to read on its connection. Always true where the display is not X11.
    bool mayBePending() const;

private:
    void* display_ = nullptr;  // Xlib's Display
    int fd_ = -1;
};

}  // namespace host
