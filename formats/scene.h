// The art scene's text-mode formats, read into drawings and written from them: ANSI (.ans), raw screen
// dumps (.bin) and XBin (.xb), each with its SAUCE record. Below the tools and the hosts:
// the art packer imports and exports through it, the headless host writes its checkpoints as XBin.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/picture.h"

namespace formats {

enum class SceneFormat { Ansi, Bin, XBin };

// The format a file name's extension names (any case), if any: .ans, and .asc, .nfo and
// .diz (text art in code page 437, read as ANSI), .bin, .xb.
std::optional<SceneFormat> sceneFormatOf(const std::filesystem::path& file);

// A file that cannot be read as its format. The message reads "offset N: what is wrong".
struct SceneError : std::runtime_error {
    SceneError(std::size_t at, const std::string& what);
    std::size_t offset;
};

// What a file cannot hold of a drawing being exported; the message says where and what.
struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A drawing read from or written to a scene file: every cell the file draws is written;
// cells it never touches are left out.
struct SceneDrawing {
    int columns = 0, rows = 0;
    std::vector<Cell> cells;  // rows x columns
    Info info;
};

// The most cells a drawing read from a file may have (a 16 MiB .bin holds as many).
inline constexpr long kMostCells = 1L << 23;

struct ImportOptions {
    // A picture larger than 80x25: read it whole (to cut or split) instead of refusing it.
    bool whole = false;
    // The columns of a .bin file, over what its SAUCE record says; 0: SAUCE's, else 160.
    int binWidth = 0;
};

// Reads a file's bytes. Problems that lose nothing of the picture (a file ending inside an
// escape sequence, an unknown sequence, a damaged comment block) are warnings, each once.
SceneDrawing importScene(std::span<const std::uint8_t> bytes, SceneFormat format, const ImportOptions& options,
                         std::vector<std::string>& warnings);

// What an 80x25 screen shows of a drawing when its top-left cell is at `row`, `column`
// (from 0, inside the drawing): at most 80x25 cells, the info kept.
SceneDrawing screenOf(const SceneDrawing& drawing, int row, int column);

// The file of a drawing (at most 80x25). ANSI wraps at column 80 and cannot hold characters
// 9, 10, 13, 26 and 27 (they are controls there), nor a left-out cell before a written one;
// .bin is always 80 columns. Cells left out are absent in ANSI and character 0 on attribute
// 0 in .bin and XBin. Throws ExportError for what the format cannot hold; what it leaves out
// (ANSI and .bin have no palette and no glyphs) is one warning.
std::vector<std::uint8_t> exportScene(const SceneDrawing& drawing, SceneFormat format,
                                      std::vector<std::string>& warnings);

// An 80x25 text screen as XBin: its 4000 bytes of characters and attributes, the 16
// colours (6-bit R, G, B) and the 256 glyphs it is shown with.
std::vector<std::uint8_t> screenXbin(std::span<const std::uint8_t, 4000> screen,
                                     const std::array<std::uint8_t, 48>& palette,
                                     std::span<const std::uint8_t, 4096> font, bool iceColours);

// The card's 16 colours after a mode set, 6-bit.
const std::array<std::uint8_t, 48>& defaultPalette();

}  // namespace formats
