#include "host/door/door_font.h"

#include <algorithm>

#include "machine/vga.h"

namespace host::door {
namespace {

terminal::Glyph romGlyph(std::uint8_t code) {
    terminal::Glyph g;
    std::copy_n(emu::romFont8x16().begin() + code * 16, 16, g.begin());
    return g;
}

// The order spare codes are taken in: the glyphs least likely in text and art first (the C0
// glyphs, Greek and mathematics, accented letters), printable ASCII last.
std::vector<std::uint8_t> spareOrder() {
    std::vector<std::uint8_t> order;
    auto add = [&](int from, int to) {
        for (int c = from; c <= to; ++c) order.push_back(static_cast<std::uint8_t>(c));
    };
    add(1, 31);
    add(224, 254);
    add(128, 175);
    add(176, 223);
    add(33, 126);
    return order;
}

}  // namespace

Font DoorFont::romFont() { return emu::romFont8x16(); }

void DoorFont::reset() {
    homes_.clear();
    font_ = romFont();
}

std::vector<terminal::Glyph> leftFilledFamily(const terminal::Glyph& shape) {
    std::uint8_t run = 0;
    for (std::uint8_t row : shape) {
        if (row == 0) continue;
        if (run != 0 && row != run) return {};
        run = row;
    }
    // A run from the left edge: ones, then zeros.
    int dots = 0;
    while (dots < 8 && (run & (0x80 >> dots))) ++dots;
    if (run == 0 || static_cast<std::uint8_t>(0xFF00 >> dots) != run) return {};
    std::vector<terminal::Glyph> family;
    for (int w = 0; w <= 8; ++w) {
        if (w == dots) continue;
        terminal::Glyph g = shape;
        for (std::uint8_t& row : g)
            if (row != 0) row = static_cast<std::uint8_t>(0xFF00 >> w);
        if (w == 0) g.fill(0);
        family.push_back(g);
    }
    return family;
}

std::optional<std::uint8_t> DoorFont::homeOf(const terminal::Glyph& shape) const {
    for (const Home& h : homes_)
        if (h.shape == shape) return h.code;
    return std::nullopt;
}

bool DoorFont::fit(const terminal::TextSnapshot& s, const FontNeeds& needs) {
    const std::bitset<256>& romNeeded = needs.romNeeded;
    // The redefined glyphs the screen shows, with a code each shows at.
    std::vector<std::pair<terminal::Glyph, std::uint8_t>> shown;
    for (int c = 0; c < 256; ++c)
        if (needs.shown[static_cast<std::size_t>(c)] && s.redefined[static_cast<std::size_t>(c)])
            shown.emplace_back(s.glyphs[static_cast<std::size_t>(c)], static_cast<std::uint8_t>(c));
    // A home is good while its code shows its shape in the font: not one a cell needs with
    // the ROM's glyph (unless that is the shape).
    auto good = [&](const Home& h) { return !romNeeded[h.code] || h.shape == romGlyph(h.code); };
    bool fits = std::all_of(homes_.begin(), homes_.end(), good) &&
                std::all_of(shown.begin(), shown.end(), [&](const auto& g) { return homeOf(g.first).has_value(); });
    if (fits) return false;

    // The shapes wanted: those shown, then their families.
    std::vector<std::pair<terminal::Glyph, std::optional<std::uint8_t>>> wanted;
    for (const auto& [shape, code] : shown) wanted.emplace_back(shape, code);
    for (const auto& [shape, code] : shown)
        for (const terminal::Glyph& g : leftFilledFamily(shape)) wanted.emplace_back(g, std::nullopt);
    auto isWanted = [&](const terminal::Glyph& g) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == g; });
    };
    std::vector<Home> homes;
    std::bitset<256> taken;
    for (const Home& h : homes_)
        if (good(h) && isWanted(h.shape)) {
            homes.push_back(h);
            taken.set(h.code);
        }
    auto freeCode = [&](int c) {
        auto code = static_cast<std::uint8_t>(c);
        return needs.asItself[code] && !taken[code] && !romNeeded[code];
    };
    static const std::vector<std::uint8_t> kSpares = spareOrder();
    for (const auto& want : wanted) {
        const terminal::Glyph& shape = want.first;
        const std::optional<std::uint8_t>& own = want.second;
        if (std::any_of(homes.begin(), homes.end(), [&](const Home& h) { return h.shape == shape; })) continue;
        std::optional<std::uint8_t> code;
        // A shape the ROM has at a code that can be sent keeps that code, in no font slot.
        for (int c = 0; c < 256 && !code; ++c)
            if (needs.asItself[static_cast<std::size_t>(c)] && !taken[static_cast<std::size_t>(c)] &&
                romGlyph(static_cast<std::uint8_t>(c)) == shape)
                code = static_cast<std::uint8_t>(c);
        if (!code && own && freeCode(*own)) code = own;
        for (std::size_t i = 0; i < kSpares.size() && !code; ++i)
            if (freeCode(kSpares[i])) code = kSpares[i];
        if (!code) continue;  // no code left: the cells fall back to a stand-in
        homes.push_back({shape, *code});
        taken.set(*code);
    }
    homes_ = std::move(homes);
    font_ = romFont();
    for (const Home& h : homes_) std::copy(h.shape.begin(), h.shape.end(), font_.begin() + h.code * 16);
    return true;
}

}  // namespace host::door
