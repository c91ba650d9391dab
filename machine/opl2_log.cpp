/*
 * Turns recorded FM register writes, from text or DRO bytes, into a list of timed writes, and
 * plays such a list through a chip to get samples. parseFmCapture looks for the signature: DRO
 * bytes go to parseDro, which reads the version and passes the same Reader, now just past it, to
 * that version's parser; other bytes go to parseFmLog as a stream. The parsers build absolute
 * times that never step back, and renderFmWrites relies on that order when it takes the last
 * entry's time as the log's length. Malformed input ends in an FmLogError, so no partial list
 * comes back.
 */
#include "machine/opl2_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <string_view>

namespace emu {
namespace {

std::string lineError(std::size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Decimal milliseconds with an optional fraction -> nanoseconds (rounded to the nearest).
bool parseMillis(std::string_view s, Nanos& out) {
    if (s.empty()) return false;
    std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    // Twelve digits also keep the product below 10^18 ns, within 64 bits. Leading zeros count
    // towards the limit.
    if (whole.size() > 12) return false;  // over 30 years: not a log of a run
    Nanos ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return false;
        ms = ms * 10 + static_cast<Nanos>(c - '0');
    }
    Nanos ns = 0, scale = kMillisecond;
    bool roundUp = false;
    for (std::size_t i = 0; i < frac.size(); ++i) {
        char c = frac[i];
        if (c < '0' || c > '9') return false;
        // Each digit is worth a tenth of the one before: in "250.5" the 5 adds 5 * 100,000 ns.
        // After six digits scale is 1, so the seventh only decides the rounding and later ones are
        // merely checked to be digits.
        if (scale > 1) {
            scale /= 10;
            ns += static_cast<Nanos>(c - '0') * scale;
        } else if (i == 6) {
            roundUp = c >= '5';
        }
    }
    // Rounding may carry into the milliseconds: "0.9999999" gives 999,999 + 1 ns, exactly 1 ms.
    out = ms * kMillisecond + ns + (roundUp ? 1 : 0);
    return true;
}

bool parseHexByte(std::string_view s, std::uint8_t& out) {
    // Only one marker is removed, so "0x1F" and "1Fh" pass but "0x1Fh" still has three characters
    // and fails below. A bare "0x" is left whole and fails on the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
    if (s.empty() || s.size() > 2) return false;
    unsigned v = 0;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

// Bounded little-endian reader over a capture.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> d) : d_(d) {}
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return d_.size() - pos_; }
    // Called before each sequential read, so pos_ never passes the end and the subtraction in
    // left() cannot wrap.
    void need(std::size_t n, const char* what) const {
        if (left() < n) throw FmLogError(std::string("DRO capture truncated in ") + what);
    }
    std::uint8_t u8(const char* what) {
        need(1, what);
        return d_[pos_++];
    }
    std::uint16_t u16(const char* what) {
        need(2, what);
        std::uint16_t v = static_cast<std::uint16_t>(d_[pos_] | (d_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32(const char* what) {
        need(4, what);
        std::uint32_t v = 0;
        // Goes from the last byte to the first, so 78 56 34 12 becomes 0x12345678.
        for (int i = 3; i >= 0; --i) v = (v << 8) | d_[pos_ + i];
        pos_ += 4;
        return v;
    }
    // Clamped to keep left() valid; a caller finds out that the target was too far from what is
    // left.
    void seek(std::size_t p) { pos_ = std::min(p, d_.size()); }
    std::uint8_t at(std::size_t p) const { return p < d_.size() ? d_[p] : 0; }
    std::size_t size() const { return d_.size(); }

private:
    std::span<const std::uint8_t> d_;
    std::size_t pos_ = 0;
};

constexpr char kDroSignature[] = "DBRAWOPL";

std::vector<FmWrite> parseDroV1(Reader& r) {
    // Read only to step past it; times come from the delay commands.
    r.u32("header (length in ms)");
    std::uint32_t length = r.u32("header (data length)");
    std::uint8_t hardware = r.u8("header (hardware type)");
    (void)hardware;
    // Early captures store the hardware type in one byte, later ones in four: take four
    // when three zero bytes follow and the data length then fits the file exactly or better.
    std::size_t start = r.pos();
    // With the one-byte field, data starts at offset 21. For a length of 100, a 121-byte file
    // keeps that start, while a 124-byte file with zeros at 21 to 23 starts at 24.
    if (r.size() != start + length && r.size() >= start + 3 + length && r.at(start) == 0 &&
        r.at(start + 1) == 0 && r.at(start + 2) == 0)
        start += 3;
    r.seek(start);
    if (r.left() < length) throw FmLogError("DRO capture truncated: data shorter than its header says");

    std::vector<FmWrite> writes;
    Nanos now = 0;
    bool secondChip = false;
    const std::size_t end = start + length;
    while (r.pos() < end) {
        std::uint8_t code = r.u8("data");
        switch (code) {
            // Delays are stored less one: 0 waits 1 ms and FFh waits 256 ms.
            case 0x00: now += (Nanos{r.u8("delay")} + 1) * kMillisecond; break;
            case 0x01: now += (Nanos{r.u16("delay")} + 1) * kMillisecond; break;
            // The chip choice holds until the next 02h or 03h.
            case 0x02: secondChip = false; break;
            case 0x03: secondChip = true; break;
            default: {
                std::uint8_t reg = code;
                // Codes 00h to 04h are commands, so registers with those numbers need the escape:
                // 04 02 55 writes 55h to register 02h.
                if (code == 0x04) reg = r.u8("escaped register");
                std::uint8_t value = r.u8("register value");
                // The value is consumed even for the second chip, or the next command would be
                // read from the wrong byte.
                if (!secondChip) writes.push_back({now, reg, value});
            }
        }
    }
    // Reader stops only at the end of the file, so with bytes after the data a last command could
    // take its operands from them.
    if (r.pos() > end) throw FmLogError("DRO capture truncated: last command runs past the data");
    return writes;
}

std::vector<FmWrite> parseDroV2(Reader& r) {
    std::uint32_t pairs = r.u32("header (pair count)");
    r.u32("header (length in ms)");
    r.u8("header (hardware type)");
    std::uint8_t format = r.u8("header (format)");
    std::uint8_t compression = r.u8("header (compression)");
    std::uint8_t shortDelay = r.u8("header (short delay code)");
    std::uint8_t longDelay = r.u8("header (long delay code)");
    std::uint8_t mapLength = r.u8("header (register map length)");
    if (format != 0) throw FmLogError("DRO capture: unsupported data format " + std::to_string(format));
    if (compression != 0) throw FmLogError("DRO capture: unsupported compression " + std::to_string(compression));
    // A code has seven index bits, and map below has room for just 128 entries.
    if (mapLength > 128) throw FmLogError("DRO capture: register map longer than 128 entries");
    std::uint8_t map[128] = {};
    for (int i = 0; i < mapLength; ++i) map[i] = r.u8("register map");
    // Halving what is left avoids overflow in pairs * 2.
    if (r.left() / 2 < pairs) throw FmLogError("DRO capture truncated: fewer register pairs than its header says");

    std::vector<FmWrite> writes;
    Nanos now = 0;
    for (std::uint32_t i = 0; i < pairs; ++i) {
        // The declarators are evaluated in order, so the code byte is read before its value.
        std::uint8_t code = r.u8("data"), value = r.u8("data");
        // Delay codes are tested before the map, so they win over a register code of the same
        // number.
        if (code == shortDelay) {
            now += (Nanos{value} + 1) * kMillisecond;
        } else if (code == longDelay) {
            // Counts in steps of 256 ms: a value of 2 waits 768 ms.
            now += (Nanos{value} + 1) * 256 * kMillisecond;
        } else {
            int index = code & 0x7F;
            if (index >= mapLength)
                throw FmLogError("DRO capture: register code " + std::to_string(code) + " outside its register map");
            // Bit 7 marks the second chip: 85h is map entry 5 there, checked against the map but
            // dropped.
            if (!(code & 0x80)) writes.push_back({now, map[index], value});
        }
    }
    return writes;
}

}  // namespace

std::vector<FmWrite> parseFmLog(std::istream& in) {
    std::vector<FmWrite> writes;
    std::string line;
    std::size_t number = 0;
    Nanos last = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view s = line;
        if (std::size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
        std::string_view fields[3];
        int count = 0;
        std::size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i >= s.size()) break;
            std::size_t j = i;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            // Checked before storing, since fields has only three slots.
            if (count == 3) throw FmLogError(lineError(number, "too many fields (expected TIME_MS REG VALUE)"), number);
            fields[count++] = s.substr(i, j - i);
            i = j;
        }
        if (count == 0) continue;
        if (count != 3) throw FmLogError(lineError(number, "expected TIME_MS REG VALUE"), number);
        FmWrite w{};
        if (!parseMillis(fields[0], w.time))
            throw FmLogError(lineError(number, "bad time '" + std::string(fields[0]) + "' (decimal milliseconds)"), number);
        if (!parseHexByte(fields[1], w.reg))
            throw FmLogError(lineError(number, "bad register '" + std::string(fields[1]) + "' (hex 00-FF)"), number);
        if (!parseHexByte(fields[2], w.value))
            throw FmLogError(lineError(number, "bad value '" + std::string(fields[2]) + "' (hex 00-FF)"), number);
        // Equal times are allowed, so several writes may share a moment.
        if (w.time < last) throw FmLogError(lineError(number, "time goes backwards"), number);
        last = w.time;
        writes.push_back(w);
    }
    return writes;
}

bool isDro(std::span<const std::uint8_t> data) {
    // The size test comes first so that memcmp stays inside short input; the array's terminating
    // zero is not compared.
    return data.size() >= 8 && std::memcmp(data.data(), kDroSignature, 8) == 0;
}

std::vector<FmWrite> parseDro(std::span<const std::uint8_t> data) {
    if (!isDro(data)) throw FmLogError("not a DRO capture (no DBRAWOPL signature)");
    Reader r(data);
    r.seek(8);
    std::uint16_t major = r.u16("header (version)");
    std::uint16_t minor = r.u16("header (version)");
    if (major == 2 && minor == 0) return parseDroV2(r);
    // Version 1 is accepted with its two words in either order.
    if ((major == 0 && minor == 1) || (major == 1 && minor == 0)) return parseDroV1(r);
    throw FmLogError("DRO capture: unsupported version " + std::to_string(major) + "." + std::to_string(minor));
}

std::vector<FmWrite> parseFmCapture(std::span<const std::uint8_t> data) {
    if (isDro(data)) return parseDro(data);
    std::string text(data.begin(), data.end());
    if (text.find('\0') != std::string::npos) throw FmLogError("neither a DRO capture nor a text register log");
    // Reads `text` in place, so the string must outlive the stream. With no refill, the stream
    // ends at the string's end.
    struct ViewBuf : std::streambuf {
        explicit ViewBuf(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
    } buf(text);
    std::istream in(&buf);
    return parseFmLog(in);
}

std::vector<std::int16_t> renderFmWrites(const std::vector<FmWrite>& writes, Nanos end, Nanos tail, Nanos longest) {
    const Nanos last = writes.empty() ? 0 : writes.back().time;
    if (end == 0) end = last + tail;
    // `last` is checked too, because every write is fed to the chip even when an explicit `end`
    // comes earlier.
    if (end > longest || last > longest)
        throw FmLogError("the log runs " + std::to_string(std::max(end, last) / kSecond) + " s, longer than the " +
                         std::to_string(longest / kSecond) + " s this renders");
    FmChip chip;
    for (const FmWrite& w : writes) {
        // The address must go first: an OPL chip puts data in the register last selected.
        chip.writeAddress(w.time, w.reg);
        chip.writeData(w.time, w.value);
    }
    chip.renderUntil(end);
    return chip.samples();
}

}  // namespace emu
