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

#include "formats/picture.h"
#include "reader/images.h"

namespace art {

// A cell of a drawing and what an art file says about the picture besides its cells: the
// same as the art scene's formats hold, so that importing and exporting loses nothing.
using ArtCell = formats::Cell;
using ArtInfo = formats::Info;

enum class ArtKind { Picture, Template, Screen };

// A place where the drawing shows one of the values: a run of cells in one row,
// marked in the fields layer, which the value fills from the left (blanks after it).
struct ArtField {
    char mark = 0;       // the letter that marks its cells
    std::string value;   // what it shows: "number", "number:2", "name:upper", ...
    int row = 0, column = 0, width = 0;  // first cell, 0-based, and the run's length
    int line = 0;        // the fields layer's line that marks it
};

// What a drawing draws of the issue as art, not as a field (a big block logo, block
// numerals), by the key of issue.txt it stands for: `drawn name GLOWTUBE`, `drawn number 5`.
// The issue tool warns when the issue names another.
struct ArtDrawn {
    std::string key;    // "name" or "number"
    std::string value;  // as drawn
    int line = 0;
};

struct ArtSource {
    ArtKind kind;
    std::string name;
    int columns = 0, rows = 0;
    std::vector<ArtCell> cells;  // rows x columns, row-major
    int headerLine = 0;          // line of the `picture` / `template` / `screen` line
    ArtInfo info = {};
    std::vector<ArtField> fields{};  // in the order of the fields layer
    std::vector<ArtDrawn> drawn{};   // in the order of their lines
};

// Thrown for every fault in a drawing; the message reads "FILE:LINE: what to change".
struct ArtError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole of `file`, for the loaders: at most `limit` bytes. An ArtError "FILE:1: ..." when
// it cannot be opened or read, or when it is larger (then `tooLarge` is what the message says).
std::string readArtInput(const std::filesystem::path& file, std::size_t limit, const std::string& tooLarge);

// Parses the text of an art file; `sourceName` is the FILE of error messages. The ArtError
// holds every fault of header lines and layer rows, one line each, up to a fault that leaves
// the rest without a meaning (no kind or size line, a bad layer line).
ArtSource parseArt(std::string_view text, const std::string& sourceName);
// Reads and parses a file; an unreadable file is an ArtError too.
ArtSource loadArt(const std::filesystem::path& file);

// The text of an art file holding `source`, in the one form this writer gives: notes,
// kind, size, the info lines that differ from their defaults, a `field` line for each field
// letter (in the order its first cell comes in the fields layer), then the layers (text rows
// without trailing blanks, fg digits up to the row's last written cell and a '.' when the
// rest is left out, bg digits without trailing 0s and no bg layer when all are 0, fields
// rows up to the last row with a field, '.' for a cell without one up to the row's last
// field cell, a lone '.' for a row without any; no fields layer without fields).
// parseArt(writeArt(x)) gives x back. A text row that would read as a layer line ("---" or
// "--- ...") is written with a '\' in front, and one that starts with '\'s and "---" with one
// '\' more: the parser takes one away.
std::string writeArt(const ArtSource& source);

// The values fields show, by key ("number", "name"), as UTF-8 text, and the file they come from.
struct ArtValues {
    std::string source;
    std::map<std::string, std::string> byKey;
    std::map<std::string, int> lineOf;  // the line each key is on
};

// A values file: one `KEY VALUE` a line (KEY letters, digits and '_'; VALUE the rest of the
// line), '#' comments, blank lines. Faults throw ArtError "FILE:LINE: what to change".
ArtValues parseArtValues(std::string_view text, const std::string& sourceName);
ArtValues loadArtValues(const std::filesystem::path& file);

// The text a field's value stands for: "KEY" as given; "KEY:N" a whole number with at least N
// digits (zeros in front); "KEY:words" a whole number 0 to 99 in English words; "KEY:upper",
// "KEY:lower" the text in upper or lower case, "KEY:spaced" with a blank between its
// characters, and text forms one after another ("KEY:lower:spaced"). Throws ArtError
// (without a place) on a fault.
std::string fieldText(const std::string& value, const ArtValues& values);
// Whether `forms` (what follows KEY: in a field's value) is forms fieldText knows: one number
// form ("2", "words"), or text forms one after another ("upper", "lower", "spaced":
// "lower:spaced", which writes "g l o w t u b e" for GLOWTUBE).
bool validFieldForms(std::string_view forms);

// Writes every field's text into its cells, the characters from the field's first cell and
// blanks after them, colours unchanged. A value that is missing, has no code page 437 form or
// is longer than its field throws ArtError naming `sourceName`, the line and the column.
void fillFields(ArtSource& art, const ArtValues& values, const std::string& sourceName);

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
