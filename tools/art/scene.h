// The art scene's text-mode formats, in and out of art sources: ANSI (.ans), raw screen
// dumps (.bin) and XBin (.xb), each with its SAUCE record.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/art/art.h"

namespace art {

enum class SceneFormat { Ansi, Bin, XBin };

// The format a file name's extension names (.ans, .bin, .xb, any case), if any.
std::optional<SceneFormat> sceneFormatOf(const std::filesystem::path& file);

// A file that cannot be read as its format. The message reads "offset N: what is wrong".
struct SceneError : std::runtime_error {
    SceneError(std::size_t at, const std::string& what);
    std::size_t offset;
};

// A drawing read from a scene file, before it becomes an art source: every cell the file
// draws is written; cells it never touches are left out.
struct SceneDrawing {
    int columns = 0, rows = 0;
    std::vector<ArtCell> cells;  // rows x columns
    ArtInfo info;
};

struct ImportOptions {
    bool cut = false;  // a picture larger than 80x25: cut it (with a warning) instead of refusing it
};

// Reads a file's bytes. Problems that lose nothing of the picture (a file ending inside an
// escape sequence, an unknown sequence, a damaged comment block) are warnings.
SceneDrawing importScene(std::span<const std::uint8_t> bytes, SceneFormat format, const ImportOptions& options,
                         std::vector<std::string>& warnings);

// The art source of a drawing, named after the file it goes to: `popup` is the pop-up
// template, a name of one of the reader's pictures a picture, and any other name a screen
// when the drawing is 80x25 with every cell written, else a picture. A picture leaves out
// only the end of a row, so cells a drawing leaves out before a row's last written cell are
// written as blanks; a template writes every cell.
ArtSource artOfDrawing(SceneDrawing drawing, const std::string& name);

// The file of an art source. ANSI wraps at column 80 and cannot hold characters 9, 10, 13,
// 26 and 27 (they are controls there), nor a left-out cell before a written one; .bin is
// always 80 columns. Cells left out are absent in ANSI and character 0 on attribute 0 in
// .bin and XBin. Throws ArtError for what the format cannot hold.
std::vector<std::uint8_t> exportScene(const ArtSource& source, SceneFormat format);

// An 80x25 text screen as XBin: its 4000 bytes of characters and attributes, the 16
// colours (6-bit R, G, B) and the 256 glyphs it is shown with.
std::vector<std::uint8_t> screenXbin(std::span<const std::uint8_t, 4000> screen,
                                     const std::array<std::uint8_t, 48>& palette,
                                     std::span<const std::uint8_t, 4096> font, bool iceColours);

// The card's 16 colours after a mode set, 6-bit.
const std::array<std::uint8_t, 48>& defaultPalette();

}  // namespace art
