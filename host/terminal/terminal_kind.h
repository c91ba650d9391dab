// What the terminal can show, from the environment it was started in: whether it takes
// escape sequences at all (TERM=dumb does not), how many colours (COLORTERM, TERM), and
// whether its locale is UTF-8 (LC_ALL, LC_CTYPE, LANG, the first one set).
#pragma once
#include <string>

#include "host/terminal/screen_render.h"

namespace host::terminal {

struct TerminalKind {
    bool dumb = false;                          // no cursor movement or colour: nothing to draw on
    ColourDepth colours = ColourDepth::Basic16;
    bool utf8 = false;
};

// 24-bit when COLORTERM says "truecolor" or "24bit"; else 256 when TERM names a 256-colour
// terminal; else 16. (The terminal host also asks the terminal itself before it settles for
// fewer than 24 bits.) Null stands for a variable that is not set.
TerminalKind terminalKindFor(const char* term, const char* colorterm, const char* locale);

// The same from this process's environment.
TerminalKind terminalKindFromEnvironment();

}  // namespace host::terminal
