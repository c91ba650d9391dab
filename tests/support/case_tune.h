// Modules written as tune sources, compiled by radmake, so that a test case reads like the
// music it plays. Tests that include this link radmake_lib.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/radmake/radmake.h"

namespace test_support {

// Instruments 1 and 2 with distinct register bytes, so each write shows which one it came from.
inline const std::string kInstruments = R"(
instrument 1 a
    modulator  11 12 13 14 15
    carrier    21 22 23 24 25
    connection 31
instrument 2 b
    modulator  41 42 43 44 45
    carrier    51 52 53 54 55
    connection 61
)";

// `body` (speed, order and patterns) with the two instruments, compiled.
inline std::vector<std::uint8_t> compileCase(const std::string& body) {
    return radmake::compileTune(kInstruments + body, "case.tune");
}

}  // namespace test_support
