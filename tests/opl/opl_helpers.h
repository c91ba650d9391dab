// Shared helpers for the FM synthesiser tests: a chip driven register by register and a
// few measurements on rendered samples.
#pragma once
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/opl2.h"
#include "machine/opl2_registers.h"

namespace opltest {

constexpr double kRate = emu::Opl2::kSampleRate;

// For the names of parameterised cases: a value in upper-case hexadecimal, at least `width`
// digits ("2B0", "00"), and a description in words as one capitalised identifier ("hi-hat"
// -> "HiHat").
inline std::string hex(int value, int width = 1) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*X", width, static_cast<unsigned>(value));
    return digits;
}
inline std::string testName(const std::string& words) {
    std::string name;
    bool wordStart = true;
    for (char c : words) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

// Operator register offsets of channel c's modulator; the carrier is 3 higher.
inline int modOffset(int c) { return emu::opl2::modulatorOffset(c); }

struct Voice {
    int mult = 1, tl = 0, ksl = 0, ar = 15, dr = 0, sl = 0, rr = 0, ws = 0;
    bool egt = true, ksr = false, am = false, vib = false;
};

class Chip {
public:
    explicit Chip(emu::Opl2::Options o = {}) : opl(o) {}
    void w(int reg, int value) { opl.write(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)); }

    void setOperator(int offset, const Voice& v) {
        using namespace emu::opl2;
        w(operatorRegister(kOpCharacter, offset),
          kAm.put(v.am) | kVib.put(v.vib) | kEgt.put(v.egt) | kKsr.put(v.ksr) | kMult.put(v.mult));
        w(operatorRegister(kOpLevel, offset), kKsl.put(v.ksl) | kTl.put(v.tl));
        w(operatorRegister(kOpAttackDecay, offset), kAr.put(v.ar) | kDr.put(v.dr));
        w(operatorRegister(kOpSustainRelease, offset), kSl.put(v.sl) | kRr.put(v.rr));
        w(operatorRegister(kOpWaveform, offset), kWs.put(v.ws));
    }
    // Channel c sounding the carrier alone: the modulator never attacks (AR 0), FM connection.
    void carrierOnly(int c, const Voice& v) {
        Voice silent;
        silent.ar = 0;
        silent.tl = 63;
        setOperator(modOffset(c), silent);
        setOperator(modOffset(c) + 3, v);
        w(emu::opl2::channelRegister(emu::opl2::kFeedbackConnection, c), 0);
    }
    void keyOn(int c, int fnum, int block) { key(c, fnum, block, true); }
    void keyOff(int c, int fnum, int block) { key(c, fnum, block, false); }
    void key(int c, int fnum, int block, bool on) {
        using namespace emu::opl2;
        w(channelRegister(kFnumLow, c), fnum & 0xFF);
        w(channelRegister(kKeyBlock, c), kKeyOn.put(on) | kBlock.put(block) | kFnumHigh.put(fnum >> 8));
    }

    int one() {
        std::int16_t s;
        opl.generate(&s, 1);
        return s;
    }
    std::vector<std::int16_t> run(std::size_t n) {
        std::vector<std::int16_t> s(n);
        opl.generate(s.data(), n);
        return s;
    }
    // Runs until the slot's envelope satisfies `done`; returns the samples taken (or max).
    template <class F>
    std::size_t runUntil(int slot, F done, std::size_t max) {
        std::int16_t s;
        for (std::size_t i = 0; i < max; ++i) {
            if (done(opl.envelope(slot))) return i;
            opl.generate(&s, 1);
        }
        return max;
    }

    emu::Opl2 opl;
};

// Slot number (0..17) of an operator register offset.
inline int slotOf(int offset) { return emu::opl2::kOffsetSlot[offset & 0x1F]; }

// Frequency from rising zero crossings, interpolated between samples.
inline double measureFrequency(const std::vector<std::int16_t>& s, std::size_t from = 0) {
    double first = -1, last = -1;
    long count = 0;
    for (std::size_t i = from + 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double t = (i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0) first = t;
            else ++count;
            last = t;
        }
    }
    if (count == 0) return 0;
    return count * kRate / (last - first);
}

inline double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace opltest
