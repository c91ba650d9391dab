// Whether the card's picture may have changed since a host last drew it, without drawing it:
// the card's change counter (registers, DAC, font, cursor), the text buffer (which the CPU
// writes straight into), and the blink and cursor phases where something on the screen
// blinks. Every host that presents the screen keeps one.
//
//   if (watch.changed(vga, now)) { draw(vga.render(now)); }
//   emu::Nanos next = watch.nextDue(vga, now);  // the next change that comes on its own
#pragma once
#include <array>
#include <cstdint>

#include "machine/clock.h"
#include "machine/vga.h"
#include "text/screen.h"

namespace emu {

class ScreenWatch {
public:
    // True on the first call, after forget(), and whenever the picture at `now` may differ
    // from the one at the previous call that returned true. (It may say true for a write that
    // changed nothing visible; it never says false for one that did.)
    bool changed(const Vga& vga, Nanos now);
    // When the picture next changes by itself (a blink or cursor phase that shows), strictly
    // after `now`; kForever when nothing on the screen blinks.
    static Nanos nextDue(const Vga& vga, Nanos now);
    // The next changed() says true (the host lost what it drew).
    void forget() { seen_ = false; }

private:
    bool seen_ = false;
    std::uint64_t changes_ = 0;
    std::array<std::uint8_t, text::kScreenBytes> text_{};
    bool blinkPhase_ = false, cursorPhase_ = false;
};

}  // namespace emu
