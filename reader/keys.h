// The keys the reader acts on, as readKey returns them: an ordinary key is its character
// code; an extended key is kExtendedKey, and the next readKey gives its scan code.
#pragma once
#include <cstdint>

namespace reader {

// Character codes.
constexpr std::uint8_t kExtendedKey = 0;
constexpr std::uint8_t kEnterKey = 13;
constexpr std::uint8_t kEscKey = 27;

// Scan codes of extended keys.
constexpr std::uint8_t kAltXScan = 0x2D;
constexpr std::uint8_t kF1Scan = 0x3B;
constexpr std::uint8_t kUpScan = 0x48;
constexpr std::uint8_t kPgUpScan = 0x49;
constexpr std::uint8_t kDownScan = 0x50;
constexpr std::uint8_t kPgDnScan = 0x51;

}  // namespace reader
