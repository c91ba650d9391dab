#include "host/window/window_host.h"

#include <SDL.h>

#include <cstdlib>
#include <memory>

#include "host/audio/audio.h"
#include "host/interactive/realtime_pacer.h"
#include "host/window/window_frontend.h"

namespace host {
namespace {

// SDL's video (and audio) for the length of one run.
class SdlSession {
public:
    explicit SdlSession(const WindowOptions& options) {
        if (!options.videoDriver.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, options.videoDriver.c_str());
        // Ctrl-C in the terminal that started us arrives as a quit event and ends the run.
        ok_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        if (!ok_) error_ = SDL_GetError();
    }
    ~SdlSession() {
        if (ok_) SDL_Quit();
    }
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = false;
    std::string error_;
};

bool displayAvailable() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config,
                               const WindowOptions& options) {
    if (options.requireDisplay && !displayAvailable()) return std::nullopt;
    SdlSession sdl(options);
    if (!sdl.ok()) return std::nullopt;

    std::unique_ptr<WindowFrontend> frontend;
    try {
        frontend = std::make_unique<WindowFrontend>(program.name ? program.name : "", options.width, options.height,
                                                    options.hidden);
    } catch (const WindowError&) {
        // A display that will not give us a window is no display: the caller falls back.
        return std::nullopt;
    }

    std::unique_ptr<audio::Player> sound;
    if (options.sound) {
        std::string why;
        sound = audio::Player::open(emu::FmChip::kSampleRate, &why);
        if (!sound) reportMessage(commandName(program.name), "sound is off (" + why + ")");
    }

    RunEnd end;
    end.release = [&] {
        sound.reset();
        frontend.reset();
    };
    return runRealtime(program, config, *frontend, sound.get(), end);
}

std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config) {
    return runInWindow(program, config, WindowOptions{});
}

}  // namespace host
