#include "tests/door/tour_walk.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/door/door_screen.h"
#include "machine/vga.h"
#include "reader/position_bar.h"
#include "text/cp437.h"

namespace door_test {

const Dialect kCTerm{"CTerm", Answer::CTerm,
                     {{"Up", "\x1b[A"}, {"Down", "\x1b[B"}, {"Right", "\x1b[C"}, {"Left", "\x1b[D"},
                      {"PgUp", "\x1b[V"}, {"PgDn", "\x1b[U"}, {"Home", "\x1b[H"}, {"End", "\x1b[K"},
                      {"F1", "\x1b[11~"}, {"Esc", "\x1b"}, {"Enter", "\r"}, {"Space", " "}, {"Alt-x", "\x1bx"}}};
// Enter needs the explicit length 2, because a plain literal would end at its NUL and send CR
// alone.
const Dialect kPlain{"Plain", Answer::Nothing,
                     {{"Up", "\x1b[A"}, {"Down", "\x1b[B"}, {"Right", "\x1b[C"}, {"Left", "\x1b[D"},
                      {"PgUp", "\x1b[5~"}, {"PgDn", "\x1b[6~"}, {"Home", "\x1b[1~"}, {"End", "\x1b[4~"},
                      {"F1", "\x1bOP"}, {"Esc", "\x1b"}, {"Enter", std::string("\r\0", 2)}, {"Space", " "},
                      {"Alt-x", "\x1bx"}}};

namespace {

bool blank(std::uint8_t c) { return c == 0 || c == ' ' || c == 255; }
// What the terminal shows for screen code `code`: a byte it would take as a control (any C0
// byte on a plain terminal, the few CTerm acts on) as its printable look-alike.
std::uint8_t shownCode(std::uint8_t code, bool plain) {
    bool control = plain ? code < 32 || code == 127 : host::door::actsOnControl(code);
    return control ? text::printableStandIn(code) : code;
}

std::string script() { return std::string(EMAG_SOURCE_DIR) + "/tests/tour/tour.script"; }

// The colours of the top and bottom halves of a cell of block art (a blank, the full block,
// the half blocks), as attribute colours; nothing for other cells, or one that blinks.
std::optional<std::pair<int, int>> halves(std::uint8_t code, std::uint8_t attr, bool ice) {
    if (!ice && (attr & 0x80)) return std::nullopt;
    int fg = attr & 15, bg = ice ? attr >> 4 : (attr >> 4) & 7;
    if (blank(code)) return std::pair{bg, bg};
    if (code == 219) return std::pair{fg, fg};
    if (code == 223) return std::pair{fg, bg};
    if (code == 220) return std::pair{bg, fg};
    return std::nullopt;
}

// Whether the glyph a font terminal shows for `got` is one the bar's cell `code` can have: the
// full shape, or one of the partial cell's (the reader's value, not known here, picks which).
bool showsBarShape(const TestTerminal& t, std::uint8_t code, std::uint8_t got) {
    auto loaded = t.fonts.find(t.selectedFont);
    if (loaded != t.fonts.end() && loaded->second.size() != 4096) return false;
    const std::uint8_t* shown = (loaded != t.fonts.end() ? loaded->second.data() : emu::romFont8x16().data()) + got * 16;
    std::uint8_t shape[16];
    if (code == reader::kFullCellCode) {
        reader::fullCellShape(shape);
        return std::equal(shape, shape + 16, shown);
    }
    for (int eighths = 0; eighths < 8; ++eighths) {
        reader::partialCellShape(eighths, shape);
        if (std::equal(shape, shape + 16, shown)) return true;
    }
    return false;
}

}  // namespace

// The command changes to the issue folder first, so `dir` should be absolute: a relative one would
// be created in one place and written to in another.
bool makeHeadlessScreens(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::string command = "cd '" + issueFolder() + "' && '" + binary("reader") + "' --headless --script '" + script() +
                          "' --out '" + dir.string() + "' > /dev/null";
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, which shows then rejects by its size.
std::vector<std::uint8_t> readScreen(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool shows(const TestTerminal& t, const std::vector<std::uint8_t>& screen, bool plain, std::string* why) {
    if (screen.size() != 4000) {
        if (why) *why = "not a screen file";
        return false;
    }
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t code = screen[static_cast<std::size_t>(i * 2)], attr = screen[static_cast<std::size_t>(i * 2 + 1)];
        const Cell& got = t.cells[static_cast<std::size_t>(i)];
        bool invisible = plain && (attr & 15) == ((attr >> 4) & 7);
        bool bar = code == reader::kFullCellCode || code == reader::kPartialCellCode;
        // A font terminal is sent the bar's shapes at codes of the font it is sent.
        bool codeOk = blank(code)         ? blank(got.code)
                      : invisible         ? blank(got.code)
                      : plain && bar      ? true
                      : bar               ? showsBarShape(t, code, got.code)
                                          : got.code == shownCode(code, plain);
        // A blank shows only its background (with iCE the blink bit is the bright half of it).
        const std::uint8_t background = t.ice ? 0xF0 : 0x70;
        bool shownBlank = invisible || blank(code) || (bar && blank(got.code));  // a bar's empty cell
        bool attrOk = shownBlank ? (got.attr & background) == (attr & background) : got.attr == attr;
        // Block art may come in another form that looks alike (the half blocks with their
        // colours swapped, a full block as a blank in its colour).
        auto a = halves(code, attr, t.ice), b = halves(got.code, got.attr, t.ice);
        if (a && b && !invisible) codeOk = attrOk = *a == *b;
        if (!codeOk || !attrOk) {
            if (why) {
                std::ostringstream s;
                s << "cell " << i % 80 + 1 << "," << i / 80 + 1 << ": wanted code " << int(code) << " attr 0x"
                  << std::hex << int(attr) << ", got code " << std::dec << int(got.code) << " attr 0x" << std::hex
                  << int(got.attr);
                *why = s.str();
            }
            return false;
        }
    }
    return true;
}

void typeKey(Session& s, const Dialect& d, const std::string& key) {
    s.send(d.keys.count(key) ? d.keys.at(key) : key);
    // The next key goes once the reader has taken this one and waits again (a lone Esc is
    // held a moment first: the next bytes must not make it a sequence's start).
    s.sync();
}

bool walkTour(Session& s, const Dialect& d, const std::filesystem::path& screens, std::string& why,
              const std::function<void(const std::string&)>& atCheckpoint) {
    const bool plain = d.answer == Answer::Nothing;
    std::ifstream in(script());
    std::string line;
    // Commands other than key and snap are skipped, as are empty lines and comments.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command[0] == '#') continue;
        if (command == "key") {
            for (std::string key; words >> key;) typeKey(s, d, key);
        } else if (command == "snap") {
            std::string name;
            words >> name;
            if (name == "now") continue;  // a moment of the opening, not a screen to wait for
            std::vector<std::uint8_t> expected = readScreen(screens / (name + ".screen"));
            // The opening alone takes a quarter of a minute.
            bool ok = s.until([&] { return shows(s.term, expected, plain); }, 30000);
            if (!ok) {
                // Nothing was pumped since the last comparison, so this repeat describes the same
                // screen and fills in the first differing cell.
                shows(s.term, expected, plain, &why);
                why = std::string(d.name) + ", checkpoint " + name + ": " + why;
                return false;
            }
            if (atCheckpoint) atCheckpoint(name);
        }
    }
    return true;
}

}  // namespace door_test
