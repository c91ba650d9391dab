#include "host/door/door_screen.h"

#include <algorithm>
#include <iterator>

#include "host/terminal/screen_render.h"
#include "text/cp437.h"

namespace host::door {
namespace {

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four characters, and a short last group is padded with '='. A font of
// 4096 bytes is 1365 full groups and one byte over, so it gives 5464 characters ending in "==".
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
    // Lower blocks are sorted by height: one or two eighths become an underscore, three to five
    // the lower half, six or seven the full block. No result is a control byte, so sentCode can
    // return it without a further check.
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
    if (romGlyph && code == 255) return ' ';  // blank, and a byte telnet would double
    std::uint8_t sent = !romGlyph && !caps.fonts                    ? blockStandIn(terminal::blockElementFor(glyph))
                        : caps.c0Glyphs && !actsOnControl(code) ? code
                                                                : text::printableStandIn(code);
    return caps.asciiOnly ? static_cast<std::uint8_t>(text::asciiStandIn(sent)) : sent;
}

namespace {

// Whether redefined glyphs go in the font's homes: a terminal that loads fonts, sent more
// than plain ASCII.
bool homesGlyphs(const TerminalCaps& caps) { return caps.fonts && !caps.asciiOnly; }

}  // namespace

void DoorComposer::composeCodes(const terminal::TextSnapshot& s, const TerminalCaps& caps) {
    // The font sent: the homes' (door_font.h), or for a terminal that gets none the card's own.
    const bool homes = homesGlyphs(caps);
    if (homes) screen_.font = font_.font();
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<std::uint8_t>(code);
        std::optional<std::uint8_t> home;
        if (homes && s.redefined[c]) home = font_.homeOf(s.glyphs[c]);
        if (!homes) std::copy(s.glyphs[c].begin(), s.glyphs[c].end(), screen_.font.begin() + code * 16);
        codes_[c] = home ? *home : sentCode(c, s.glyphs[c], !s.redefined[c], caps);
    }
    screen_.ice = !s.blink;
    for (int i = 0; i < 16; ++i) {
        const emu::Rgb& c = s.colours[static_cast<std::size_t>(i)];
        screen_.palette[static_cast<std::size_t>(i)] = c;
        // A palette terminal gets the card's own colours, in SGR order; others the nearest.
        // Through a fade, a colour is held while it is nearly as near (reduceColourHeld).
        auto reduce = [&](terminal::ColourDepth depth, std::uint8_t shown) {
            return static_cast<std::uint8_t>(mapped_ ? terminal::reduceColourHeld(c, depth, shown) : terminal::reduceColour(c, depth));
        };
        fgMap_[i] = caps.palette ? static_cast<std::uint8_t>(terminal::sgrColour16(i)) : reduce(terminal::ColourDepth::Basic16, fgMap_[i]);
        bgMap_[i] = caps.palette || screen_.ice ? fgMap_[i] : reduce(terminal::ColourDepth::Basic8, bgMap_[i]);
        if (!caps.palette && fgMap_[i] != terminal::reduceColour(c, terminal::ColourDepth::Basic16)) held_ = true;
        if (!caps.palette && !screen_.ice && bgMap_[i] != terminal::reduceColour(c, terminal::ColourDepth::Basic8)) held_ = true;
    }
    mapped_ = true;
}

// Fits the font's homes to the screen; true when they changed. A code goes as itself where
// sentCode sends it so; the codes ROM glyphs are sent as keep their glyphs, and so do the
// blank and the blocks the encoder may write instead.
bool DoorComposer::fitFont(const terminal::TextSnapshot& s, const TerminalCaps& caps) {
    FontNeeds needs;
    for (int i = 0; i < emu::kTextColumns * emu::kTextRows; ++i) needs.shown.set(s.code(i));
    for (std::uint8_t c : {std::uint8_t{' '}, std::uint8_t{219}, std::uint8_t{220}, std::uint8_t{223}}) needs.romNeeded.set(c);
    const terminal::Glyph none{};
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<std::uint8_t>(code);
        needs.asItself[c] = sentCode(c, none, true, caps) == c;
        if (needs.shown[c] && !s.redefined[c]) needs.romNeeded.set(sentCode(c, s.glyphs[c], true, caps));
    }
    return font_.fit(s, needs);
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
        }
    }
    if (c.code == ' ') {
        // A blank shows no foreground (nor, without iCE, blink): all blanks on a background alike.
        c.fg = 7;
        if (!ice) c.blink = false;
    }
    return c;
}

const DoorScreen& DoorComposer::compose(const emu::Vga& vga, emu::Nanos now, const TerminalCaps& caps) {
    if (!(caps == caps_)) {
        watch_.forget();
        font_.reset();
        mapped_ = held_ = false;
    }
    caps_ = caps;
    const terminal::TextSnapshot& s = watch_.take(vga, now);
    // New codes, colours or homes may change any cell: all are composed again then. So are
    // colours held through a fade, once the DAC is at rest: they take the nearest again.
    bool all = s.lookChanged;
    if (!s.lookChanged && held_) {
        mapped_ = held_ = false;
        all = true;
    }
    if (homesGlyphs(caps) && (s.lookChanged || s.changedRows)) all = fitFont(s, caps) || all;
    if (all) composeCodes(s, caps);
    for (int i = 0; i < emu::kTextColumns * emu::kTextRows; ++i)
        if (all || (s.changedRows >> (i / emu::kTextColumns) & 1))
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

// The attribute is reset before the clear, so that the screen is not filled with a colour left
// over from earlier output.
std::string doorScreenStart() { return "\x1b[0m\x1b[?7l\x1b[?25l\x1b[2J\x1b[H"; }

std::string doorScreenEnd(const TerminalCaps& caps) {
    std::string out = "\x1b[0m";
    if (caps.palette) out += "\x1b]104\x1b\\";
    if (caps.fonts) out += "\x1b[0;0 D";
    out += "\x1b[?33l\x1b[?7h\x1b[?25h";
    return out;
}

namespace {

bool blankCode(std::uint8_t code) { return code == ' '; }

constexpr std::uint8_t kBlockCodes[] = {' ', 219, 220, 223};

terminal::Glyph glyphOf(const Font& font, std::uint8_t code) {
    terminal::Glyph g;
    std::copy_n(font.begin() + code * 16, 16, g.begin());
    return g;
}

// The cell as it is to be written after `current`: a blank keeps the foreground in force (and,
// without iCE, the blink), which it does not show.
DoorCell asWritten(const DoorCell& cell, const DoorCell* current, bool ice) {
    DoorCell c = cell;
    if (current && blankCode(c.code)) {
        c.fg = current->fg;
        if (!ice) c.blink = current->blink;
    }
    return c;
}

// Whether `cell` can be written after `current` without an SGR.
bool sameLook(const DoorCell& cell, const DoorCell& current, bool ice) {
    DoorCell c = asWritten(cell, &current, ice);
    return c.fg == current.fg && c.bg == current.bg && c.blink == current.blink;
}

// The terminal's attribute, once one has been set.
struct Attribute {
    bool set_ = false;
    DoorCell cell;
    const DoorCell* known() const { return set_ ? &cell : nullptr; }
    // The SGR to `to`, which is in force then.
    void set(std::string& out, const DoorCell& to) {
        appendSgr(out, known(), to);
        cell = to;
        set_ = true;
    }
};

// When the row from (column, row) on is blank in one background, and long enough for it to
// pay: the cursor there, that background, and the rest of the row erased (CSI K erases in
// the background in force). The attribute in force is updated; true when it was done.
bool eraseRest(std::string& out, const DoorScreen& next, int column, int row, terminal::CursorTrack& cursor,
               Attribute& attr) {
    constexpr int kShortestErased = 5;  // CSI K costs 3 bytes
    if (emu::kTextColumns - column < kShortestErased) return false;
    const DoorCell& first = next.at(column, row);
    if (!blankCode(first.code)) return false;
    for (int c = column + 1; c < emu::kTextColumns; ++c) {
        const DoorCell& cell = next.at(c, row);
        if (!blankCode(cell.code) || cell.bg != first.bg || (next.ice && cell.blink != first.blink)) return false;
    }
    cursor.moveTo(column, row);
    attr.set(out, asWritten(first, attr.known(), next.ice));
    out += "\x1b[K";
    cursor.written(column - 1, row);  // the cursor stays where the erasing began
    return true;
}

constexpr std::uint8_t kFullBlock = 219, kLowerHalf = 220, kUpperHalf = 223;

std::size_t sgrCost(const DoorCell* from, const DoorCell& to) {
    std::string s;
    appendSgr(s, from, to);
    return s.size();
}

// `cell` as written after `current`, in another form that looks alike when that one needs a
// shorter attribute change than the cell's own: the half blocks with their colours swapped, a full block as a
// blank in its colour and a blank as a full block (`blocks`: the terminal shows the code
// page's own blocks). A colour can become the background only where backgrounds have it (0-7,
// all 16 with iCE); a blinking cell keeps its form (blink shows in the foreground).
DoorCell cheapest(const DoorCell& cell, const DoorCell* current, bool ice, bool blocks) {
    DoorCell best = asWritten(cell, current, ice);
    if (!current || !blocks || (cell.blink && !ice)) return best;
    auto asBackground = [&](std::uint8_t colour) { return ice || colour < 8; };
    DoorCell other = cell;
    if ((cell.code == kUpperHalf || cell.code == kLowerHalf) && asBackground(cell.fg)) {
        other.code = cell.code == kUpperHalf ? kLowerHalf : kUpperHalf;
        std::swap(other.fg, other.bg);
    } else if (cell.code == kFullBlock && asBackground(cell.fg)) {
        other.code = ' ';
        other.bg = cell.fg;
    } else if (cell.code == ' ') {
        other.code = kFullBlock;
        other.fg = cell.bg;
    } else {
        return best;
    }
    if (ice) other.blink = other.bg >= 8;  // the blink bit is the bright half of the background
    other = asWritten(other, current, ice);
    // The form whose attribute change is the shorter.
    return sgrCost(current, other) < sgrCost(current, best) ? other : best;
}

// Which of a row's changed cells a pass writes: all, or those in a bright foreground apart
// from the others (blanks show no foreground and go with the others).
enum class Pass { All, Normal, Bright };

bool inPass(const DoorCell& cell, Pass pass) {
    return pass == Pass::All || (pass == Pass::Bright) == (!blankCode(cell.code) && cell.fg >= 8);
}

using Done = std::array<bool, emu::kTextColumns * emu::kTextRows>;

// The changed cells of `row` that `pass` writes, each with only the attribute changes it
// needs; a short gap whose cells need none is written over rather than jumped.
void appendRow(std::string& out, const DoorScreen* previous, const DoorScreen& next, terminal::CursorTrack& cursor,
               int row, bool blocks, Pass pass, Attribute& attr, Done* done = nullptr, const DoorCell* look = nullptr) {
    constexpr int kLongestGapWritten = 3;  // CSI C costs 3 bytes, CSI n C 4
    auto index = [&](int column) { return static_cast<std::size_t>(row * emu::kTextColumns + column); };
    for (int column = 0; column < emu::kTextColumns; ++column) {
        const DoorCell& cell = next.at(column, row);
        if ((previous && previous->at(column, row) == cell) || !inPass(cell, pass)) continue;
        if (done && (*done)[index(column)]) continue;
        if (look && !sameLook(cheapest(cell, look, next.ice, blocks), *look, next.ice)) continue;
        if (eraseRest(out, next, column, row, cursor, attr)) {
            if (done) for (int c = column; c < emu::kTextColumns; ++c) (*done)[index(c)] = true;
            return;
        }
        int gap = cursor.gapTo(column, row);
        bool fill = attr.known() && gap > 0 && gap <= kLongestGapWritten;
        for (int c = column - gap; fill && c < column; ++c) fill = sameLook(next.at(c, row), attr.cell, next.ice);
        if (fill) {
            for (int c = column - gap; c < column; ++c) {
                out += static_cast<char>(next.at(c, row).code);
                if (done) (*done)[index(c)] = true;
            }
            cursor.written(column - 1, row);
        }
        cursor.moveTo(column, row);
        DoorCell want = cheapest(cell, attr.known(), next.ice, blocks);
        attr.set(out, want);
        out += static_cast<char>(want.code);
        if (done) (*done)[index(column)] = true;
        cursor.written(column, row);  // auto-wrap is off: the last column keeps the cursor
    }
}

// A blank as the composer makes it, in background `bg`.
DoorCell blankIn(std::uint8_t bg, bool ice) {
    DoorCell b{' ', 7, bg, false};
    if (ice) b.blink = bg >= 8;  // the blink bit is the bright half of the background
    return b;
}

// The first cell of `row` that changed, or -1.
int firstChange(const DoorScreen& shown, const DoorScreen& next, int row) {
    for (int c = 0; c < emu::kTextColumns; ++c)
        if (!(shown.at(c, row) == next.at(c, row))) return c;
    return -1;
}

// The blank the rest of `row` is erased to from `column`: the cell's own there, else black.
DoorCell tailBlank(const DoorScreen& next, int column, int row) {
    const DoorCell& first = next.at(column, row);
    return blankIn(blankCode(first.code) ? first.bg : std::uint8_t{0}, next.ice);
}

// Erases `row` from `column` on (the cursor there, the blank's background, CSI K), and
// `shown`, what the terminal shows, with it.
void eraseTail(std::string& out, DoorScreen& shown, const DoorScreen& next, int column, int row,
               terminal::CursorTrack& cursor, Attribute& attr) {
    const DoorCell blank = tailBlank(next, column, row);
    cursor.moveTo(column, row);
    attr.set(out, asWritten(blank, attr.known(), next.ice));
    out += "\x1b[K";
    cursor.written(column - 1, row);  // the cursor stays where the erasing began
    std::fill(shown.cells.begin() + row * emu::kTextColumns + column, shown.cells.begin() + (row + 1) * emu::kTextColumns,
              blank);
}

// Whether erasing the rest of `row` from `column` pays before the cells are written: more
// of the changed cells there become that blank than cells that did not change would have
// to be written again.
bool tailErasePays(const DoorScreen& shown, const DoorScreen& next, int column, int row) {
    const DoorCell blank = tailBlank(next, column, row);
    int saved = 0, rewritten = 0;
    for (int c = column; c < emu::kTextColumns; ++c) {
        const DoorCell& cell = next.at(c, row);
        const bool changed = !(shown.at(c, row) == cell);
        if (changed && cell == blank) ++saved;
        if (!changed && !(cell == blank)) ++rewritten;
    }
    return saved > rewritten;
}

// The rank of an attribute in the order the passes of appendGrouped write: leaving bold or
// blink resets every attribute, so those come last.
int attributeRank(const DoorCell& c, bool ice) { return (c.fg >= 8 ? 1 : 0) + (!ice && c.blink ? 2 : 0); }

// The changed cells attribute by attribute: a pass over the screen writes every cell that can
// be written in the attribute in force (blanks under any foreground, block art in either
// form), the next pass the attribute cheapest to reach, ranked as above. Sparse changes in a
// few colours (a starfield, a palette of stars) cost a cursor move each but no SGR. False,
// with the work left undone, for a screen of more attributes than kMostPasses: one in many
// colours gains nothing from this order, and each pass reads the whole screen.
bool appendGrouped(std::string& out, DoorScreen* shown, const DoorScreen& next, terminal::CursorTrack& cursor,
                   int firstRow, bool blocks) {
    constexpr int kMostPasses = 48;
    Done done{};
    Attribute attr;
    // Rows whose changes are mostly cells going blank are erased from their first change on.
    for (int row = firstRow; shown && row < emu::kTextRows; ++row) {
        int column = firstChange(*shown, next, row);
        if (column >= 0 && tailErasePays(*shown, next, column, row)) eraseTail(out, *shown, next, column, row, cursor, attr);
    }
    const DoorScreen* previous = shown;
    for (int passes = 0;; ++passes) {
        std::optional<DoorCell> pass;
        std::size_t passCost = 0;
        int passRank = 0;
        for (int i = firstRow * emu::kTextColumns; i < emu::kTextColumns * emu::kTextRows; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (done[at] || (previous && previous->cells[at] == next.cells[at])) continue;
            DoorCell want = cheapest(next.cells[at], attr.known(), next.ice, blocks);
            int rank = attributeRank(want, next.ice);
            std::size_t cost = sgrCost(attr.known(), want);
            if (!pass || rank < passRank || (rank == passRank && cost < passCost)) {
                pass = want;
                passCost = cost;
                passRank = rank;
            }
        }
        if (!pass) return true;
        if (passes == kMostPasses) return false;
        attr.set(out, *pass);
        for (int row = firstRow; row < emu::kTextRows; ++row)
            appendRow(out, previous, next, cursor, row, blocks, Pass::All, attr, &done, &attr.cell);
    }
}

// The cells that changed, row by row. Leaving a bright foreground resets every attribute
// (SGR 0), so a row is also tried with its bright cells written apart, before or after the
// others, at the price of cursor moves; the shortest form is kept.
void appendRows(std::string& out, DoorScreen* shown, const DoorScreen& next, terminal::CursorTrack& cursor,
                int firstRow, bool blocks) {
    constexpr Pass kOrders[][2] = {{Pass::All, Pass::All}, {Pass::Normal, Pass::Bright}, {Pass::Bright, Pass::Normal}};
    Attribute attr;
    std::string best, trial;
    terminal::CursorTrack bestCursor(best, true), trialCursor(trial, true);
    for (int row = firstRow; row < emu::kTextRows; ++row) {
        Attribute bestAttr;
        for (std::size_t o = 0; o < std::size(kOrders); ++o) {
            trial.clear();
            trialCursor.follow(cursor);
            Attribute a = attr;
            appendRow(trial, shown, next, trialCursor, row, blocks, kOrders[o][0], a);
            if (kOrders[o][1] != Pass::All) appendRow(trial, shown, next, trialCursor, row, blocks, kOrders[o][1], a);
            if (o > 0 && trial.size() >= best.size()) continue;
            best.swap(trial);
            bestCursor.follow(trialCursor);
            bestAttr = a;
        }
        // And the row erased from its first change on, its other cells written after.
        int column = shown ? firstChange(*shown, next, row) : -1;
        if (column >= 0) {
            const auto from = shown->cells.begin() + row * emu::kTextColumns;
            std::array<DoorCell, emu::kTextColumns> before;
            std::copy(from, from + emu::kTextColumns, before.begin());
            trial.clear();
            trialCursor.follow(cursor);
            Attribute a = attr;
            eraseTail(trial, *shown, next, column, row, trialCursor, a);
            appendRow(trial, shown, next, trialCursor, row, blocks, Pass::All, a);
            if (trial.size() < best.size()) {
                best.swap(trial);
                bestCursor.follow(trialCursor);
                bestAttr = a;
            } else {
                std::copy(before.begin(), before.end(), from);
            }
        }
        out += best;
        cursor.follow(bestCursor);
        attr = bestAttr;
    }
}

// The cells that changed, row by row as above or, when shorter, attribute by attribute.
void appendCells(std::string& out, const DoorScreen* previous, const DoorScreen& next, terminal::CursorTrack& cursor,
                 int firstRow, bool blocks) {
    std::string rows, grouped;
    terminal::CursorTrack rowsCursor(rows, true), groupedCursor(grouped, true);
    rowsCursor.follow(cursor);
    groupedCursor.follow(cursor);
    // What the terminal shows as each form goes, when known.
    std::optional<DoorScreen> rowsShown, groupedShown;
    if (previous) rowsShown = groupedShown = *previous;
    appendRows(rows, rowsShown ? &*rowsShown : nullptr, next, rowsCursor, firstRow, blocks);
    const bool groupedWins = appendGrouped(grouped, groupedShown ? &*groupedShown : nullptr, next, groupedCursor, firstRow, blocks) &&
                             grouped.size() < rows.size();
    out += groupedWins ? grouped : rows;
    cursor.follow(groupedWins ? groupedCursor : rowsCursor);
}

}  // namespace

void DoorEncoder::appendFont(std::string& out, const DoorScreen& next, const TerminalCaps& caps) {
    static_assert(sizeof(Font) == 4096);
    // The ROM's font is the terminal's own code page 437 font, which it has built in.
    if (next.font == emu::romFont8x16()) {
        out += "\x1b[0;0 D";
        return;
    }
    // A font the terminal holds already is selected again: a few bytes instead of 5 KB.
    for (FontSlot& f : slots_) {
        if (f.font != next.font) continue;
        f.lastUsed = ++uses_;
        out += "\x1b[0;";
        appendNumber(out, f.slot);
        out += " D";
        return;
    }
    FontSlot* into = nullptr;
    if (slots_.size() < kFontSlots && caps.fontSlot + static_cast<int>(slots_.size()) <= 255) {
        slots_.push_back({next.font, caps.fontSlot + static_cast<int>(slots_.size()), 0});
        into = &slots_.back();
    } else {
        into = &*std::min_element(slots_.begin(), slots_.end(),
                                  [](const FontSlot& a, const FontSlot& b) { return a.lastUsed < b.lastUsed; });
        into->font = next.font;
    }
    into->lastUsed = ++uses_;
    // The built-in font is selected while the slot is loaded, so that selecting the slot again
    // redraws the screen with the new glyphs.
    out += "\x1b[0;0 D\x1bPCTerm:Font:";
    appendNumber(out, into->slot);
    out += ':';
    appendBase64(out, next.font.data(), next.font.size());
    out += "\x1b\\\x1b[0;";
    appendNumber(out, into->slot);
    out += " D";
}

void DoorEncoder::appendPalette(std::string& out, const DoorScreen* previous, const DoorScreen& next,
                                const TerminalCaps& caps) {
    if (!previous) sent_.fill(std::nullopt);  // the terminal's palette as it may be: unknown
    // Only the colours the screen shows: a fade of a picture in five colours sends five. A
    // full block that does not blink hides its background (with the card's font, where the
    // card has the code page's own block there).
    const bool solid = !caps.fonts || emu::isRomGlyph(kFullBlock, glyphOf(next.font, kFullBlock));
    std::array<bool, 16> used{};
    for (const DoorCell& c : next.cells) {
        if (c.code != ' ') used[c.fg & 15] = true;
        if (!solid || c.code != kFullBlock || (c.blink && !next.ice)) used[c.bg & 15] = true;
    }
    std::string entries;
    for (int i = 0; i < 16; ++i) {
        const emu::Rgb& c = next.palette[static_cast<std::size_t>(terminal::sgrColour16(i))];
        auto& sent = sent_[static_cast<std::size_t>(i)];
        if (!used[static_cast<std::size_t>(i)] || (sent && sent->r == c.r && sent->g == c.g && sent->b == c.b)) continue;
        sent = c;
        // The terminal's palette counts in SGR's order, as the cells do; bright colours at 8.
        entries += ';';
        appendNumber(entries, i);
        entries += ";rgb:";
        appendHex2(entries, c.r);
        entries += '/';
        appendHex2(entries, c.g);
        entries += '/';
        appendHex2(entries, c.b);
    }
    if (entries.empty()) return;
    out += "\x1b]4";
    out += entries;
    out += "\x1b\\";
}

std::string DoorEncoder::encode(const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps) {
    std::string out;
    if (caps.palette) appendPalette(out, previous, next, caps);
    if (caps.fonts && (!previous || previous->font != next.font)) appendFont(out, next, caps);
    if (!previous || previous->ice != next.ice) out += next.ice ? "\x1b[?33h" : "\x1b[?33l";
    const int skip = rowsLeftOut(caps.rows);
    terminal::CursorTrack cursor(out, previous ? previous->cursorVisible : true, 0, -skip, true);
    // A terminal with the card's font shows the blocks as the card has them, which may not
    // be the code page's own.
    bool blocks = !caps.fonts || std::all_of(std::begin(kBlockCodes), std::end(kBlockCodes), [&](std::uint8_t code) {
        return emu::isRomGlyph(code, glyphOf(next.font, code));
    });
    appendCells(out, previous, next, cursor, skip, blocks && !caps.asciiOnly);
    bool moved = !previous || previous->cursorColumn != next.cursorColumn || previous->cursorRow != next.cursorRow;
    cursor.finish(next.cursorVisible && next.cursorRow >= skip, next.cursorColumn, next.cursorRow, moved);
    return out;
}

std::string renderDoorScreen(const DoorScreen* previous, const DoorScreen& next, const TerminalCaps& caps) {
    DoorEncoder encoder;
    return encoder.encode(previous, next, caps);
}

}  // namespace host::door
