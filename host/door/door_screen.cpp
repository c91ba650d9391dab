#include "host/door/door_screen.h"

#include <algorithm>

#include "host/terminal/screen_render.h"
#include "text/cp437.h"

namespace host::door {
namespace {

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < size) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kBase64[v & 63] : '=';
    }
}

void appendHex2(std::string& out, std::uint8_t v) {
    const char* digits = "0123456789abcdef";
    out += digits[v >> 4];
    out += digits[v & 15];
}

// The code page byte closest to a block element, for terminals that cannot load glyphs.
std::uint8_t blockStandIn(char32_t block) {
    switch (block) {
        case U' ': return ' ';
        case U'\u2588': return 219;  // full block
        case U'\u2580': return 223;  // upper half
        case U'\u2590': return 222;  // right half
        case U'\u2581': case U'\u2582': return '_';
        case U'\u2583': case U'\u2584': case U'\u2585': return 220;  // lower half
        case U'\u2586': case U'\u2587': return 219;
        case U'\u258F': case U'\u258E': return 179;  // a thin line at the left
        case U'\u258D': case U'\u258C': case U'\u258B': return 221;  // left half
        case U'\u258A': case U'\u2589': return 219;
        default: return 177;  // a shaded cell: something is there
    }
}

// The SGR parameters that bring the terminal's attribute from `from` to `to`.
void appendSgr(std::string& out, const DoorCell* from, const DoorCell& to) {
    bool bold = to.fg >= 8, fromBold = from && from->fg >= 8;
    bool reset = !from || (fromBold && !bold) || (from->blink && !to.blink);
    std::string params;
    auto add = [&](int p) {
        if (!params.empty()) params += ';';
        appendNumber(params, p);
    };
    if (reset) add(0);
    if (bold && (reset || !fromBold)) add(1);
    if (to.blink && (reset || !from->blink)) add(5);
    int fg = to.fg & 7, bg = to.bg & 7;
    if ((reset && fg != 7) || (!reset && fg != (from->fg & 7))) add(30 + fg);
    if ((reset && bg != 0) || (!reset && bg != (from->bg & 7))) add(40 + bg);
    if (params.empty()) return;
    out += "\x1b[";
    out += params;
    out += 'm';
}

}  // namespace

bool actsOnControl(std::uint8_t code) {
    return code == 0 || (code >= 7 && code <= 14) || code == 24 || code == 26 || code == 27;
}

std::uint8_t sentCode(std::uint8_t code, const std::array<std::uint8_t, 16>& glyph, bool romGlyph,
                      const TerminalCaps& caps) {
    std::uint8_t sent = !romGlyph && !caps.fonts                    ? blockStandIn(terminal::blockElementFor(glyph))
                        : caps.c0Glyphs && !actsOnControl(code) ? code
                                                                : text::printableStandIn(code);
    return caps.asciiOnly ? static_cast<std::uint8_t>(text::asciiStandIn(sent)) : sent;
}

void DoorComposer::composeCodes(const terminal::TextSnapshot& s, const TerminalCaps& caps) {
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<std::uint8_t>(code);
        std::copy(s.glyphs[c].begin(), s.glyphs[c].end(), screen_.font.begin() + code * 16);
        codes_[c] = sentCode(c, s.glyphs[c], !s.redefined[c], caps);
    }
    screen_.ice = !s.blink;
    for (int i = 0; i < 16; ++i) {
        const emu::Rgb& c = s.colours[static_cast<std::size_t>(i)];
        screen_.palette[static_cast<std::size_t>(i)] = c;
        // A palette terminal gets the card's own colours, in SGR order; others the nearest.
        fgMap_[i] = static_cast<std::uint8_t>(
            caps.palette ? terminal::sgrColour16(i) : terminal::reduceColour(c, terminal::ColourDepth::Basic16));
        bgMap_[i] = caps.palette || screen_.ice ? fgMap_[i]
                                                : static_cast<std::uint8_t>(terminal::reduceColour(c, terminal::ColourDepth::Basic8));
    }
}

DoorCell DoorComposer::cell(std::uint8_t code, std::uint8_t attr, const terminal::TextSnapshot& s,
                            const TerminalCaps& caps) const {
    DoorCell c;
    const bool ice = screen_.ice;
    int fg = attr & 15, bg = ice ? attr >> 4 : (attr >> 4) & 7;
    c.code = codes_[code];
    c.fg = fgMap_[fg];
    c.bg = bgMap_[bg];
    // With iCE the blink bit is the bright half of the background.
    c.blink = ice ? c.bg >= 8 : (attr & 0x80) != 0;
    if (!caps.palette) {
        const emu::Rgb &f = s.colours[static_cast<std::size_t>(fg)], &b = s.colours[static_cast<std::size_t>(bg)];
        if (c.fg == c.bg || (f.r == b.r && f.g == b.g && f.b == b.b)) {
            // Colours that came out alike show nothing (at full black, a blank screen).
            c.code = ' ';
            c.fg = 7;
            if (!ice) c.blink = false;
        }
    }
    return c;
}

const DoorScreen& DoorComposer::compose(const emu::Vga& vga, emu::Nanos now, const TerminalCaps& caps) {
    if (!(caps == caps_)) watch_.forget();
    caps_ = caps;
    const terminal::TextSnapshot& s = watch_.take(vga, now);
    // New codes or colours may change any cell: all are composed again then.
    if (s.lookChanged) composeCodes(s, caps);
    for (int i = 0; i < emu::kTextColumns * emu::kTextRows; ++i)
        if (s.lookChanged || (s.changedRows >> (i / emu::kTextColumns) & 1))
            screen_.cells[static_cast<std::size_t>(i)] = cell(s.code(i), s.attribute(i), s, caps);
    screen_.cursorVisible = s.cursorVisible;
    screen_.cursorColumn = s.cursorColumn;
    screen_.cursorRow = s.cursorRow;
    return screen_;
}

DoorScreen composeDoorScreen(const emu::Vga& vga, const TerminalCaps& caps) {
    DoorComposer composer;
    return composer.compose(vga, 0, caps);
}

int rowsLeftOut(int rows) { return rows > 0 && rows < emu::kTextRows ? emu::kTextRows - rows : 0; }

std::string doorScreenStart() { return "\x1b[0m\x1b[?7l\x1b[?25l\x1b[2J\x1b[H"; }

std::string doorScreenEnd(const TerminalCaps& caps) {
    std::string out = "\x1b[0m";
    if (caps.palette) out += "\x1b]104\x1b\\";
    if (caps.fonts) out += "\x1b[0;0 D";
    out += "\x1b[?33l\x1b[?7h\x1b[?25h";
    return out;
}

std::string renderDoorScreen(const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps) {
    std::string out;
    if (caps.palette) {
        std::string entries;
        for (int i = 0; i < 16; ++i) {
            const emu::Rgb& c = next.palette[static_cast<std::size_t>(i)];
            if (previous) {
                const emu::Rgb& p = previous->palette[static_cast<std::size_t>(i)];
                if (p.r == c.r && p.g == c.g && p.b == c.b) continue;
            }
            // The terminal's palette counts in SGR's order; bright colours follow at 8.
            entries += ';';
            appendNumber(entries, terminal::sgrColour16(i));
            entries += ";rgb:";
            appendHex2(entries, c.r);
            entries += '/';
            appendHex2(entries, c.g);
            entries += '/';
            appendHex2(entries, c.b);
        }
        if (!entries.empty()) {
            out += "\x1b]4";
            out += entries;
            out += "\x1b\\";
        }
    }
    if (caps.fonts && (!previous || previous->font != next.font)) {
        // The built-in font is selected while the slot is loaded, so that selecting the slot
        // again redraws the screen with the new glyphs.
        static_assert(sizeof(Font) == 4096);
        int slot = caps.fontSlot;
        out += "\x1b[0;0 D\x1bPCTerm:Font:";
        appendNumber(out, slot);
        out += ':';
        appendBase64(out, next.font.data(), next.font.size());
        out += "\x1b\\\x1b[0;";
        appendNumber(out, slot);
        out += " D";
    }
    if (!previous || previous->ice != next.ice) out += next.ice ? "\x1b[?33h" : "\x1b[?33l";

    const int skip = rowsLeftOut(caps.rows);
    terminal::CursorTrack cursor(out, previous ? previous->cursorVisible : true, 0, -skip);
    const DoorCell* attr = nullptr;  // the terminal's attribute, once one has been set
    DoorCell current;
    for (int row = skip; row < emu::kTextRows; ++row) {
        for (int column = 0; column < emu::kTextColumns; ++column) {
            const DoorCell& cell = next.at(column, row);
            if (previous && previous->at(column, row) == cell) continue;
            cursor.moveTo(column, row);
            appendSgr(out, attr, cell);
            current = cell;
            attr = &current;
            out += static_cast<char>(cell.code);
            cursor.written(column, row);  // auto-wrap is off: the last column keeps the cursor
        }
    }
    bool moved = !previous || previous->cursorColumn != next.cursorColumn || previous->cursorRow != next.cursorRow;
    cursor.finish(next.cursorVisible && next.cursorRow >= skip, next.cursorColumn, next.cursorRow, moved);
    return out;
}

}  // namespace host::door
