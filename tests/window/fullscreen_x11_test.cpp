// Alt-Enter on an X display without a window manager (Xvfb, started by the test's CTest entry
// with EMAG_XVFB set): the window covers the display and the picture sits in its middle, and
// Alt-Enter again gives the window back as it was. Skipped elsewhere.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "host/window/window_frontend.h"
#include "machine/machine.h"

namespace {

TEST(FullscreenWithoutWindowManager, PictureStaysCentred) {
    if (!std::getenv("EMAG_XVFB")) GTEST_SKIP() << "runs on the Xvfb display its CTest entry starts";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
    ASSERT_GT(display.h * 4, display.w * 3) << "the display must be taller than 4:3 for bars above and below";
    emu::Machine machine;
    std::uint8_t* text = machine.textScreen();
    for (int i = 0; i < 4000; i += 2) {
        text[i] = ' ';
        text[i + 1] = 0x40;  // red everywhere
    }
    {
        auto frontend = std::make_unique<host::WindowFrontend>("TEST", 720, 540, false);
        // Frames shown while the X server takes the new size in, as a run would show them.
        auto pump = [&] {
            for (int i = 0; i < 10; ++i) {
                frontend->pumpInput(machine, std::chrono::milliseconds(20));
                frontend->present(machine);
            }
        };
        pump();
        frontend->toggleFullscreen();
        pump();
        frontend->draw(machine);
        int w = 0, h = 0;
        std::vector<std::uint8_t> px = frontend->readPixels(w, h);
        ASSERT_EQ(w, display.w);
        ASSERT_EQ(h, display.h);
        int pictureHeight = w * 3 / 4, top = (h - pictureHeight) / 2;
        auto red = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * w + x) * 3] == 0xAA; };
        for (int x : {4, w / 2, w - 5}) {
            SCOPED_TRACE(x);
            EXPECT_FALSE(red(x, top - 3));
            EXPECT_TRUE(red(x, top + 3));
            EXPECT_TRUE(red(x, top + pictureHeight - 4));
            EXPECT_FALSE(red(x, top + pictureHeight + 2));
        }
        frontend->toggleFullscreen();
        pump();
        EXPECT_FALSE(frontend->fullscreen());
        int ww = 0, wh = 0;
        SDL_GetWindowSize(frontend->window(), &ww, &wh);
        EXPECT_EQ(ww, 720);
        EXPECT_EQ(wh, 540);
    }
    SDL_Quit();
}

}  // namespace
