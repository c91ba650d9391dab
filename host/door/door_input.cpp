#include "host/door/door_input.h"

namespace host::door {

void DoorInput::feed(std::string_view bytes, Result& out) {
    std::string_view data = bytes;
    if (telnet_) {
        data_.clear();
        protocol_.feed(bytes, data_, out.replies);
        data = data_;
    }
    // Enter as CR NUL: the NUL is no key (the decoder drops it), as LF after CR is none.
    for (auto& k : keys_.feed(data)) out.keys.push_back(k);
    for (auto& r : keys_.takeReports()) out.reports.push_back(std::move(r));
}

void DoorInput::flush(Result& out) {
    for (auto& k : keys_.flush()) out.keys.push_back(k);
    for (auto& r : keys_.takeReports()) out.reports.push_back(std::move(r));
}

}  // namespace host::door
