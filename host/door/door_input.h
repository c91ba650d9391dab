// The caller's bytes as the door takes them: telnet commands out (options answered), the
// terminal's answers to the door's queries set aside, and the rest decoded into PC key
// strokes, in either dialect of BBS terminals (CTerm's own, VT-style).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/door/telnet.h"
#include "host/terminal/key_decoder.h"
#include "machine/keyboard.h"

namespace host::door {

class DoorInput {
public:
    // `telnet`: the bytes come over telnet (a socket); false for a local console.
    explicit DoorInput(bool telnet) : telnet_(telnet) {}

    struct Result {
        std::vector<emu::KeyStroke> keys;
        std::vector<std::string> reports;  // the terminal's answers (see terminal::DecodeResult)
        std::string replies;               // telnet answers for the caller
        int timingMarks = 0;               // timing marks asked for (see TelnetInput)
    };

    // Decodes what came; an Esc that may begin a sequence is held until more comes or flush().
    void feed(std::string_view bytes, Result& out);
    // Settles a held Esc as the Esc key (called when nothing more came for kEscapeWaitMs).
    void flush(Result& out);
    bool pending() const { return keys_.pending(); }

    // Byte 127 is Delete (CTerm) rather than Backspace (VT-style terminals).
    void setDeleteIsDel(bool on) { keys_.setOptions({on}); }

    const TelnetInput& telnet() const { return protocol_; }
    TelnetInput& telnet() { return protocol_; }

private:
    bool telnet_;
    TelnetInput protocol_;
    terminal::KeyDecoder keys_;
    std::string data_;
};

// How long a lone Esc waits for the rest of a sequence: longer than on a local terminal, as
// a sequence may come in two packets.
constexpr int kEscapeWaitMs = 120;

}  // namespace host::door
