// Quoting outside input in messages: a damaged file must not be able to retitle, clear or
// otherwise drive the user's terminal through an error line that echoes it.
#pragma once
#include <string>
#include <string_view>

namespace text {

// `bytes` in double quotes, every byte that is not printable ASCII (controls, DEL and 80h..FFh)
// written as \xNN, so that neither a NUL nor an escape sequence reaches the terminal.
std::string quoted(std::string_view bytes);

// The same for input that may be absurdly long: at most `limit` bytes are quoted, then
// "... (N bytes)" says how long it was.
std::string quoted(std::string_view bytes, std::size_t limit);

// The same without the quotes, for messages that quote a whole line in their own way.
std::string escapedControls(std::string_view bytes);

// A file or folder name as every message prints it: as it is when it is printable ASCII
// with no quote, backslash or space at either end, so ordinary names read as typed;
// otherwise in double quotes with every other byte (controls, DEL, 80h..FFh, the quote and
// the backslash themselves) written as \xNN, so that no name can drive the terminal and
// every name printed can be told back exactly.
std::string quotedName(std::string_view name);

}  // namespace text
