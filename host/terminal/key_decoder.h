// Turning the bytes a terminal sends for key presses into PC key strokes: escape sequences
// for the cursor and function keys in their common forms, Alt as an Esc prefix or as 8-bit
// meta, control bytes, printable characters. Pure: no terminal is touched, so every form can be tested.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "machine/keyboard.h"

namespace host::terminal {

struct DecodeResult {
    std::vector<emu::KeyStroke> strokes;
    std::size_t consumed = 0;  // bytes used; the rest is the start of a sequence still arriving
    bool endsWithCarriageReturn = false;  // the last byte used was CR (a LF right after it is not a key)
    bool insideDroppedSequence = false;   // ended inside an overlong sequence that is being dropped
};

// What the previous input left behind that changes how the next begins.
struct DecodeCarry {
    bool afterCarriageReturn = false;    // a LF at the very start is not a key
    bool insideDroppedSequence = false;  // the start is the rest of a dropped sequence, up to its final byte
};

// Decodes `input`. When `final` is false an incomplete escape sequence at the end is left
// unconsumed (more bytes may follow); when true, whatever is left is taken as typed: a lone
// Esc is the Esc key, and an Esc before an unfinished sequence is Esc followed by its bytes.
// A byte with bit 7 set is the key of its low seven bits with Alt (8-bit meta); with `utf8`
// (the terminal's locale is UTF-8) meta comes as the UTF-8 form of U+0080..U+00FF, and other
// text, which no PC key types, is dropped.
DecodeResult decodeKeys(std::string_view input, bool final, DecodeCarry carry = {}, bool utf8 = true);

// Keeps the bytes of a sequence split across reads. The host feeds what it reads and, when
// nothing more has come for a short while (kEscapeTimeout), calls flush() to settle a lone Esc.
class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
    std::vector<emu::KeyStroke> feed(std::string_view bytes);
    std::vector<emu::KeyStroke> flush();
    bool pending() const { return !buffer_.empty(); }

private:
    std::vector<emu::KeyStroke> run(bool final);
    bool utf8_;
    std::string buffer_;
    DecodeCarry carry_;
};

// How long a lone Esc waits for the rest of a sequence.
constexpr int kEscapeTimeoutMs = 40;

}  // namespace host::terminal
