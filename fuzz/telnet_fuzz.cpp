// Fuzz target for the door's input: telnet commands, the terminal's answers and key sequences
// in any mix, cut into reads at any place. Checks that decoding never fails or runs away, that
// no more comes out than went in, and that data escaped for telnet comes back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/door/door_input.h"
#include "host/door/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the dialect and where the reads are cut.
    const std::uint8_t control = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    host::door::DoorInput in(true);
    in.setDeleteIsDel(control & 1);
    host::door::DoorInput::Result r;
    const std::size_t chunk = 1 + (control >> 1);
    for (std::size_t at = 0; at < input.size(); at += chunk) in.feed(input.substr(at, chunk), r);
    in.flush(r);
    if (r.keys.size() > input.size()) std::abort();
    // Each answer to an option is three bytes, for at least three bytes of the caller's.
    if (r.replies.size() > input.size() + 3) std::abort();

    // Any bytes escaped for telnet read back as themselves.
    host::door::TelnetInput t;
    std::string back, replies;
    t.feed(host::door::escapeIac(input), back, replies);
    if (back != input || !replies.empty()) std::abort();
    return 0;
}
