#include "host/window/window_host.h"

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/audio/audio.h"
#include "host/interactive/realtime_pacer.h"
#include "host/window/window_frontend.h"
#include "text/cp437.h"

namespace host {
namespace {

// SDL's video (and audio) for the length of one run.
class SdlSession {
public:
    explicit SdlSession(const WindowOptions& options) {
        if (!options.videoDriver.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, options.videoDriver.c_str());
        // SDL opens an X input method as it starts, and the input method reads the locale's
        // whole compose table (some 6,000 lines for UTF-8 locales): about 15 ms before the
        // window can open. The window takes keys as key strokes and never text (text input
        // is off), so the table would never be used: the input method gets an empty one,
        // unless the person named a compose file themselves. The variable is gone again
        // once SDL has started.
        const bool emptyCompose = !std::getenv("XCOMPOSEFILE") && setenv("XCOMPOSEFILE", "/dev/null", 0) == 0;
        // Ctrl-C in the terminal that started us arrives as a quit event and ends the run.
        ok_ = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        if (!ok_) error_ = SDL_GetError();
        if (emptyCompose) unsetenv("XCOMPOSEFILE");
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

std::string windowTitle(const std::string& program, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    std::string path = (ec ? folder : absolute).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::string h = home;
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        if (h.size() > 1 && (path == h || path.rfind(h + "/", 0) == 0)) path = "~" + path.substr(h.size());
    }
    std::string shown;
    for (std::string_view rest = path; !rest.empty();) {
        auto c = text::decodeUtf8(rest);
        if (c && c->codePoint >= 0x20 && c->codePoint != 0x7F && !(c->codePoint >= 0x80 && c->codePoint < 0xA0)) {
            shown.append(rest.substr(0, c->length));
        } else {
            shown += "\uFFFD";
        }
        rest.remove_prefix(c ? c->length : 1);
    }
    return program + " \u2014 " + shown;
}

std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config,
                               const WindowOptions& options) {
    if (options.requireDisplay && !displayAvailable()) return std::nullopt;
    SdlSession sdl(options);
    if (!sdl.ok()) return std::nullopt;

    std::unique_ptr<WindowFrontend> frontend;
    try {
        frontend = std::make_unique<WindowFrontend>(windowTitle(program.name ? program.name : "", config.workingDirectory),
                                                    options.width, options.height, options.hidden);
    } catch (const WindowError&) {
        // A display that will not give us a window is no display: the caller falls back.
        return std::nullopt;
    }

    if (options.verbose) reportMessage(commandName(program.name), frontend->rendererDescription());

    // The sound device opens once the window has shown its first frame: starting SDL's audio
    // and opening a device takes from a few to tens of milliseconds (a sound server to reach),
    // which the first frame does not wait for. The pacer hands the chip's sound on right after
    // each frame it shows, so nothing is made for the device before it is open, and the sound
    // starts from its beginning.
    std::unique_ptr<audio::LatePlayer> sound;
    if (options.sound) {
        sound = std::make_unique<audio::LatePlayer>([command = commandName(program.name)](const std::string& why) {
            reportMessage(command, "sound is off (" + why + ")");
        });
        frontend->afterFirstFrame([&sound] { sound->open(); });
    }

    RunEnd end;
    end.linger = [&](emu::Machine& machine, const RunOutcome& outcome) {
        frontend->afterFirstFrame(nullptr);  // a program that ended before a frame plays nothing more
        if (outcome.byProgram) frontend->holdLastScreen(machine);
    };
    end.release = [&] {
        sound.reset();
        frontend.reset();
    };
    return runRealtime(program, config, *frontend, sound.get(), end, options.keys);
}

std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config) {
    return runInWindow(program, config, WindowOptions{});
}

}  // namespace host
