// The browser host's side of the realtime pacer. The page's own script (host/web/site/emag.js)
// owns the canvas, the keyboard events and Web Audio; this side hands it frames and sound and
// takes its scan codes. While the pacer waits, the machine yields to the browser
// (emscripten_sleep under Asyncify), so the page stays responsive and the tab idles.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "host/interactive/realtime_pacer.h"

namespace host {

class WebFrontend : public Frontend {
public:
    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override;
    // Draws the frame when what the card shows changed since the last one drawn, and hands on
    // the chip's sound up to machine time.
    void present(emu::Machine& machine) override;

    // Everything the card's picture depends on at machine time `now`: text cells, the glyphs
    // of the character set, the 16 colours, the cursor and the blink phase. Two equal states
    // render to the same picture; comparing them costs far less than rendering.
    static std::vector<std::uint8_t> pictureState(const emu::Machine& machine, emu::Nanos now);

private:
    std::vector<std::uint8_t> shownState_;
    std::vector<std::int16_t> sound_;
    std::chrono::steady_clock::time_point lastYield_ = std::chrono::steady_clock::now();
};

}  // namespace host
