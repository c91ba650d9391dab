#include "host/door/door_input.h"

#include <string>

namespace host::door {

void DoorInput::feed(std::string_view bytes, Result& out) {
    data_.clear();
    if (telnet_) {
        protocol_.feed(bytes, data_, out.replies);
        out.timingMarks += protocol_.takeTimingMarks();
    } else {
        data_.assign(bytes);
    }
    // Bytes 128-255 are code page 437 text from the caller's terminal, which no PC key types
    // (BBS terminals send Alt as an Esc prefix, not as 8-bit meta): they are not keys.
    std::erase_if(data_, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    std::string_view data = data_;
    // Enter as CR NUL: the NUL is no key (the decoder drops it), as LF after CR is none.
    for (auto& k : keys_.feed(data)) out.keys.push_back(k);
    for (auto& r : keys_.takeReports()) out.reports.push_back(std::move(r));
}

void DoorInput::flush(Result& out) {
    for (auto& k : keys_.flush()) out.keys.push_back(k);
    for (auto& r : keys_.takeReports()) out.reports.push_back(std::move(r));
}

}  // namespace host::door
