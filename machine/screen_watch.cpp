/*
 * Tells a host when its drawn text screen may be stale. changed() compares the card's change
 * count, text bytes and blink phases with a snapshot, which it replaces only when it answers true.
 * nextDue() keeps no state and works out the next visible phase flip from the time alone.
 */
#include "machine/screen_watch.h"

#include <algorithm>
#include <cstring>

namespace emu {
namespace {

bool anyBlinkingCell(const Vga& vga) {
    if (!vga.blinkEnabled()) return false;
    const std::uint8_t* text = vga.textMemory();
    // Attributes sit at the odd offsets.
    for (int i = 1; i < text::kScreenBytes; i += 2)
        if (text[i] & 0x80) return true;
    return false;
}

bool cursorShows(const Vga& vga) { return !vga.cursorDisabled() && vga.cursorOnScreen(); }

// The start of the frame after `now` at which frame / period changes.
Nanos nextPhaseFlip(Nanos now, Nanos framesPerPhase) {
    Nanos period = framesPerPhase * kFrameNanos;
    // With 16-frame phases, frame 20 gives frame 32, and the start of frame 32 gives 48, so the
    // result is always later than `now`.
    return (now / period + 1) * period;
}

}  // namespace

bool ScreenWatch::changed(const Vga& vga, Nanos now) {
    const std::uint8_t* text = vga.textMemory();
    bool blink = Vga::blinkOn(now), cursor = Vga::cursorOn(now);
    bool same = seen_ && changes_ == vga.changeCount() &&
                std::memcmp(text_.data(), text, text_.size()) == 0 &&
                (blink == blinkPhase_ || !anyBlinkingCell(vga)) && (cursor == cursorPhase_ || !cursorShows(vga));
    if (same) return false;
    seen_ = true;
    changes_ = vga.changeCount();
    std::memcpy(text_.data(), text, text_.size());
    blinkPhase_ = blink;
    cursorPhase_ = cursor;
    return true;
}

Nanos ScreenWatch::nextDue(const Vga& vga, Nanos now) {
    Nanos next = kForever;
    if (anyBlinkingCell(vga)) next = nextPhaseFlip(now, 16);  // characters: 16 frames on, 16 off
    if (cursorShows(vga)) next = std::min(next, nextPhaseFlip(now, 8));
    return next;
}

}  // namespace emu
