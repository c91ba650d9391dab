// A small BBS terminal for the door's tests: it reads the door's stream (telnet commands out,
// IAC IAC as 255) through its own model of the sequences a CTerm-style terminal understands,
// and keeps the 80x25 cells, the palette and a loaded font, as a caller's terminal would.
// Backspace moves the cursor left, as on every terminal. With `vtControls` it takes the other
// C0 bytes as a VT-style terminal does (tmux, xterm.js): tab moves the cursor, the rest and
// DEL are dropped, and no glyph is shown.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace door_test {

struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t attr = 0x07;  // the PC attribute the SGR state stands for
};

struct Rgb8 {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};

class TestTerminal {
public:
    void feed(const std::string& bytes);

    std::array<Cell, 2000> cells{};
    int row = 0, column = 0;
    bool autoWrap = true;
    bool ice = false;
    bool cursorVisible = true;
    bool vtControls = false;
    // Palette entries the stream set, by SGR index (1 is red); nothing until set.
    std::array<std::optional<Rgb8>, 16> palette{};
    std::vector<std::array<std::optional<Rgb8>, 16>> paletteHistory;  // after each OSC 4
    std::optional<std::vector<std::uint8_t>> loadedFont;  // the last font loaded
    std::map<int, std::vector<std::uint8_t>> fonts;        // the fonts loaded, by slot
    int fontsLoaded = 0;
    int selectedFont = 0;
    int fontSelections = 0;
    std::uint64_t bytes = 0;
    int scrolls = 0;  // line feeds on the last row
    std::vector<std::string> telnetCommands;  // IAC commands seen, as their bytes
    std::string controlsSeen;                 // control bytes that reached the screen as text

    const Cell& at(int c, int r) const { return cells[static_cast<std::size_t>(r * 80 + c)]; }

private:
    void byte(std::uint8_t b);
    void sequence(const std::string& s);
    void osc(const std::string& s);
    void dcs(const std::string& s);
    void sgr(const std::vector<int>& p);
    void put(std::uint8_t b);
    void vtControl(std::uint8_t b);
    void lineFeed();
    std::uint8_t attr() const;

    enum class State { Text, Esc, Csi, Osc, OscEsc, Dcs, DcsEsc } state_ = State::Text;
    enum class Tn { Data, Iac, Opt, Sub, SubIac } tn_ = Tn::Data;
    std::string tnCommand_;
    std::string seq_;
    bool bold_ = false, blink_ = false;
    int fg_ = 7, bg_ = 0;  // SGR colour numbers
};

// Where the sample issue is built, and the programs.
std::string binary(const std::string& name);
std::string issueFolder();

}  // namespace door_test
