// The browser host's side of the realtime pacer. The page's own script (host/web/site/emag.js)
// owns the canvas, the keyboard events and Web Audio; this side hands it frames and sound and
// takes its scan codes. While the pacer waits, the machine yields to the browser
// (emscripten_sleep under Asyncify), so the page stays responsive and the tab idles.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "host/audio/sound.h"
#include "host/interactive/realtime_pacer.h"

namespace host {

class WebFrontend : public Frontend {
public:
    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override;
    // Draws the frame when what the card shows changed since the last one drawn.
    void present(emu::Machine& machine) override;
    // Draws the screen as the program left it, whatever was shown before.
    void showLast(const emu::Machine& machine);

    // What the card's picture depends on at machine time `now`: text cells, the glyphs of the
    // character set, the 16 colours, the cursor and the blink phases where they show. Two
    // equal states render to the same picture, and comparing them costs far less than
    // rendering. (The cell height is not among them: a full render now and then catches it.)
    static std::vector<std::uint8_t> pictureState(const emu::Machine& machine, emu::Nanos now);

    // Frames in a row that the state alone may call unchanged before a render checks it.
    static constexpr int kFramesBetweenRenders = 35;

private:
    void draw(std::vector<std::uint8_t> rgb, const emu::Machine& machine);

    std::vector<std::uint8_t> shownState_;
    std::vector<std::uint8_t> shownPicture_;
    int framesSinceRender_ = 0;
    std::chrono::steady_clock::time_point lastYield_ = std::chrono::steady_clock::now();
};

// The chip's sound to the page's Web Audio output. Until the page has sound (it starts with
// the visitor's first key or click) the samples are let go and nothing is queued.
class WebSoundSink : public audio::SoundSink {
public:
    void push(std::span<const std::int16_t> samples) override;
    double queuedSeconds() const override;
};

}  // namespace host
