/*
 * Puts two questions to Xlib over the connection SDL already holds, and answers true wherever SDL
 * reports no X11 window. DisplayEvents borrows that connection and never closes it, so it must not
 * be asked after SDL's video shuts down.
 */
#include "host/window/window_manager.h"

#include <SDL_syswm.h>
#include <poll.h>

namespace host {

bool windowManagerPresent(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* display = info.info.x11.display;
    // True means look up only: None says no client has interned the name, so no root window can
    // carry the property.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Success alone proves nothing: a missing property also succeeds, with type None and zero
    // items.
    bool present = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                      &format, &items, &after, &data) == Success &&
                   type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return present;
#else
    (void)window;
    return true;
#endif
}

DisplayEvents::DisplayEvents(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    display_ = info.info.x11.display;
    fd_ = ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
}

bool DisplayEvents::mayBePending() const {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!display_ || fd_ < 0) return true;
    // Events Xlib has already read no longer make the socket readable, so poll alone would miss
    // them.
    if (XEventsQueued(static_cast<Display*>(display_), QueuedAlready) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) != 0;  // readable, closed, or the poll failed: let SDL look
#else
    return true;
#endif
}

}  // namespace host
