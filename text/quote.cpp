/*
 * Makes arbitrary bytes printable for messages: both forms of quoted go through escapedControls,
 * and the one with a limit cuts its input first, so the limit counts input bytes.
 */
#include "text/quote.h"

namespace text {

std::string escapedControls(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // As plain char, 0xFF could be negative and c >> 4 would index before kHex.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string quoted(std::string_view bytes) { return "\"" + escapedControls(bytes) + "\""; }

std::string quoted(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return quoted(bytes);
    std::string out = quoted(bytes.substr(0, limit));
    out += "... (";
    out += std::to_string(bytes.size());
    out += " bytes)";
    return out;
}

}  // namespace text
