// The art source format (".art"): the text form in which the reader's pictures, the pop-up
// template and the opening frames are drawn, and the packer that turns a picture into the
// reader's stream of drawing codes.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace art {

// One cell of a drawing. `written` is false for cells a picture leaves out: the reader does
// not touch them, so whatever the screen held shows there.
struct ArtCell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0;
    bool written = false;
};

enum class ArtKind { Picture, Template, Screen };

// What an art file says about the picture besides its cells: the record that the art
// scene's formats carry (SAUCE) and what an XBin file brings of its own. All optional.
struct ArtInfo {
    std::vector<std::string> notes;  // the '#' lines before the kind line, without "# "
    std::string title, author, group;  // UTF-8; at most 35, 20 and 20 characters
    std::string date;                  // CCYYMMDD or empty
    std::string font = kDefaultFont;   // the font name art tools choose (ASCII, at most 22)
    bool iceColours = false;           // attribute bit 7 is a bright background, not blink
    int dots = 9;                      // character cell width: 9 (VGA text) or 8
    std::optional<std::array<std::uint8_t, 48>> palette;  // 16 colours, 6-bit R, G, B
    std::map<int, std::array<std::uint8_t, 16>> glyphs;     // glyphs drawn other than the card's ROM

    static constexpr const char* kDefaultFont = "IBM VGA";
};

struct ArtSource {
    ArtKind kind;
    std::string name;
    int columns = 0, rows = 0;
    std::vector<ArtCell> cells;  // rows x columns, row-major
    int headerLine = 0;          // line of the `picture` / `template` / `screen` line
    ArtInfo info = {};
};

// Thrown for every fault in a drawing; the message reads "FILE:LINE: what to change".
struct ArtError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the text of an art file; `sourceName` is the FILE of error messages.
ArtSource parseArt(std::string_view text, const std::string& sourceName);
// Reads and parses a file; an unreadable file is an ArtError too.
ArtSource loadArt(const std::filesystem::path& file);

// The text of an art file holding `source`, in the one form this writer gives: notes,
// kind, size, the info lines that differ from their defaults, then the layers (text rows
// without trailing blanks, fg digits up to the row's last written cell and a '.' when the
// rest is left out, bg digits without trailing 0s; no bg layer when all are 0).
// parseArt(writeArt(x)) gives x back. A text row that would read as a layer line ("---" or
// "--- ..."), which the format cannot hold, is an ArtError.
std::string writeArt(const ArtSource& source);

// The packed drawing-code stream of a picture (kind Picture, at most 80x25):
//   0-15 foreground, 16-23 background, 27 blink toggle, 24 next row (from the row start),
//   25 n: n+1 blanks, 26 n c: n+1 of character c, 32-255 one literal character.
// It starts with a foreground and a background code and holds exactly 100 code-24 bytes.
std::vector<std::uint8_t> packPicture(const ArtSource& picture);

// Code bytes of the stream.
inline constexpr std::uint8_t kNextRow = 24;
inline constexpr std::uint8_t kBlankRun = 25;
inline constexpr std::uint8_t kCharRun = 26;
inline constexpr std::uint8_t kBlinkToggle = 27;
inline constexpr int kRowCodes = 100;  // code-24 bytes in every stream

}  // namespace art
