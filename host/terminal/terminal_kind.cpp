/*
 * Judges a terminal by case-blind text matches on environment values, with the reading of the
 * environment kept apart from the judging.
 */
#include "host/terminal/terminal_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "text/strings.h"

namespace host::terminal {
namespace {

// An unset variable arrives as null, which must not reach the string conversion.
std::string lower(const char* s) { return text::lowerAscii(s ? s : ""); }

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

TerminalKind terminalKindFor(const char* term, const char* colorterm, const char* locale) {
    TerminalKind kind;
    const std::string t = lower(term), ct = lower(colorterm), loc = lower(locale);
    kind.dumb = t == "dumb";
    // COLORTERM goes first: with "truecolor" there, TERM "xterm-256color" still gives Direct.
    if (contains(ct, "truecolor") || contains(ct, "24bit")) kind.colours = ColourDepth::Direct;
    else if (contains(t, "256color")) kind.colours = ColourDepth::Indexed256;
    kind.utf8 = contains(loc, "utf-8") || contains(loc, "utf8");
    return kind;
}

TerminalKind terminalKindFromEnvironment() {
    // The locale's character set comes from the first of these that is set and not empty.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        // The search ends at the first non-empty value: LC_ALL "C" leaves utf8 false even when
        // LANG is "en_US.UTF-8".
        if (v && *v) {
            locale = v;
            break;
        }
    }
    return terminalKindFor(std::getenv("TERM"), std::getenv("COLORTERM"), locale);
}

}  // namespace host::terminal
