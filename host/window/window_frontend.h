// The window host's side of the realtime pacer: an SDL window showing the machine's picture
// and SDL key events turned into PC key strokes.
#pragma once
#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files/exit_status.h"
#include "host/window/geometry.h"
#include "host/interactive/realtime_pacer.h"
#include "host/runner.h"
#include "host/window/picture_scaler.h"
#include "host/window/window_host.h"
#include "host/window/window_manager.h"
#include "machine/vga_row_watch.h"

namespace host {

// The person closed the window, or the session was asked to quit (SDL turns SIGINT and
// SIGTERM into a quit event): the run ends here. Thrown out of pumpInput through the program.
struct WindowClosed : RunStop {
    explicit WindowClosed(const char* reason) : RunStop(exit_status::kStopped, std::string("stopped: ") + reason) {}
};

// The window or its renderer could not be made (before the run: no window; during it: the
// run ends with exit_status::kFailure).
struct WindowError : RunStop {
    explicit WindowError(const std::string& what) : RunStop(exit_status::kFailure, "stopped: " + what) {}
};

class WindowFrontend : public Frontend {
public:
    // Opens the window; SDL's video part must be initialised.
    WindowFrontend(const std::string& title, int width, int height, bool hidden);
    ~WindowFrontend() override;
    WindowFrontend(const WindowFrontend&) = delete;
    WindowFrontend& operator=(const WindowFrontend&) = delete;

    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override;
    void present(emu::Machine& machine) override;
    emu::Nanos nextScreenChange(const emu::Machine& machine) override {
        return emu::VgaRowWatch::nextDue(machine.vga(), machine.now());
    }

    // Draws the machine's whole picture into the window without showing it. present() draws
    // and shows a frame only when the picture changed or the window needs it drawn again, and
    // then only the text rows that changed (and the window lines they reach).
    void draw(emu::Machine& machine);
    // Frames drawn and shown by present() so far.
    std::uint64_t framesShown() const { return framesShown_; }
    // `then` runs once, right after the first frame is shown (what can wait for the window
    // to show something first: the sound device).
    void afterFirstFrame(std::function<void()> then) { afterFirstFrame_ = std::move(then); }
    // The window's pixels as RGB rows after draw(), with their size.
    std::vector<std::uint8_t> readPixels(int& width, int& height);

    // After the program: its last screen stays (blink and all) until a key is pressed or the
    // window is closed, as it would stay on a DOS screen. Modifiers alone, held keys' repeats
    // and Alt-Enter do not end it; the host's keys (a capture) do their work and do not either.
    void holdLastScreen(emu::Machine& machine);

    // Which SDL renderer draws, and on what GL ("renderer opengl (NVIDIA ...)"), or that the
    // host draws into the window's surface itself because a GL would rasterise in software,
    // for --verbose.
    std::string rendererDescription() const;

    bool fullscreen() const;
    void toggleFullscreen();
    SDL_Window* window() const { return window_; }

private:
    // Handles one event; true when it handed a key stroke to the machine.
    bool handle(emu::Machine& machine, const SDL_Event& event);
    // Brings shown_ up to the machine's screen, rendering only the rows the watch names;
    // the text rows whose pixels changed come back as [first, end) (empty: none).
    std::pair<int, int> updatePicture(emu::Machine& machine);
    // Draws scan lines [first, end) of the picture into the window, the whole window when
    // `whole`.
    void drawLines(int first, int end, bool whole);
    // Shows what drawLines drew.
    void show();
    // The renderer's way: lines into the picture texture, then the texture scaled to the view.
    void drawWithRenderer(int first, int end, bool whole);
    // The surface's way: the lines scaled into the window's surface by the host.
    void drawIntoSurface(int first, int end, bool whole);
    void ensurePrescaleTarget(const Prescale& factors);
    // (Re)makes the picture texture and drops the enlarged one; false when SDL cannot.
    bool makeTextures();
    // Keeps the title's tail up to what the host is doing: recording, fast-forwarding, sound
    // off, the run ended. Sets the title only when that changed.
    void updateTitle();
    // With EMAG_FRAME_LOG set to a file name, each frame shown appends its steady-clock time
    // in nanoseconds as a line (for bench/host_bench).
    void noteFrame();

    SDL_Window* window_ = nullptr;
    std::string title_;               // as given; updateTitle() adds the host's modes
    std::array<bool, 4> modesShown_{};  // the modes the title names now
    bool ended_ = false;              // holding the program's last screen
    // Where a GL would rasterise on the processor, the host draws into the window's surface
    // (SDL's framebuffer, shared memory with the X server) and hands on only the lines that
    // changed; otherwise an SDL renderer draws with the graphics card.
    bool surfaceDrawing_ = false;
    PictureScaler scaler_;           // the picture to the view, for surface drawing
    ViewRect surfaceView_{};         // where the picture is in the surface, as last drawn
    SDL_Rect damage_{};              // what drawIntoSurface drew since the last show()
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;    // the machine's 720x400 frame, its changed rows streamed
    SDL_Texture* enlarged_ = nullptr;   // the frame enlarged by whole factors, smoothed to the view
    Prescale enlargedFactors_{};
    bool targetsSupported_ = false;
    int maxTextureWidth_ = 0, maxTextureHeight_ = 0;
    emu::VgaRowPicture shown_;                // what the window shows now, kept row by row
    bool redrawNeeded_ = true;                // the window lost its contents or changed size
    bool ownFullscreen_ = false;              // made full screen by hand, with no window manager
    SDL_Rect windowed_{};                     // where the window was before that
    std::uint64_t framesShown_ = 0;
    std::function<void()> afterFirstFrame_;
    // A look for input with nothing waiting on the display leaves SDL's event pump alone, up
    // to kPumpInterval (SDL's own work: signals turned into quit events, its timers); the
    // display itself is asked at most every kDisplayLookInterval.
    static constexpr std::chrono::milliseconds kPumpInterval{10};
    static constexpr std::chrono::milliseconds kDisplayLookInterval{1};
    std::unique_ptr<DisplayEvents> displayEvents_;
    std::chrono::steady_clock::time_point lastPump_{}, lastDisplayLook_{};
    std::FILE* frameLog_ = nullptr;
    std::string glName_;              // GL_RENDERER of the GL renderer first made, if it was one
    bool softwareChosen_ = false;     // drawn on the processor, since a GL would be software
};

// Whether a GL_RENDERER string names a rasteriser that runs on the processor (Mesa's
// llvmpipe, softpipe, swrast).
bool isSoftwareGl(const std::string& glRenderer);

}  // namespace host
