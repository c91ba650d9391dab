#include "host/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "files/read_file.h"
#include "host/command_line.h"
#include "host/door/door_host.h"
#include "host/headless.h"
#include "host/interactive/host_keys.h"
#include "host/video/recorder.h"
#include "host/terminal/terminal_host.h"
#include "host/window/window_host.h"
#include "text/quote.h"

namespace host {
namespace {

std::string defaultCaptureDirText() {
    std::filesystem::path dir = defaultCaptureDir();
    return dir.empty() ? std::string("$XDG_DATA_HOME/emag/captures") : text::quotedName(dir.string());
}

// Why `dir` is not a folder after trying to make it: what stands there instead ("a device, not
// a folder"), or the system's reason the folder could not be made.
std::string notAFolderReason(const std::filesystem::path& dir, const std::error_code& ec) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::string(files::kindOf(st.st_mode)) + ", not a folder";
    return ec ? ec.message() : std::string("not a folder");
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return exit_status::kUsage;
}

// The folder the program runs in: the current one, unless it holds none of the program's
// folder files and its sample is installed beside the program (PREFIX/bin/reader reads
// PREFIX/share/emag/issue, where `cmake --install` and the Debian package put it), so an
// installed reader started from any folder shows the sample issue. In the build tree there
// is no such folder, and a folder with some of the files keeps them (and their errors).
std::filesystem::path programFolder(const ProgramInfo& program) {
    namespace fs = std::filesystem;
    fs::path current = fs::current_path();
    if (program.folderFiles.empty() || !program.sampleFolder) return current;
    std::error_code ec;
    for (const char* name : program.folderFiles)
        if (fs::exists(current / name, ec)) return current;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return current;
    fs::path installed = self.parent_path() / ".." / "share" / "emag" / program.sampleFolder;
    if (!fs::exists(installed / program.folderFiles.front(), ec)) return current;
    return installed.lexically_normal();
}

int runDoorCommand(const ProgramInfo& program, const emu::MachineConfig& config, const HostCommandLine& line) {
    DoorOptions door;
    if (line.dropFile) door.dropFile = *line.dropFile;
    door.stdio = line.stdio;
    if (line.idleMinutes) door.idleLimit = std::chrono::minutes(*line.idleMinutes);
    return runDoor(program, config, door);
}

// The recorder --video asks for, or null; throws RunStop when it cannot start.
std::unique_ptr<video::Recorder> recorderFor(const HostCommandLine& line, const std::string& self) {
    if (!line.video) return nullptr;
    video::VideoOptions video;
    video.file = *line.video;
    if (line.videoScale) video.scale = *line.videoScale;
    if (line.videoAspect) video.aspect = *line.videoAspect;
    video.progress = !line.quiet;
    video.commandName = self;
    return std::make_unique<video::Recorder>(video);
}

int runHeadlessCommand(const ProgramInfo& program, const emu::MachineConfig& config, const HostCommandLine& line,
                       const std::string& self) {
    files::removeTemporariesOnSignals();  // a stopped run leaves no half-written checkpoint
    Script script;
    if (line.script) {
        try {
            script = loadScript(*line.script);
        } catch (const ScriptError& e) {
            return fail(e.what());
        }
    }
    HeadlessOptions options;
    options.renderPictures = false;
    if (line.out) {
        std::error_code ec;
        std::filesystem::create_directories(*line.out, ec);
        if (ec || !std::filesystem::is_directory(*line.out, ec)) {
            return fail(text::quotedName(*line.out) + ": cannot make the folder (" + notAFolderReason(*line.out, ec) + ")");
        }
        options.outDir = *line.out;
        options.xbin = line.xbin;
    }
    if (line.wav) options.wavPath = *line.wav;
    std::unique_ptr<video::Recorder> recorder;
    try {
        recorder = recorderFor(line, self);
    } catch (const RunStop& stop) {
        reportMessage(self, stop.what());
        return stop.status;
    }
    options.observer = recorder.get();
    HeadlessResult r = runHeadless(program, config, script, options);
    printStandardOutput(r.standardOutput);
    reportMessage(self, r.message);
    reportMessage(self, r.hint);
    return r.exitCode;
}

// The window when there is a display (or --window asks for it), else the terminal.
int runInteractive(const ProgramInfo& program, const emu::MachineConfig& config, const HostCommandLine& line,
                   const std::string& self) {
    HostKeyOptions keys;
    if (line.captureDir) keys.captureDir = std::filesystem::absolute(*line.captureDir);
    keys.startRecording = video::startRecording;  // Shift-F12 in the window and the terminal
    if (line.mode != HostMode::Terminal) {
        WindowOptions window;
        window.keys = keys;
        window.verbose = line.verbose;
        if (auto code = runInWindow(program, config, window)) return *code;
        if (line.mode == HostMode::Window) {
            std::fprintf(stderr, "%s: no display to open a window on\n", self.c_str());
            return exit_status::kFailure;
        }
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: no display and no terminal to run in (use --headless to run without one)\n",
                     self.c_str());
        return exit_status::kFailure;
    }
    return runInTerminal(program, config, keys);
}

}  // namespace

int programMain(const ProgramInfo& program, int argc, char** argv) {
    std::string self = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "program";
    HostCommandLine line;
    try {
        line = parseHostCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    } catch (const CommandLineError& e) {
        return fail(self + ": " + e.what());
    }
    if (line.help) {
        std::fputs(hostUsage(self, defaultCaptureDirText()).c_str(), stdout);
        return 0;
    }
    emu::MachineConfig config;
    config.programName = program.name;
    config.workingDirectory = programFolder(program);
    if (line.issue) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*line.issue, ec))
            return fail(self + ": --issue needs a folder, and " + text::quotedName(*line.issue) + " is none");
        config.workingDirectory = std::filesystem::absolute(*line.issue, ec);
    }
    if (line.freeMemory) config.freeMemory = *line.freeMemory;
    switch (line.mode) {
        case HostMode::Door: return runDoorCommand(program, config, line);
        case HostMode::Headless: return runHeadlessCommand(program, config, line, self);
        default: return runInteractive(program, config, line, self);
    }
}

}  // namespace host
