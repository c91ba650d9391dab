// Reading recorded FM register writes: the text register log (the format writeFmLog writes)
// and DOSBox raw OPL captures (DRO, versions 1 and 2), plus rendering such a list of writes
// through the chip.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/fm_chip.h"

namespace emu {

// A malformed log or capture. For the text log `line()` is the 1-based line; 0 otherwise.
class FmLogError : public std::runtime_error {
public:
    FmLogError(const std::string& what, std::size_t line = 0) : std::runtime_error(what), line_(line) {}
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// Text log: one write a line, "TIME_MS REG VALUE" (e.g. "250.5 B0 31"): time in decimal
// milliseconds from the start, fractions allowed; register and value in hex (00..FF), an
// optional 0x or trailing h allowed; "#" starts a comment; blank lines are skipped. Times
// must not go backwards. Throws FmLogError naming the line.
std::vector<FmWrite> parseFmLog(std::istream& in);

// True when `data` starts with the DRO signature "DBRAWOPL".
bool isDro(std::span<const std::uint8_t> data);

// A DRO capture, version 1 or 2. Only writes to the first chip are kept (the second chip of
// dual-OPL2 and the OPL3's upper register set are dropped). Throws FmLogError on a bad
// signature, an unknown version or a truncated file.
std::vector<FmWrite> parseDro(std::span<const std::uint8_t> data);

// Either format, by the signature.
std::vector<FmWrite> parseFmCapture(std::span<const std::uint8_t> data);

// Renders `writes` (in time order) on a fresh chip up to `end` (0: the last write plus
// `tail`), returning the samples at the chip's rate. A render longer than `longest` (a
// log's times are untrusted) throws FmLogError instead of filling memory.
std::vector<std::int16_t> renderFmWrites(const std::vector<FmWrite>& writes, Nanos end = 0,
                                         Nanos tail = 2 * kSecond, Nanos longest = 30 * 60 * kSecond);

}  // namespace emu
