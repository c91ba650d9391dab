/*
 * Turns the door's byte stream into what a caller's screen would show: cells, cursor, modes,
 * palette and fonts. feed takes off the telnet layer and passes the data on to byte, which tells
 * text and controls from escape sequences and gives a finished sequence to sequence, osc or dcs.
 * Both state machines live in members, so a command or sequence may be split anywhere between two
 * calls of feed. Some traffic is also logged or counted, so that tests can check how a screen was
 * made.
 */
#include "tests/door/test_terminal.h"

#include <algorithm>
#include <cstdlib>

namespace door_test {
namespace {

// SGR has red in bit 0 and blue in bit 2, the screen attribute the other way round, so the two
// bits change places: red 1 becomes 4, yellow 3 becomes 6, and 7 stays 7.
int attributeColour(int sgr) { return (sgr & 2) | (sgr & 1) << 2 | (sgr & 4) >> 2; }

// An n of -1 means no digit yet, and an empty field counts as 0: "5;;3" gives 5, 0, 3. Even an
// empty string gives one 0, so callers may read p[0] unchecked. Other characters are skipped.
std::vector<int> numbers(const std::string& s) {
    std::vector<int> out;
    int n = -1;
    for (char c : s) {
        if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n) * 10 + (c - '0');
        else if (c == ';') {
            out.push_back(n < 0 ? 0 : n);
            n = -1;
        }
    }
    out.push_back(n < 0 ? 0 : n);
    return out;
}

// Gives -1 for anything outside the alphabet, the padding '=' included; dcs passes over these.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string binary(const std::string& name) { return std::string(EMAG_BINARY_DIR) + "/bin/" + name; }
std::string issueFolder() { return std::string(EMAG_BINARY_DIR) + "/issue"; }

void TestTerminal::feed(const std::string& in) {
    for (char ch : in) {
        auto b = static_cast<std::uint8_t>(ch);
        ++bytes;
        switch (tn_) {
            case Tn::Data:
                if (b == 255) {
                    tn_ = Tn::Iac;
                    tnCommand_ = std::string(1, ch);
                } else {
                    byte(b);
                }
                break;
            case Tn::Iac:
                // A doubled 255 stands for one data byte 255.
                if (b == 255) {
                    tn_ = Tn::Data;
                    byte(255);
                } else if (b >= 251) {
                    // 251 to 254 are WILL, WONT, DO and DONT, which take one option byte more. The
                    // three bytes are stored together, the form in which Session::sync compares
                    // them.
                    tnCommand_ += ch;
                    tn_ = Tn::Opt;
                } else if (b == 250) {
                    tn_ = Tn::Sub;
                } else {
                    tn_ = Tn::Data;
                }
                break;
            case Tn::Opt:
                tnCommand_ += ch;
                telnetCommands.push_back(tnCommand_);
                tn_ = Tn::Data;
                break;
            case Tn::Sub:
                if (b == 255) tn_ = Tn::SubIac;
                break;
            case Tn::SubIac:
                // Only 255 240 ends a subnegotiation; a doubled 255 inside it leads back to Sub.
                // Its content is dropped.
                tn_ = b == 240 ? Tn::Data : Tn::Sub;
                break;
        }
    }
}

// Foreground in bits 0 to 2, bold in 3, background in 4 to 6, blink in 7. Bold red on blue,
// blinking, is 0x0C + 0x10 + 0x80 = 0x9C.
std::uint8_t TestTerminal::attr() const {
    int fg = attributeColour(fg_) | (bold_ ? 8 : 0);
    int bg = attributeColour(bg_);
    return static_cast<std::uint8_t>(fg | bg << 4 | (blink_ ? 0x80 : 0));
}

void TestTerminal::put(std::uint8_t b) {
    // The test is needed because a wrap on the last row leaves the cursor on row 25, outside the
    // cells.
    if (row < 25 && column < 80) cells[static_cast<std::size_t>(row * 80 + column)] = {b, attr()};
    // Without autoWrap the cursor stays in column 79, and further characters overwrite that cell.
    if (column < 79) ++column;
    else if (autoWrap) {
        column = 0;
        ++row;  // past the last row a real terminal scrolls; the door never lets it
    }
}

void TestTerminal::lineFeed() {
    if (row < 24) {
        ++row;
        return;
    }
    // The last row: the screen scrolls up a row.
    ++scrolls;
    // The rows move towards the front, so copying in place from the first cell on is sound.
    std::copy(cells.begin() + 80, cells.end(), cells.begin());
    std::fill(cells.end() - 80, cells.end(), Cell{' ', attr()});
}

void TestTerminal::vtControl(std::uint8_t b) {
    controlsSeen += static_cast<char>(b);
    if (b == 8 && column > 0) --column;
    // On to the next multiple of 8: from column 10 to 16, and from 75 to 79, where it is held.
    if (b == 9) column = std::min(79, (column / 8 + 1) * 8);
}

void TestTerminal::byte(std::uint8_t b) {
    switch (state_) {
        // Carriage return, line feed and backspace are taken first, so they never get into
        // controlsSeen. With vtControls the other bytes below 32 and 127 are not drawn; without it
        // only the listed ones are held back, and a byte such as 1 is drawn as a character.
        case State::Text:
            if (b == 27) state_ = State::Esc;
            else if (b == '\r') column = 0;
            else if (b == '\n') lineFeed();
            else if (b == '\b') column = std::max(0, column - 1);
            else if (vtControls && (b < 32 || b == 127)) vtControl(b);
            else if (b == 0 || b == 7 || b == 9 || b == 12 || b == 14 || b == 24 || b == 26) controlsSeen += static_cast<char>(b);
            else put(b);
            break;
        case State::Esc:
            seq_.clear();
            if (b == '[') state_ = State::Csi;
            else if (b == ']') state_ = State::Osc;
            else if (b == 'P') state_ = State::Dcs;
            else state_ = State::Text;
            break;
        case State::Csi:
            seq_ += static_cast<char>(b);
            // Parameters and spaces lie below 0x40, so the first byte in this range is the final
            // one. It is already in seq_, which is why sequence can rely on a last character.
            if (b >= 0x40 && b <= 0x7E) {
                sequence(seq_);
                state_ = State::Text;
            }
            break;
        case State::Osc:
        case State::Dcs:
            if (b == 27) state_ = state_ == State::Osc ? State::OscEsc : State::DcsEsc;
            else seq_ += static_cast<char>(b);
            break;
        case State::OscEsc:
        case State::DcsEsc:
            // Only ESC and a backslash hand the string over; after ESC any other byte drops it.
            if (b == '\\') {
                if (state_ == State::OscEsc) osc(seq_);
                else dcs(seq_);
            }
            state_ = State::Text;
            break;
    }
}

void TestTerminal::sequence(const std::string& s) {
    char final = s.back();
    std::string body = s.substr(0, s.size() - 1);
    if (!body.empty() && body[0] == '?') {
        int mode = std::atoi(body.c_str() + 1);
        // Any final other than 'h', such as 'l', turns the mode off.
        bool on = final == 'h';
        if (mode == 7) autoWrap = on;
        if (mode == 33) ice = on;
        if (mode == 25) cursorVisible = on;
        return;
    }
    // Such sequences, among them two of the questions that Session::pump answers, do not touch the
    // screen.
    if (!body.empty() && (body[0] == '=' || body[0] == '<')) return;
    std::vector<int> p = numbers(body);
    switch (final) {
        case 'H':
            // Positions count from 1 on the line and from 0 here; a missing one or a 0 means 1.
            // "5;10H" gives row 4, column 9.
            row = std::max(1, p[0]) - 1;
            column = std::max(1, p.size() > 1 ? p[1] : 1) - 1;
            break;
        case 'C':
            column = std::min(79, column + std::max(1, p[0]));
            break;
        case 'B':
            row = std::min(24, row + std::max(1, p[0]));  // stops at the bottom: no scrolling
            break;
        case 'J':
            // The cursor stays where it is, and the blanks take the current colours.
            if (p[0] == 2) cells.fill(Cell{' ', attr()});
            break;
        case 'K':
            if (p[0] == 0 && row < 25)
                std::fill(cells.begin() + row * 80 + column, cells.begin() + row * 80 + 80, Cell{' ', attr()});
            break;
        case 'm':
            sgr(p);
            break;
        case 'D':
            // A space before the D makes it a font selection: "0;47 D" selects font 47, while "5D"
            // moves the cursor five columns left.
            if (!body.empty() && body.back() == ' ') {
                if (p.size() == 2 && p[0] == 0) {
                    selectedFont = p[1];
                    ++fontSelections;
                }
            } else {
                column = std::max(0, column - std::max(1, p[0]));
            }
            break;
        default:
            break;
    }
}

// Codes act in order, so "0;1;34" resets first and then gives bold blue. Bold is kept apart from
// the colour, so "1;31" and "31;1" come to the same.
void TestTerminal::sgr(const std::vector<int>& p) {
    for (int v : p) {
        if (v == 0) {
            bold_ = blink_ = false;
            fg_ = 7;
            bg_ = 0;
        } else if (v == 1) bold_ = true;
        else if (v == 5) blink_ = true;
        else if (v >= 30 && v <= 37) fg_ = v - 30;
        else if (v >= 40 && v <= 47) bg_ = v - 40;
    }
}

void TestTerminal::osc(const std::string& s) {
    // Clears the colours without an entry in paletteHistory.
    if (s == "104") {
        palette.fill(std::nullopt);
        return;
    }
    if (s.rfind("4;", 0) != 0) return;
    // 4;index;rgb:RR/GG/BB;index;rgb:...
    std::size_t at = 2;
    while (at < s.size()) {
        std::size_t semi = s.find(';', at);
        if (semi == std::string::npos) break;
        int index = std::atoi(s.substr(at, semi - at).c_str());
        std::size_t end = s.find(';', semi + 1);
        std::string spec = s.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
        // In "rgb:80/40/00" the pairs of digits start at 4, 7 and 10, and the whole has 12
        // characters. An entry that does not fit is passed over and the next one still read.
        if (spec.size() == 12 && spec.rfind("rgb:", 0) == 0 && index >= 0 && index < 16) {
            Rgb8 c{static_cast<int>(std::strtol(spec.substr(4, 2).c_str(), nullptr, 16)),
                   static_cast<int>(std::strtol(spec.substr(7, 2).c_str(), nullptr, 16)),
                   static_cast<int>(std::strtol(spec.substr(10, 2).c_str(), nullptr, 16))};
            palette[static_cast<std::size_t>(index)] = c;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // One entry for each sequence, however many colours it sets, holding the whole palette as it
    // then stands.
    paletteHistory.push_back(palette);
}

void TestTerminal::dcs(const std::string& s) {
    const std::string prefix = "CTerm:Font:";
    if (s.rfind(prefix, 0) != 0) return;
    std::size_t colon = s.find(':', prefix.size());
    if (colon == std::string::npos) return;
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s.substr(colon + 1)) {
        int v = base64Value(c);
        if (v < 0) continue;
        // Six bits join at the low end, and eight leave as soon as there are enough. "QU" gives 16
        // and 20, so acc is 1044 with 12 bits; shifted right by 4 that is 65. Older bits fall away
        // in the cast.
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            data.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // atoi stops at the colon, leaving the slot number. A second font for a slot replaces the
    // first, but fontsLoaded counts both.
    fonts[std::atoi(s.c_str() + prefix.size())] = data;
    loadedFont = data;
    ++fontsLoaded;
}

}  // namespace door_test
