// The browser host's side of the realtime pacer. The page's own script (host/web/site/emag.js)
// owns the canvas, the keyboard events and Web Audio; this side hands it frames and sound and
// takes its scan codes and the requests of its buttons. While the pacer waits, the machine yields to the browser
// (emscripten_sleep under Asyncify), so the page stays responsive and the tab idles.
//
// The frontend also keeps the pacer's wall clock (clock()), which the page steers: while the
// page is hidden the clock stands still (machine time pauses, and goes on where it was when
// the page shows again); while the page asks for fast time (a deep link being followed, a
// test) the clock jumps over every wait instead of sleeping through it, except the waits for
// a key, which run at the wall's pace.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include "host/audio/sound.h"
#include "host/interactive/realtime_pacer.h"

namespace host {

// The page's keys come as the set-1 bytes a PC keyboard sends, and go to the program as they
// are; the host's keys (HostKeys) are picked out of them here: the frontend follows which keys
// are held, so it knows the modifiers of each make code, and gives the strokes HostKeys watches
// to it first. A host key's make, its repeats and its break never reach the program. The
// page's buttons ask for the same things (stop, fast-forward, mute, capture).
class WebFrontend : public Frontend {
public:
    // What the page's buttons ask for (host/web/site/emag.js sends these numbers).
    enum PageRequest { kStop = 0, kFastForward = 1, kMute = 2, kCapture = 3 };

    // `captureDir`: the folder of the page's file system the captures go to. What a capture
    // leaves there (the text screen; the pictures are downloads already) is offered to the
    // visitor as a download too.
    explicit WebFrontend(std::filesystem::path captureDir = {}) : captureDir_(std::move(captureDir)) {}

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

    // The pacer's wall clock (RealtimePacer's WallClock).
    std::chrono::nanoseconds clock() const;
    // Whether the program waits for a key with nothing queued (the pacer's watch says so at
    // every idle), which the page hears of.
    void keyWaiting(bool waiting);

private:
    // One byte from the page's keyboard; true when it went to the program.
    bool takeScanCode(emu::Machine& machine, std::uint8_t code);
    void takeRequest(emu::Machine& machine, int request);
    // Hands a stroke to the host keys; true when it was theirs. Tells the page what changed.
    bool hostStroke(emu::Machine& machine, const emu::KeyStroke& stroke);
    // Offers the files in the capture folder not offered before as downloads.
    void offerCaptures();

    void draw(std::vector<std::uint8_t> rgb, const emu::Machine& machine);
    // Follows the page's wishes for the clock: stands still while the page is hidden, and
    // switches between fast and wall time.
    void followPage();
    // Sleeps `timeout` (the clock goes on by as much: at once in fast time).
    void sleep(std::chrono::nanoseconds timeout);

    std::vector<std::uint8_t> shownState_;
    std::vector<std::uint8_t> shownPicture_;
    int framesSinceRender_ = 0;
    std::chrono::steady_clock::time_point lastYield_ = std::chrono::steady_clock::now();
    // clock() is the steady clock plus offset_ in wall time, and fastNow_ in fast time.
    bool fast_ = false;
    bool keyWaiting_ = false;
    std::chrono::nanoseconds offset_{0};
    std::chrono::nanoseconds fastNow_{0};

    // Keys held, by make code (+80h for those that come after E0h); and of those, the ones
    // the host took.
    std::array<bool, 256> down_{};
    std::array<bool, 256> hostHeld_{};
    bool extendedNext_ = false;  // E0h came, and is held back until the key after it
    std::filesystem::path captureDir_;
    std::set<std::filesystem::path> offered_;
};

// The chip's sound to the page's Web Audio output. Until the page has sound (it starts with
// the visitor's first key or click) the samples are let go and nothing is queued.
class WebSoundSink : public audio::SoundSink {
public:
    void push(std::span<const std::int16_t> samples) override;
    double queuedSeconds() const override;
};

}  // namespace host
