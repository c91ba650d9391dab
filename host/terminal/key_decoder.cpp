#include "host/terminal/key_decoder.h"

#include <optional>

#include "text/cp437.h"

namespace host::terminal {
namespace {

emu::KeyStroke named(const char* name) { return *emu::keyStrokeByName(name); }

// The xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
void applyModifiers(emu::KeyStroke& k, int parameter) {
    if (parameter < 2) return;
    int bits = parameter - 1;
    if (bits & 1) k.shift = true;
    if (bits & (2 | 8)) k.alt = true;
    if (bits & 4) k.ctrl = true;
}

// A key from a single byte (no Esc): control bytes, printable ASCII. Nothing for bytes no PC
// key types (other controls, non-ASCII text).
std::optional<emu::KeyStroke> singleByteKey(unsigned char b) {
    switch (b) {
        case 0x0D: case 0x0A: return named("Enter");
        case 0x09: return named("Tab");
        case 0x08: case 0x7F: return named("Backspace");
        case 0x1B: return named("Esc");
        default: break;
    }
    if (b >= 1 && b <= 26) {  // Ctrl-A .. Ctrl-Z (Ctrl-C is byte 3)
        auto k = emu::keyStrokeForChar(static_cast<char>('a' + b - 1));
        if (k) k->ctrl = true;
        return k;
    }
    if (b >= 0x20 && b < 0x7F) return emu::keyStrokeForChar(static_cast<char>(b));
    return std::nullopt;
}

// Keys of CSI sequences ending in '~': ESC [ n ~ and ESC [ n ; m ~.
std::optional<emu::KeyStroke> tildeKey(int n) {
    switch (n) {
        case 1: case 7: return named("Home");
        case 2: return named("Ins");
        case 3: return named("Del");
        case 4: case 8: return named("End");
        case 5: return named("PgUp");
        case 6: return named("PgDn");
        case 11: return named("F1");
        case 12: return named("F2");
        case 13: return named("F3");
        case 14: return named("F4");
        case 15: return named("F5");
        case 17: return named("F6");
        case 18: return named("F7");
        case 19: return named("F8");
        case 20: return named("F9");
        case 21: return named("F10");
        // F11 and F12 are the host's keys (host/interactive/host_keys.h), by their make codes.
        case 23: return emu::KeyStroke{{0x57}};
        case 24: return emu::KeyStroke{{0x58}};
        default: return std::nullopt;
    }
}

// Keys named by the final letter of CSI and SS3 sequences.
std::optional<emu::KeyStroke> letterKey(char c) {
    switch (c) {
        case 'A': return named("Up");
        case 'B': return named("Down");
        case 'C': return named("Right");
        case 'D': return named("Left");
        case 'H': return named("Home");
        case 'F': return named("End");
        case 'P': return named("F1");
        case 'Q': return named("F2");
        case 'R': return named("F3");
        case 'S': return named("F4");
        // CTerm's own: End, PgUp, PgDn, Ins.
        case 'K': return named("End");
        case 'V': return named("PgUp");
        case 'U': return named("PgDn");
        case '@': return named("Ins");
        default: return std::nullopt;
    }
}

// Longest unfinished escape sequence worth waiting for the rest of.
constexpr std::size_t kMaxSequence = 32;

enum class Parse { Done, Incomplete };

// Whether `bytes` (starting with a UTF-8 lead byte, shorter than its sequence) can still
// become a well-formed character.
bool completesLater(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (bytes.size() >= need) return false;
    for (std::size_t k = 1; k < bytes.size(); ++k)
        if ((static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80) return false;
    return true;
}

struct Decoder {
    std::string_view in;
    bool final;
    bool utf8;
    DecodeOptions options;
    DecodeResult out;

    void emit(std::optional<emu::KeyStroke> k) {
        if (k) out.strokes.push_back(*k);
    }

    // A CSI sequence starting at `i` (ESC [ ...). Sets `next` past it.
    Parse csi(std::size_t i, std::size_t& next) {
        std::size_t j = i + 2;
        if (j < in.size() && in[j] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
            if (j + 1 >= in.size()) return Parse::Incomplete;
            char c = in[j + 1];
            if (c >= 'A' && c <= 'E') emit(named((std::string("F") + char('1' + (c - 'A'))).c_str()));
            next = j + 2;
            return Parse::Done;
        }
        int params[4] = {0, 0, 0, 0};
        int count = 0;
        const bool privateMarker = j < in.size() && (in[j] == '=' || in[j] == '<' || in[j] == '?');
        for (; j < in.size(); ++j) {
            unsigned char c = static_cast<unsigned char>(in[j]);
            if (c >= '0' && c <= '9') {
                if (count < 4 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
            } else if (c == ';') {
                ++count;
            } else if (c >= 0x20 && c <= 0x3F) {
                // other parameter and intermediate bytes: private sequences, kept but unused
            } else if (c >= 0x40 && c <= 0x7E) {
                next = j + 1;
                if (privateMarker) {
                    if (c == 'c' || c == 'n' || c == 'R') out.reports.emplace_back(in.substr(i, next - i));
                    return Parse::Done;
                }
                std::optional<emu::KeyStroke> k;
                if (c == '~') {
                    k = tildeKey(params[0]);
                    if (k && count >= 1) applyModifiers(*k, params[1]);
                } else if (c == 'Z') {
                    k = named("Shift-Tab");
                } else {
                    k = letterKey(static_cast<char>(c));
                    // ESC [ 1 ; m X carries modifiers; a lone number before the letter is unusual.
                    if (k && count >= 1) applyModifiers(*k, params[1]);
                }
                emit(k);
                return Parse::Done;
            } else {
                // Not part of a control sequence: the sequence was cut off; drop what came so far.
                next = j;
                return Parse::Done;
            }
        }
        if (j - i > kMaxSequence) {
            // Far longer than any key's sequence and still going: noise, not worth holding.
            next = j;
            out.insideDroppedSequence = true;
            return Parse::Done;
        }
        return Parse::Incomplete;
    }

    // An SS3 sequence (ESC O X), as terminals send in application keypad mode.
    Parse ss3(std::size_t i, std::size_t& next) {
        std::size_t j = i + 2;
        int modifier = 0;
        while (j < in.size() && in[j] >= '0' && in[j] <= '9' && j - i < 6) modifier = modifier * 10 + (in[j++] - '0');
        if (j >= in.size()) return Parse::Incomplete;
        char c = in[j];
        next = j + 1;
        std::optional<emu::KeyStroke> k = c == 'M' ? named("Enter") : letterKey(c);
        if (k) applyModifiers(*k, modifier);
        emit(k);
        return Parse::Done;
    }

    static constexpr std::size_t kWait = std::string_view::npos;  // the rest is still on its way

    // Where decoding starts: past what the previous call left half-read. kWait when the whole
    // input is still inside a dropped sequence.
    std::size_t resume(DecodeCarry carry) {
        std::size_t i = 0;
        if (carry.insideDroppedSequence) {
            while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 && static_cast<unsigned char>(in[i]) <= 0x3F) ++i;
            if (i == in.size()) {
                out.insideDroppedSequence = true;
                out.consumed = i;
                return kWait;
            }
            if (static_cast<unsigned char>(in[i]) >= 0x40 && static_cast<unsigned char>(in[i]) <= 0x7E) ++i;
        } else if (carry.afterCarriageReturn && !in.empty() && in[0] == '\n') {
            i = 1;
        }
        return i;
    }

    // A byte with bit 7 set at i; returns where the next key starts, or kWait.
    std::size_t highByte(std::size_t i) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        // Alt as 8-bit meta: the key's byte with bit 7 set, which a UTF-8 terminal
        // sends as the UTF-8 form of U+0080..U+00FF.
        std::size_t length = 1;
        unsigned char key = b;
        if (utf8 && (b == 0xC2 || b == 0xC3)) {
            if (i + 1 >= in.size() && !final) return kWait;
            auto c = text::decodeUtf8(in.substr(i));
            if (c) {
                length = c->length;
                key = static_cast<unsigned char>(c->codePoint);
            }
        } else if (utf8 && b >= 0xC4) {
            // Other text: no PC key types it. A cut-off sequence waits for its rest.
            auto c = text::decodeUtf8(in.substr(i));
            if (!c && !final && in.size() - i < 4 && completesLater(in.substr(i))) return kWait;
            return i + (c ? c->length : 1);
        }
        if (auto k = singleByteKey(static_cast<unsigned char>(key & 0x7F))) {
            k->alt = true;
            emit(k);
        }
        return i + length;
    }

    // A byte below 0x80 other than ESC at i; returns where the next key starts.
    std::size_t lowByte(std::size_t i) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            emit(named("Enter"));
            return i + 2;
        }
        if (b == 0x7F && options.delIsDelete) emit(named("Del"));
        else emit(singleByteKey(b));
        out.endsWithCarriageReturn = b == '\r';
        return i + 1;
    }

    // An ESC at i, alone or starting a sequence; returns where the next key starts, or kWait.
    std::size_t escape(std::size_t i) {
        if (i + 1 >= in.size()) {
            if (!final) return kWait;
            emit(named("Esc"));
            return i + 1;
        }
        unsigned char n = static_cast<unsigned char>(in[i + 1]);
        std::size_t next = i + 1;
        Parse p = Parse::Done;
        if (n == '[') {
            p = csi(i, next);
        } else if (n == 'O') {
            p = ss3(i, next);
        } else if (n == 0x1B) {
            emit(named("Esc"));  // Esc typed twice: the first is a key of its own
            next = i + 1;
        } else if (auto k = singleByteKey(n)) {
            // Alt held: ESC before the key's own byte (Alt-X arrives as ESC x).
            k->alt = true;
            emit(k);
            next = i + 2;
        } else {
            emit(named("Esc"));
            next = i + 1;
        }
        if (p == Parse::Incomplete) {
            if (!final) return kWait;
            // Nothing more came: the Esc was a key of its own and the rest was typed.
            emit(named("Esc"));
            next = i + 1;
        }
        return next;
    }

    void run(DecodeCarry carry) {
        std::size_t i = resume(carry);
        if (i == kWait) return;
        while (i < in.size()) {
            unsigned char b = static_cast<unsigned char>(in[i]);
            out.endsWithCarriageReturn = false;
            out.insideDroppedSequence = false;
            std::size_t next = b >= 0x80 ? highByte(i) : b != 0x1B ? lowByte(i) : escape(i);
            if (next == kWait) break;
            i = next;
        }
        out.consumed = i;
    }
};

}  // namespace

DecodeResult decodeKeys(std::string_view input, bool final, DecodeCarry carry, bool utf8, DecodeOptions options) {
    Decoder d{input, final, utf8, options, {}};
    d.run(carry);
    return std::move(d.out);
}

std::vector<emu::KeyStroke> KeyDecoder::run(bool final) {
    DecodeResult r = decodeKeys(buffer_, final, carry_, utf8_, options_);
    for (auto& report : r.reports) reports_.push_back(std::move(report));
    if (r.consumed > 0) carry_ = {r.endsWithCarriageReturn, r.insideDroppedSequence};
    buffer_.erase(0, r.consumed);
    return std::move(r.strokes);
}

std::vector<emu::KeyStroke> KeyDecoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    return run(false);
}

std::vector<emu::KeyStroke> KeyDecoder::flush() { return run(true); }

}  // namespace host::terminal
