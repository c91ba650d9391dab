// What the caller's terminal is, from its answers to the door's questions whenever they come:
// a CTerm answer to the device attributes (CSI c) makes it a CTerm, which shows code page
// glyphs for C0 bytes and is asked two more questions, whose answers add its palette, its
// loadable fonts and its first free font slot. A late answer upgrades the call then.
#pragma once
#include <string>
#include <string_view>

#include "host/door/door_screen.h"

namespace host::door {

struct Terminal {
    TerminalCaps caps;
    bool cterm = false;
    std::string kind = "ANSI";
};

class TerminalProbe {
public:
    // The first question, sent at connect.
    static constexpr std::string_view kQuestion = "\x1b[c";

    // Takes one of the terminal's answers (DoorInput's reports); returns what to ask next
    // (empty for nothing).
    std::string take(std::string_view report);

    const Terminal& terminal() const { return terminal_; }
    // The device attributes were answered, and (for a CTerm) the two questions after them.
    bool settled() const { return answered_ && (!terminal_.cterm || (features_ && fontState_)); }

private:
    Terminal terminal_;
    bool answered_ = false, features_ = false, fontState_ = false;
};

}  // namespace host::door
