// Recorded FM register writes: the text log or a DRO capture (by the signature), then a
// short render of what was read. A bad log or capture is an FmLogError.
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/opl2_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::vector<emu::FmWrite> writes = emu::parseFmCapture(std::span<const std::uint8_t>(data, size));
        // At most a fifth of a second of sound, so that each input stays quick.
        emu::renderFmWrites(writes, 0, 10 * emu::kMillisecond, 200 * emu::kMillisecond);
    } catch (const emu::FmLogError&) {
    }
    return 0;
}
