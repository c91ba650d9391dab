/*
 * Small helpers on ASCII text that look at one char at a time and do not ask the locale. The trims
 * return views into the caller's characters, so their result lives no longer than those do; the
 * case functions return copies.
 */
#include "text/strings.h"

#include <cstdio>

namespace text {
namespace {

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimEnd(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimEnd(s);
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerChar(c);
    return out;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperChar(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Equal sizes are settled first, so one index is valid in both.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

std::string hexByte(unsigned value) {
    // Room for the widest 32-bit value: eight digits, the h and the ending NUL, 10 of the 16. 5
    // gives "05h".
    char s[16];
    std::snprintf(s, sizeof s, "%02Xh", value);
    return s;
}

std::string codePointName(char32_t cp) {
    char s[16];
    std::snprintf(s, sizeof s, "U+%04X", static_cast<unsigned>(cp));
    return s;
}

}  // namespace text
