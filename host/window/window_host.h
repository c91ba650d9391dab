// The window host: the program runs on a machine shown in a resizable SDL window, with the
// keyboard from the window and the FM chip's sound on the audio device, in real time.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "host/interactive/host_keys.h"
#include "machine/machine.h"
#include "host/runner.h"

namespace host {

struct WindowOptions {
    // SDL video driver to use ("dummy" for tests); empty for SDL's choice.
    std::string videoDriver;
    // Give up at once (nullopt) when neither DISPLAY nor WAYLAND_DISPLAY is set.
    bool requireDisplay = true;
    bool sound = true;
    bool hidden = false;
    int width = 720, height = 540;
    HostKeyOptions keys;  // where the host keys' captures go
    // Say on stderr which renderer draws (--verbose).
    bool verbose = false;
};

// The window's title: the program's name and the folder it runs in (the issue), the home
// folder as "~", anything that is not printable UTF-8 replaced.
std::string windowTitle(const std::string& program, const std::filesystem::path& folder);

// Runs `program` on a fresh machine in a window titled windowTitle(...). Returns nullopt when
// no window can be opened (no display), so that the caller can use another host; otherwise the
// program's exit status, or exit_status::kStopped with a line on stderr when the window was
// closed first (exit_status::kFailure when it failed). When the program ends by itself its last
// screen stays in the window until a key is pressed or the window is closed. Either way the
// program's standard output goes to stdout afterwards.
std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config,
                               const WindowOptions& options);
std::optional<int> runInWindow(const ProgramInfo& program, const emu::MachineConfig& config);

}  // namespace host
