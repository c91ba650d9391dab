// The art source format (".art"): the text form in which the reader's pictures, the pop-up
// template and the opening frames are drawn, and the packer that turns a picture into the
// reader's stream of drawing codes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reader/images.h"

namespace art {

// One cell of a drawing. `written` is false for cells a picture leaves out: the reader does
// not touch them, so whatever the screen held shows there.
struct ArtCell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0;
    bool written = false;
};

enum class ArtKind { Picture, Template, Screen };

struct ArtSource {
    ArtKind kind;
    std::string name;
    int columns = 0, rows = 0;
    std::vector<ArtCell> cells;  // rows x columns, row-major
    int headerLine = 0;          // line of the `picture` / `template` / `screen` line
};

// Thrown for every fault in a drawing; the message reads "FILE:LINE: what to change".
struct ArtError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the text of an art file; `sourceName` is the FILE of error messages.
ArtSource parseArt(std::string_view text, const std::string& sourceName);
// Reads and parses a file; an unreadable file is an ArtError too.
ArtSource loadArt(const std::filesystem::path& file);

// The packed drawing-code stream of a picture (kind Picture, at most 80x25), in the codes the
// reader decodes (reader/images.h). It starts with a foreground and a background code and holds exactly 100 code-24 bytes.
std::vector<std::uint8_t> packPicture(const ArtSource& picture);

// Code bytes of the stream: the reader's own, since the reader decodes what the packer makes.
using reader::kBackground;
using reader::kBlankRun;
using reader::kBlinkToggle;
using reader::kCharRun;
using reader::kFirstLiteral;
using reader::kForeground;
using reader::kNextRow;
inline constexpr int kRowCodes = 100;  // code-24 bytes in every stream

}  // namespace art
