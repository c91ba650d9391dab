// The board advertisement: its picture with a scrolling marquee on row 24 and music on the
// FM chip until a key goes down, then the screen it found, a credit line and back to DOS.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace advert {

using platform::kScreenBytes;
constexpr int kMarqueeBytes = 756;  // 80 spaces, the message, a NUL, 80 spaces
constexpr int kMarqueeWidth = 80;
constexpr int kMarqueeRow = 24;
constexpr int kCreditBytes = 40;    // CR LF, 35 characters, CR LF, "$"

// The program's own assets, built from content/advert.
extern const std::uint8_t kAdPicture[kScreenBytes];      // a whole TextScreen
extern const std::uint8_t kMarqueeText[kMarqueeBytes];   // code page 437
// The credit line for the DOS print-string service, with a NUL after its "$" so that no
// reader of it can run past the table.
extern const char kCreditLine[kCreditBytes + 1];

// One attribute a column of the marquee row: grey, green and light green with white peaks.
extern const std::uint8_t kMarqueeGradient[kMarqueeWidth];

// The whole run; ends the program through DOS with exit code 0.
[[noreturn]] void runAdvert();

}  // namespace advert
