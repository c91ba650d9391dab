// The window frontend under SDL's dummy video driver: the picture it draws, read back from the
// renderer, and the events it turns into key strokes or acts on itself.
#include "host/window/window_frontend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/interactive/host_keys.h"
#include "machine/machine.h"
#include "tests/support/sdl_keys.h"

namespace {

using test_support::pushKey;

class WindowFrontendTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        frontend.reset();
        SDL_Quit();
    }
    void open(int width, int height) {
        frontend = std::make_unique<host::WindowFrontend>("TEST", width, height, true);
    }

    // Every byte the keyboard controller hands out, in order, letting machine time run for them.
    std::vector<int> scanCodes() {
        std::vector<int> bytes;
        while (machine.keyboard().hasQueuedInput()) {
            emu::Nanos t = machine.keyboard().nextByteTime(machine.now());
            if (t != emu::kForever && t > machine.now()) machine.advanceTo(t);
            bytes.push_back(machine.keyboard().readData(machine.now()));
        }
        return bytes;
    }

    emu::Machine machine;
    std::unique_ptr<host::WindowFrontend> frontend;
};

struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// The left half of the screen red, the right half blue, so that a swapped colour order, a
// mirrored or shifted picture, or a wrong letterbox all show.
TEST_F(WindowFrontendTest, PictureIsLetterboxedAt4By3WithItsColours) {
    std::uint8_t* text = machine.textScreen();
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            text[row * 160 + col * 2] = ' ';
            text[row * 160 + col * 2 + 1] = col < 40 ? 0x40 : 0x10;
        }
    const Pixel black{0, 0, 0}, red{0xAA, 0, 0}, blue{0, 0, 0xAA};
    struct Case {
        int width, height;
        host::ViewRect view;  // where the picture must be
    };
    const Case cases[] = {
        {720, 540, {0, 0, 720, 540}},
        {1000, 540, {140, 0, 720, 540}},
        {800, 900, {0, 150, 800, 600}},
        {500, 300, {50, 0, 400, 300}},  // smaller than the picture: no enlargement step
    };
    // Drawn by the host into the window's surface (no graphics card), and by SDL's renderer
    // with the picture enlarged by whole factors first (as with a graphics card).
    for (const char* renderer : {"", "software"})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " renderer '" + renderer + "'");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, renderer);
        open(c.width, c.height);
        EXPECT_EQ(frontend->rendererDescription().rfind(*renderer ? "renderer software" : "renderer none", 0), 0u)
            << frontend->rendererDescription();
        frontend->draw(machine);
        int w = 0, h = 0;
        std::vector<std::uint8_t> px = frontend->readPixels(w, h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        auto at = [&](int x, int y) {
            const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            return Pixel{p[0], p[1], p[2]};
        };
        const host::ViewRect& v = c.view;
        int midY = v.y + v.height / 2, midX = v.x + v.width / 2;
        EXPECT_EQ(at(v.x + 2, midY), red);
        EXPECT_EQ(at(midX - 4, midY), red);
        EXPECT_EQ(at(midX + 4, midY), blue);
        EXPECT_EQ(at(v.x + v.width - 3, midY), blue);
        EXPECT_EQ(at(v.x + 2, v.y + 1), red);
        EXPECT_EQ(at(v.x + v.width - 3, v.y + v.height - 2), blue);
        if (v.x > 0) {
            EXPECT_EQ(at(v.x - 2, midY), black);
            EXPECT_EQ(at(v.x + v.width + 1, midY), black);
        }
        if (v.y > 0) {
            EXPECT_EQ(at(midX, v.y - 2), black);
            EXPECT_EQ(at(midX, v.y + v.height + 1), black);
        }
    }
}

TEST_F(WindowFrontendTest, KeyEventsBecomeScanCodesInTheController) {
    open(720, 540);
    struct Case {
        const char* what;
        SDL_Scancode scancode;
        Uint16 mod;
        bool repeat;
        Uint32 type;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"grey Up is extended", SDL_SCANCODE_UP, KMOD_NONE, false, SDL_KEYDOWN, {0xE0, 0x48, 0xE0, 0xC8}},
        {"a held key repeats", SDL_SCANCODE_DOWN, KMOD_NONE, true, SDL_KEYDOWN, {0xE0, 0x50, 0xE0, 0xD0}},
        {"Alt-X", SDL_SCANCODE_X, KMOD_LALT, false, SDL_KEYDOWN, {0x38, 0x2D, 0xAD, 0xB8}},
        {"Ctrl-C goes to the program", SDL_SCANCODE_C, KMOD_LCTRL, false, SDL_KEYDOWN, {0x1D, 0x2E, 0xAE, 0x9D}},
        {"a release sends nothing more", SDL_SCANCODE_UP, KMOD_NONE, false, SDL_KEYUP, {}},
        {"Shift alone sends nothing", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, false, SDL_KEYDOWN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pushKey(c.scancode, c.mod, c.repeat, c.type);
        bool delivered = frontend->pumpInput(machine, std::chrono::nanoseconds(0));
        EXPECT_EQ(delivered, !c.bytes.empty());
        EXPECT_EQ(scanCodes(), c.bytes);
    }
}

TEST_F(WindowFrontendTest, SeveralPendingEventsAreTakenInOnePump) {
    open(720, 540);
    pushKey(SDL_SCANCODE_E, KMOD_NONE);
    pushKey(SDL_SCANCODE_E, KMOD_NONE, false, SDL_KEYUP);
    pushKey(SDL_SCANCODE_ESCAPE, KMOD_NONE);
    EXPECT_TRUE(frontend->pumpInput(machine, std::chrono::nanoseconds(0)));
    EXPECT_EQ(scanCodes(), (std::vector<int>{0x12, 0x92, 0x01, 0x81}));
}

TEST_F(WindowFrontendTest, AltEnterTogglesFullscreenWithoutATouchOfTheProgram) {
    open(720, 540);
    ASSERT_FALSE(frontend->fullscreen());
    pushKey(SDL_SCANCODE_RETURN, KMOD_LALT);
    EXPECT_FALSE(frontend->pumpInput(machine, std::chrono::nanoseconds(0)));
    EXPECT_TRUE(frontend->fullscreen());
    // Holding the keys down does not flicker between the two.
    pushKey(SDL_SCANCODE_RETURN, KMOD_LALT, true);
    frontend->pumpInput(machine, std::chrono::nanoseconds(0));
    EXPECT_TRUE(frontend->fullscreen());
    pushKey(SDL_SCANCODE_RETURN, KMOD_LALT);
    frontend->pumpInput(machine, std::chrono::nanoseconds(0));
    EXPECT_FALSE(frontend->fullscreen());
    EXPECT_FALSE(machine.keyboard().hasQueuedInput());
}

TEST_F(WindowFrontendTest, ClosingTheWindowEndsTheRun) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    for (SDL_Event e : {quit, close}) {
        open(720, 540);
        e.window.windowID = SDL_GetWindowID(frontend->window());
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        EXPECT_THROW(frontend->pumpInput(machine, std::chrono::milliseconds(5)), host::WindowClosed);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

TEST_F(WindowFrontendTest, FramesAreShownWhenThePictureChangesOrTheWindowNeedsThem) {
    open(720, 540);
    machine.vga().setCursorShapeBios(0x2000);  // no blinking cursor: the picture stands still
    frontend->present(machine);
    ASSERT_EQ(frontend->framesShown(), 1u);
    machine.advanceBy(emu::kFrameNanos);
    frontend->present(machine);
    EXPECT_EQ(frontend->framesShown(), 1u) << "an unchanged picture was drawn again";

    machine.textScreen()[0] = 'X';
    machine.advanceBy(emu::kFrameNanos);
    frontend->present(machine);
    EXPECT_EQ(frontend->framesShown(), 2u) << "a changed cell did not show";

    // The window uncovered or resized: it must be drawn again even though nothing changed.
    for (Uint8 what : {SDL_WINDOWEVENT_EXPOSED, SDL_WINDOWEVENT_SIZE_CHANGED}) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(frontend->window());
        SDL_PushEvent(&e);
        frontend->pumpInput(machine, std::chrono::nanoseconds(0));
        std::uint64_t before = frontend->framesShown();
        frontend->present(machine);
        EXPECT_EQ(frontend->framesShown(), before + 1) << int(what);
    }
}

// A frame that draws only the rows that changed leaves the window as drawing the whole
// picture afresh would, bars and all.
TEST_F(WindowFrontendTest, ChangedRowsDrawnAloneGiveTheWholePicture) {
    std::uint8_t* text = machine.textScreen();
    for (int i = 0; i < 4000; i += 2) {
        text[i] = static_cast<std::uint8_t>('A' + i % 37);
        text[i + 1] = static_cast<std::uint8_t>(i % 127 + 1);
    }
    machine.vga().setCursorShapeBios(0x2000);
    for (auto [width, height] : {std::pair{720, 540}, std::pair{1000, 600}, std::pair{1280, 1024}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        open(width, height);
        frontend->present(machine);
        text[12 * 160 + 40] = '#';   // one cell in the middle
        text[24 * 160 + 158] = 'Z';  // and the last one
        text[24 * 160 + 159] = 0x4E;
        machine.advanceBy(emu::kFrameNanos);
        frontend->present(machine);
        ASSERT_EQ(frontend->framesShown(), 2u);
        int w = 0, h = 0;
        std::vector<std::uint8_t> partly = frontend->readPixels(w, h);
        frontend->draw(machine);
        int w2 = 0, h2 = 0;
        std::vector<std::uint8_t> whole = frontend->readPixels(w2, h2);
        ASSERT_EQ(w, w2);
        ASSERT_EQ(h, h2);
        EXPECT_TRUE(partly == whole) << "the rows drawn alone differ from the whole picture";
        text[12 * 160 + 40] = 'A';
    }
}

// The host's keys leave no mark on the screen: the title says which of its modes are on.
TEST_F(WindowFrontendTest, TitleSaysWhichHostModesAreOn) {
    struct NullObserver : host::RunObserver {
        void advance(emu::Machine&, emu::Nanos) override {}
        void finish(emu::Machine&) override {}
    };
    host::HostKeyOptions options;
    options.startRecording = [](const std::filesystem::path&, emu::Nanos) {
        return host::Recording{std::make_unique<NullObserver>(), "clip.mp4"};
    };
    host::HostKeys keys("test", options);
    open(720, 540);
    frontend->setHostKeys(&keys);
    struct Step {
        SDL_Scancode key;
        Uint16 mod;
        const char* title;
    };
    const Step steps[] = {
        {SDL_SCANCODE_F11, KMOD_NONE, "TEST (fast-forward)"},
        {SDL_SCANCODE_F11, KMOD_LSHIFT, "TEST (fast-forward, sound off)"},
        {SDL_SCANCODE_F12, KMOD_LSHIFT, "TEST (recording, fast-forward, sound off)"},
        {SDL_SCANCODE_F11, KMOD_NONE, "TEST (recording, sound off)"},
        {SDL_SCANCODE_F12, KMOD_LSHIFT, "TEST (sound off)"},
        {SDL_SCANCODE_F11, KMOD_LSHIFT, "TEST"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        pushKey(step.key, step.mod);
        frontend->pumpInput(machine, std::chrono::nanoseconds(0));
        keys.followRecording(machine);  // as the pacer does at its next wait
        machine.advanceBy(emu::kFrameNanos);
        frontend->present(machine);
        EXPECT_STREQ(SDL_GetWindowTitle(frontend->window()), step.title);
    }
    frontend->setHostKeys(nullptr);
}

TEST_F(WindowFrontendTest, LastScreenStaysUntilAKeyIsPressed) {
    open(720, 540);
    pushKey(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);        // a modifier alone
    pushKey(SDL_SCANCODE_X, KMOD_NONE, true);         // a held key's repeat
    pushKey(SDL_SCANCODE_RETURN, KMOD_LALT);          // Alt-Enter belongs to the window
    pushKey(SDL_SCANCODE_Q, KMOD_NONE);               // this one ends it
    pushKey(SDL_SCANCODE_W, KMOD_NONE);
    frontend->holdLastScreen(machine);
    EXPECT_STREQ(SDL_GetWindowTitle(frontend->window()), "TEST (ended: a key closes the window)");
    EXPECT_GE(frontend->framesShown(), 1u);
    EXPECT_TRUE(frontend->fullscreen());
    SDL_Event left[4];
    EXPECT_EQ(SDL_PeepEvents(left, 4, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1) << "the hold ended at the wrong key";
}

}  // namespace
