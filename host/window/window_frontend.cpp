#include "host/window/window_frontend.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>

#include "host/interactive/host_keys.h"
#include "host/window/key_map.h"
#include "host/window/window_manager.h"
#include "machine/vga.h"
#include "text/strings.h"

namespace host {
namespace {

// Enlarging further gains nothing visible and costs texture memory.
constexpr int kMaxPrescale = 4;

[[noreturn]] void fail(const std::string& what) { throw WindowError(what + ": " + SDL_GetError()); }

// The GL_RENDERER string of a GL renderer's context ("llvmpipe (LLVM 15.0.6, 256 bits)"),
// empty for renderers that are not GL.
std::string glRendererName(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return {};
    std::string name = info.name;
    if (name.rfind("opengl", 0) != 0 || !SDL_GL_GetCurrentContext()) return {};
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned kGlRenderer = 0x1F01;
    const unsigned char* text = getString ? getString(kGlRenderer) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A device node a GL driver could draw with (Mesa's DRI devices, NVIDIA's own driver).
bool graphicsDevicePresent() {
    std::error_code ec;
    if (std::filesystem::exists("/dev/nvidiactl", ec)) return true;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        (void)entry;
        return true;
    }
    return false;
}

}  // namespace

bool isSoftwareGl(const std::string& glRenderer) {
    std::string lower = text::lowerAscii(glRenderer);
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(soft) != std::string::npos) return true;
    return false;
}

std::string WindowFrontend::rendererDescription() const {
    std::string why;
    if (softwareChosen_ && !glName_.empty()) why = "the GL, " + glName_ + ", rasterises in software";
    else if (softwareChosen_) why = "no graphics device: a GL would rasterise in software";
    if (surfaceDrawing_) return "renderer none: the host draws into the window's surface (" + why + ")";
    SDL_RendererInfo info{};
    std::string name = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name ? info.name : "unknown";
    std::string what = "renderer " + name;
    if (!why.empty()) what += " (" + why + ")";
    else if (!glName_.empty()) what += " (" + glName_ + ")";
    return what;
}

WindowFrontend::WindowFrontend(const std::string& title, int width, int height, bool hidden) : title_(title) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : 0);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window_) fail("cannot open a window");
    // No vsync: the pacer shows a frame per text-mode refresh (70 Hz), and a present that
    // blocked for the display's own refresh would hold up machine time.
    // A GL that rasterises on the processor (Mesa's llvmpipe under Xvfb or in a virtual
    // machine) costs several times what drawing on the processor ourselves does: the host
    // then scales the picture into the window's surface itself, only the lines that changed,
    // and sends only those to the display. A real graphics card keeps the accelerated renderer. With
    // no graphics device at all the GL could only be a software one, and making its context
    // just to be told so would cost the first frame a tenth of a second.
    // A renderer the person named (SDL_RENDER_DRIVER) draws whatever it is.
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool rendererAsked = asked && *asked;
    bool software = !rendererAsked && !graphicsDevicePresent();
    if (!software) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_) glName_ = glRendererName(renderer_);
        if (renderer_ && !rendererAsked && isSoftwareGl(glName_)) {
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            software = true;
        }
    }
    if (software) {
        // The window's surface straight to the display, not through a GL texture (SDL's
        // default on X11), unless the person set SDL_FRAMEBUFFER_ACCELERATION themselves.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        softwareChosen_ = true;
        // The host scales into the surface itself when it holds the picture's own 32-bit
        // pixels; another format is left to SDL's software renderer.
        if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
            const Uint32 format = surface->format->format;
            surfaceDrawing_ = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
        }
        if (!surfaceDrawing_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!surfaceDrawing_) {
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            std::string message = std::string("cannot draw in the window: ") + SDL_GetError();
            SDL_DestroyWindow(window_);
            throw WindowError(message);
        }
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        targetsSupported_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0 && !softwareChosen_;
        maxTextureWidth_ = info.max_texture_width;
        maxTextureHeight_ = info.max_texture_height;
        if (!makeTextures()) {
            std::string message = std::string("cannot make the picture texture: ") + SDL_GetError();
            SDL_DestroyRenderer(renderer_);
            SDL_DestroyWindow(window_);
            throw WindowError(message);
        }
    }
    SDL_SetWindowMinimumSize(window_, 160, 120);
    displayEvents_ = std::make_unique<DisplayEvents>(window_);
    // Keys come as key events; text input would only bring an input method along.
    SDL_StopTextInput();
    if (const char* log = std::getenv("EMAG_FRAME_LOG"); log && *log) frameLog_ = std::fopen(log, "w");
}

void WindowFrontend::noteFrame() {
    if (!frameLog_) return;
    auto t = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(frameLog_, "%lld\n", static_cast<long long>(t.count()));
    std::fflush(frameLog_);  // read while the run goes on
}

bool WindowFrontend::makeTextures() {
    if (!renderer_) return true;  // drawn into the window's surface: no textures
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    if (picture_) SDL_DestroyTexture(picture_);
    enlarged_ = nullptr;
    // 32 bits a pixel, the format of the window's own surface and of the enlarged texture:
    // SDL's software renderer then scales with its fast same-format stretch instead of
    // converting every pixel of every frame.
    picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, emu::kPixelWidth,
                                 emu::kPixelHeight);
    return picture_ != nullptr;
}

WindowFrontend::~WindowFrontend() {
    if (frameLog_) std::fclose(frameLog_);
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    if (picture_) SDL_DestroyTexture(picture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
}

bool WindowFrontend::fullscreen() const {
    return ownFullscreen_ ||
           (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void WindowFrontend::toggleFullscreen() {
    bool full = !fullscreen();
    if (ownFullscreen_) {
        // Back from the full screen made by hand: the window as it was.
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        ownFullscreen_ = false;
    } else if (full && !windowManagerPresent(window_)) {
        // Nobody to make the window full screen: it covers its display itself, without a
        // border (there is nobody to draw one either).
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &bounds) == 0) {
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, bounds.x, bounds.y);
            SDL_SetWindowSize(window_, bounds.w, bounds.h);
            SDL_RaiseWindow(window_);
            ownFullscreen_ = true;
        }
    } else {
        // Desktop fullscreen keeps the display's mode; the picture is letterboxed inside it.
        SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    // A text-mode screen has no use for the mouse pointer over it.
    SDL_ShowCursor(fullscreen() ? SDL_DISABLE : SDL_ENABLE);
    redrawNeeded_ = true;
}

bool WindowFrontend::handle(emu::Machine& machine, const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            throw WindowClosed{"the program was told to quit"};
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) throw WindowClosed{"the window was closed"};
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_RESTORED)
                redrawNeeded_ = true;
            return false;
        case SDL_RENDER_TARGETS_RESET:
            redrawNeeded_ = true;
            return false;
        case SDL_RENDER_DEVICE_RESET:
            // The graphics device started afresh and took every texture with it.
            if (!makeTextures()) throw WindowError(std::string("cannot make the picture texture: ") + SDL_GetError());
            redrawNeeded_ = true;
            return false;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            if (isFullscreenToggle(key.scancode, key.mod)) {
                if (!event.key.repeat) toggleFullscreen();
                return false;
            }
            // A held key repeats as the host's own key repeat does: each repeat is a stroke.
            auto stroke = keyStrokeForSdl(key.scancode, key.mod);
            if (!stroke) return false;
            return press(machine, *stroke);
        }
        default:
            return false;
    }
}

bool WindowFrontend::pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) {
    bool delivered = false;
    SDL_Event event;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    bool got;
    if (ms > 0) {
        got = SDL_WaitEventTimeout(&event, static_cast<int>(std::min<decltype(ms)>(ms, 1000))) != 0;
        lastPump_ = std::chrono::steady_clock::now();
    } else {
        // The display is asked at most once a millisecond, SDL's pump at most every
        // kPumpInterval unless the display has something; events SDL queued itself (pushed
        // by another thread) are taken at once.
        const auto now = std::chrono::steady_clock::now();
        bool quiet = now - lastPump_ < kPumpInterval && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (quiet && now - lastDisplayLook_ >= kDisplayLookInterval) {
            lastDisplayLook_ = now;
            quiet = !displayEvents_->mayBePending();
        }
        if (quiet) {
            got = false;
        } else {
            lastPump_ = now;
            got = SDL_PollEvent(&event) != 0;
        }
        // SDL waits in whole milliseconds; a shorter wait is slept, so that the pacer does not
        // spin through it.
        if (!got && timeout.count() > 0) std::this_thread::sleep_for(timeout);
    }
    while (got) {
        delivered = handle(machine, event) || delivered;
        got = SDL_PollEvent(&event) != 0;
    }
    return delivered;
}

void WindowFrontend::holdLastScreen(emu::Machine& machine) {
    // Say so, or a window that takes no more keys looks hung.
    ended_ = true;
    updateTitle();
    const auto start = std::chrono::steady_clock::now();
    const emu::Nanos startTime = machine.now();
    for (;;) {
        present(machine);
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, 1000 / 70) != 0;
        while (got) {
            switch (event.type) {
                case SDL_QUIT:
                    return;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_CLOSE) return;
                    redrawNeeded_ = true;
                    break;
                case SDL_RENDER_TARGETS_RESET:
                case SDL_RENDER_DEVICE_RESET:
                    handle(machine, event);
                    break;
                case SDL_KEYDOWN: {
                    const SDL_Keysym& key = event.key.keysym;
                    if (event.key.repeat) break;
                    if (isFullscreenToggle(key.scancode, key.mod)) {
                        toggleFullscreen();
                        break;
                    }
                    auto stroke = keyStrokeForSdl(key.scancode, key.mod);
                    if (stroke && press(machine, *stroke)) return;
                    break;
                }
                default:
                    break;
            }
            got = SDL_PollEvent(&event) != 0;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        machine.advanceTo(startTime + static_cast<emu::Nanos>(elapsed.count()));
    }
}

void WindowFrontend::ensurePrescaleTarget(const Prescale& factors) {
    if (enlarged_ && factors == enlargedFactors_) return;
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  emu::kPixelWidth * factors.horizontal, emu::kPixelHeight * factors.vertical);
    enlargedFactors_ = factors;
    if (enlarged_) SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
}

void WindowFrontend::draw(emu::Machine& machine) {
    shown_.forget();
    updatePicture(machine);
    drawLines(0, emu::kPixelHeight, true);
    redrawNeeded_ = true;  // what was drawn has yet to be shown
}

std::pair<int, int> WindowFrontend::updatePicture(emu::Machine& machine) {
    std::uint32_t rows = shown_.update(machine.vga(), machine.now());
    if (rows == 0) return {0, 0};
    return {std::countr_zero(rows), 32 - std::countl_zero(rows)};  // the first and past the last
}

void WindowFrontend::drawLines(int first, int end, bool whole) {
    if (surfaceDrawing_) drawIntoSurface(first, end, whole);
    else drawWithRenderer(first, end, whole);
}

void WindowFrontend::drawIntoSurface(int first, int end, bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) fail("cannot draw in the window");
    const ViewRect view = fitPicture(surface->w, surface->h);
    if (view.width != scaler_.viewWidth() || view.height != scaler_.viewHeight())
        scaler_.resize(emu::kPixelWidth, emu::kPixelHeight, view.width, view.height);
    if (!(view == surfaceView_)) whole = true;
    surfaceView_ = view;

    std::pair<int, int> lines = scaler_.viewLines(first, end);
    if (whole) {
        // Black bars where the picture leaves room.
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        lines = {0, view.height};
    }
    SDL_Rect drawn = whole ? SDL_Rect{0, 0, surface->w, surface->h}
                           : SDL_Rect{view.x, view.y + lines.first, view.width, lines.second - lines.first};
    if (damage_.w > 0 && damage_.h > 0) SDL_UnionRect(&damage_, &drawn, &damage_);
    else damage_ = drawn;
    if (lines.first >= lines.second) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) fail("cannot draw in the window");
    const auto pitch = static_cast<std::size_t>(surface->pitch) / sizeof(std::uint32_t);
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels) + static_cast<std::size_t>(view.y) * pitch + view.x;
    scaler_.scale(shown_.pixels().data(), emu::kPixelWidth, pixels, pitch, lines.first, lines.second, surface->format->Amask);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void WindowFrontend::drawWithRenderer(int first, int end, bool whole) {
    if (!picture_) return;
    // The lines that changed into the texture (all of them when the window lost its contents).
    if (whole) first = 0, end = emu::kPixelHeight;
    if (first < end) {
        SDL_Rect lines{0, first, emu::kPixelWidth, end - first};
        SDL_UpdateTexture(picture_, &lines, shown_.pixels().data() + static_cast<std::size_t>(first) * emu::kPixelWidth,
                          emu::kPixelWidth * static_cast<int>(sizeof(std::uint32_t)));
    }

    int outWidth = 0, outHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight);
    ViewRect view = fitPicture(outWidth, outHeight);
    SDL_Rect destination{view.x, view.y, view.width, view.height};

    Prescale factors = prescaleFor(view, emu::kPixelWidth, emu::kPixelHeight, kMaxPrescale);
    if (maxTextureWidth_ > 0)
        factors.horizontal = std::max(1, std::min(factors.horizontal, maxTextureWidth_ / emu::kPixelWidth));
    if (maxTextureHeight_ > 0)
        factors.vertical = std::max(1, std::min(factors.vertical, maxTextureHeight_ / emu::kPixelHeight));

    SDL_Texture* shown = picture_;
    if (view.width > 0 && targetsSupported_ && !(factors == Prescale{})) {
        ensurePrescaleTarget(factors);
        if (enlarged_ && SDL_SetRenderTarget(renderer_, enlarged_) == 0) {
            SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
            SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            shown = enlarged_;
        } else {
            // The renderer cannot draw into textures after all: scale in one step from now on.
            targetsSupported_ = false;
        }
    }
    if (shown == picture_) SDL_SetTextureScaleMode(picture_, SDL_ScaleModeLinear);

    // Black bars where the picture leaves room; a picture that covers the view needs none.
    if (view.x != 0 || view.y != 0 || view.width != outWidth || view.height != outHeight) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    if (view.width > 0) SDL_RenderCopy(renderer_, shown, nullptr, &destination);
}

void WindowFrontend::show() {
    if (!surfaceDrawing_) {
        SDL_RenderPresent(renderer_);
        return;
    }
    if (damage_.w <= 0 || damage_.h <= 0) return;
    // A surface that went away meanwhile (the window resized) is drawn afresh next time.
    if (SDL_UpdateWindowSurfaceRects(window_, &damage_, 1) != 0) redrawNeeded_ = true;
    damage_ = {};
}

std::vector<std::uint8_t> WindowFrontend::readPixels(int& width, int& height) {
    width = height = 0;
    std::vector<std::uint8_t> pixels;
    if (surfaceDrawing_) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return pixels;
        pixels.resize(static_cast<std::size_t>(surface->w) * surface->h * 3);
        if (!pixels.empty() && SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels,
                                                 surface->pitch, SDL_PIXELFORMAT_RGB24, pixels.data(), surface->w * 3) == 0) {
            width = surface->w;
            height = surface->h;
        } else {
            pixels.clear();
        }
        return pixels;
    }
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    pixels.resize(static_cast<std::size_t>(width) * height * 3);
    if (pixels.empty() ||
        SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), width * 3) != 0) {
        width = height = 0;
        pixels.clear();
    }
    return pixels;
}

void WindowFrontend::updateTitle() {
    const HostKeys* keys = hostKeys();
    const std::array<bool, 4> modes = {keys && keys->recording(), keys && keys->fastForward(), keys && keys->muted(),
                                       ended_};
    if (modes == modesShown_) return;
    modesShown_ = modes;
    static constexpr const char* kNames[] = {"recording", "fast-forward", "sound off", "ended: a key closes the window"};
    std::string said;
    for (std::size_t k = 0; k < modes.size(); ++k)
        if (modes[k]) said += (said.empty() ? "" : ", ") + std::string(kNames[k]);
    SDL_SetWindowTitle(window_, (said.empty() ? title_ : title_ + " (" + said + ")").c_str());
}

void WindowFrontend::present(emu::Machine& machine) {
    // The host's modes change with its keys and with a recording that starts or fails; the
    // title says which are on, so that Shift-F12 or F11 are seen to have worked.
    updateTitle();
    // A text screen mostly stands still (blink and cursor change it a few times a second, a
    // marquee one row): only the rows the card may have changed are rendered, and a frame is
    // shown only when some of them differ, with just those rows sent on, which leaves the
    // processor and the graphics card alone.
    auto [first, end] = updatePicture(machine);
    if (!redrawNeeded_ && first >= end) return;
    const bool whole = redrawNeeded_;
    redrawNeeded_ = false;
    drawLines(first * emu::kCellPixelHeight, end * emu::kCellPixelHeight, whole);
    show();
    ++framesShown_;
    noteFrame();
    if (afterFirstFrame_) std::exchange(afterFirstFrame_, nullptr)();
}

}  // namespace host
