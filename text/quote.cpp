/*
 * Turns raw bytes into text that messages can print, through one shared test for printable ASCII
 * and one \xNN writer. The quoted forms wrap escapedControls; quotedName walks the bytes itself,
 * since it must escape the quote and the backslash as well.
 */
#include "text/quote.h"

namespace text {
namespace {

void appendHex(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

std::string escapedControls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (printable(c)) out += static_cast<char>(c);
        else appendHex(out, c);
    }
    return out;
}

std::string quoted(std::string_view bytes) { return "\"" + escapedControls(bytes) + "\""; }

std::string quoted(std::string_view bytes, std::size_t limit) {
    // The limit counts input bytes, not output: with limit 2 the three bytes 00 41 42 give
    // "\x00A"... (3 bytes).
    if (bytes.size() <= limit) return quoted(bytes);
    std::string out = quoted(bytes.substr(0, limit));
    out += "... (";
    out += std::to_string(bytes.size());
    out += " bytes)";
    return out;
}

std::string quotedName(std::string_view name) {
    auto plain = [](unsigned char c) { return printable(c) && c != '"' && c != '\\'; };
    // An empty name is not plain either: it comes out as a pair of quotes.
    bool clean = !name.empty() && name.front() != ' ' && name.back() != ' ';
    for (unsigned char c : name) clean = clean && plain(c);
    if (clean) return std::string(name);
    std::string out = "\"";
    for (unsigned char c : name) {
        if (plain(c)) out += static_cast<char>(c);
        else appendHex(out, c);
    }
    return out + "\"";
}

}  // namespace text
