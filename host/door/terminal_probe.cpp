#include "host/door/terminal_probe.h"

#include <vector>

namespace host::door {
namespace {

// The numbers of a report after its first three bytes (ESC [ and a marker), each capped.
std::vector<int> reportNumbers(std::string_view report) {
    std::vector<int> numbers;
    int n = -1;
    for (char c : report.substr(3)) {
        if (c >= '0' && c <= '9') {
            n = (n < 0 ? 0 : n) * 10 + (c - '0');
            if (n > 100000) n = 100000;
        } else {
            if (n >= 0) numbers.push_back(n);
            n = -1;
        }
    }
    return numbers;
}

}  // namespace

std::string TerminalProbe::take(std::string_view report) {
    if (report.size() < 4) return {};
    const char final = report.back();
    Terminal& t = terminal_;
    if (report.starts_with("\x1b[=67;84;101;114;109") && final == 'c' && !t.cterm) {
        t.cterm = true;
        t.kind = "CTerm";
        t.caps.c0Glyphs = true;  // the family shows the code page's glyphs 1..31
        answered_ = true;
        return "\x1b[<c\x1b[=1n";
    }
    if (report.starts_with("\x1b[<") && final == 'c' && t.cterm) {
        for (int f : reportNumbers(report)) {
            if (f == 1) t.caps.fonts = true;
            if (f == 2) t.caps.palette = true;
        }
        features_ = true;
    } else if (report.starts_with("\x1b[=1;") && final == 'n' && t.cterm) {
        std::vector<int> n = reportNumbers(report);
        if (n.size() >= 2 && n[1] >= 1 && n[1] <= 255) t.caps.fontSlot = n[1];
        fontState_ = true;
    } else if (final == 'c') {
        answered_ = true;  // another terminal's attributes: plain ANSI
    }
    return {};
}

}  // namespace host::door
