#include "host/window/window_host.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/interactive/realtime_pacer.h"
#include "host/window/sound.h"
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

std::string lowercase(const char* name) {
    std::string s = name ? name : "program";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void printStandardOutput(const emu::Machine& machine) {
    const std::string& out = machine.dos().standardOutput();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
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
                                                    options.hidden, nullptr);
    } catch (const WindowError&) {
        // A display that will not give us a window is no display: the caller falls back.
        return std::nullopt;
    }

    emu::Machine machine(config);
    if (options.sound) {
        std::string why;
        auto sound = SoundOutput::open(why);
        if (!sound) std::fprintf(stderr, "%s: sound is off (%s)\n", lowercase(program.name).c_str(), why.c_str());
        frontend->setSound(std::move(sound));
    }

    RealtimePacer pacer(*frontend);
    machine.setPacer(&pacer);
    int status = 0;
    std::string stopped;
    try {
        status = runProgram(machine, program.entry);
    } catch (const WindowClosed& closed) {
        stopped = closed.reason;
        status = kWindowClosedStatus;
    } catch (const WindowError& error) {
        // The window gave out under the running program: a failure of the host.
        stopped = error.what();
        status = kWindowFailedStatus;
    }
    machine.setPacer(nullptr);
    frontend.reset();

    printStandardOutput(machine);
    if (!stopped.empty()) std::fprintf(stderr, "%s: stopped: %s\n", lowercase(program.name).c_str(), stopped.c_str());
    return status;
}

std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config) {
    return runInWindow(program, config, WindowOptions{});
}

}  // namespace host
