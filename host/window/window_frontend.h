// The window host's side of the realtime pacer: an SDL window showing the machine's picture
// and SDL key events turned into PC key strokes.
#pragma once
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/window/geometry.h"
#include "host/interactive/realtime_pacer.h"
#include "host/runner.h"
#include "host/window/window_host.h"
#include "machine/screen_watch.h"

namespace host {

// The person closed the window, or the session was asked to quit (SDL turns SIGINT and
// SIGTERM into a quit event): the run ends here. Thrown out of pumpInput through the program.
struct WindowClosed : RunStop {
    explicit WindowClosed(const char* reason) : RunStop(kWindowClosedStatus, std::string("stopped: ") + reason) {}
};

// The window or its renderer could not be made (before the run: no window; during it: the
// run ends with kWindowFailedStatus).
struct WindowError : RunStop {
    explicit WindowError(const std::string& what) : RunStop(kWindowFailedStatus, "stopped: " + what) {}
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
        return emu::ScreenWatch::nextDue(machine.vga(), machine.now());
    }

    // Draws the machine's picture into the renderer without showing it. present() draws and
    // shows a frame only when the picture changed or the window needs it drawn again.
    void draw(emu::Machine& machine);
    // Frames drawn and shown by present() so far.
    std::uint64_t framesShown() const { return framesShown_; }
    // The renderer's pixels as RGB rows after draw(), with their size.
    std::vector<std::uint8_t> readPixels(int& width, int& height);

    // After the program: its last screen stays (blink and all) until a key is pressed or the
    // window is closed, as it would stay on a DOS screen. Modifiers alone, held keys' repeats
    // and Alt-Enter do not end it; the host's keys (a capture) do their work and do not either.
    void holdLastScreen(emu::Machine& machine);

    // Which SDL renderer draws, and on what GL ("renderer software (the GL, llvmpipe ...,
    // rasterises in software)"), for --verbose.
    std::string rendererDescription() const;

    bool fullscreen() const;
    void toggleFullscreen();
    SDL_Window* window() const { return window_; }

private:
    // Handles one event; true when it handed a key stroke to the machine.
    bool handle(emu::Machine& machine, const SDL_Event& event);
    void drawPicture(const std::vector<std::uint8_t>& rgb);
    // The 720x400 RGB picture into the picture texture (32 bits a pixel).
    void uploadPicture(const std::vector<std::uint8_t>& rgb);
    void ensurePrescaleTarget(const Prescale& factors);
    // (Re)makes the picture texture and drops the enlarged one; false when SDL cannot.
    bool makeTextures();
    // With EMAG_FRAME_LOG set to a file name, each frame shown appends its steady-clock time
    // in nanoseconds as a line (for bench/host_bench).
    void noteFrame();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;    // the machine's 720x400 frame, streamed every refresh
    SDL_Texture* enlarged_ = nullptr;   // the frame enlarged by whole factors, smoothed to the view
    Prescale enlargedFactors_{};
    bool targetsSupported_ = false;
    int maxTextureWidth_ = 0, maxTextureHeight_ = 0;
    emu::ScreenWatch watch_;                  // what the card looked like when last rendered
    std::vector<std::uint8_t> shownPicture_;  // what the window shows now
    bool redrawNeeded_ = true;                // the window lost its contents or changed size
    bool ownFullscreen_ = false;              // made full screen by hand, with no window manager
    SDL_Rect windowed_{};                     // where the window was before that
    std::uint64_t framesShown_ = 0;
    std::FILE* frameLog_ = nullptr;
    std::string glName_;              // GL_RENDERER of the GL renderer first made, if it was one
    bool softwareChosen_ = false;     // SDL's software renderer draws, since a GL would be software
};

// Whether a GL_RENDERER string names a rasteriser that runs on the processor (Mesa's
// llvmpipe, softpipe, swrast).
bool isSoftwareGl(const std::string& glRenderer);

}  // namespace host
