// The size of the text screen, the one the card shows, the programs draw on and the hosts
// and tools read: 80 columns by 25 rows of two bytes, a character and its attribute.
#pragma once

namespace text {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;  // 4000

}  // namespace text
