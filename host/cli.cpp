#include "host/cli.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "files/atomic_file.h"
#include "files/exit_status.h"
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

void usage(const char* name) {
    std::printf(
        "usage: %s [--window | --terminal | --headless [--script FILE] [--out DIR [--xbin]] [--wav FILE]\n"
        "          [--video FILE [--video-scale N] [--video-aspect 4:3|square]] [--quiet] |\n"
        "          --door DROPFILE | --telnet | --stdio [--idle-minutes N]]\n"
        "       [--issue DIR] [--capture-dir DIR] [--free-memory BYTES]\n"
        "Runs the program on an emulated PC, in the current directory or the one --issue names.\n"
        "  --window       an SDL window with sound (the default when a display is available)\n"
        "  --terminal     the text terminal (the default otherwise)\n"
        "  --headless     no display: virtual time, driven by a script; passes the program's\n"
        "                 standard output through and exits with its exit status\n"
        "  --script FILE  headless input: key NAME..., type NAME..., wait MS, snap NAME, snap now NAME\n"
        "  --out DIR      headless checkpoints: DIR/NAME.png and DIR/NAME.screen, and DIR/end.*\n"
        "  --xbin         with --out: each checkpoint also as DIR/NAME.xb (XBin, for art editors)\n"
        "  --wav FILE     headless: the FM chip's sound of the run\n"
        "  --video FILE   headless: every frame of the run with its sound; the name's ending\n"
        "                 chooses the kind: .mkv (lossless), .mp4, .webm, .gif (no sound)\n"
        "  --video-scale N       the picture 1 to 4 times its size (1)\n"
        "  --video-aspect 4:3|square  the card's pixels as a 4:3 monitor shows them (720x540)\n"
        "                 or square, as they are (720x400, the default)\n"
        "  --quiet        headless: no progress line while recording\n"
        "  --door DROPFILE  a bulletin board's door: the caller named in the drop file\n"
        "                 (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT, by its name)\n"
        "  --telnet       a door for the telnet connection on standard input and output\n"
        "                 (inetd, a systemd socket unit with Accept=yes)\n"
        "  --stdio        a door for a caller on standard input and output without telnet\n"
        "                 (a board that runs its doors in a pseudo-terminal)\n"
        "  --idle-minutes N  a door's caller without a key this long is let go (default 10)\n"
        "  --issue DIR    the program's current DOS folder (the issue to read); default: here\n"
        "  --capture-dir DIR  where F12 captures and Shift-F12 recordings go (default: %s)\n"
        "  --free-memory BYTES  how much memory DOS has free for the program\n"
        "  --verbose      window: say which renderer draws\n"
        "\n%s",
        name, defaultCaptureDirText().c_str(), kHostKeysHelp);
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

}  // namespace

int programMain(const ProgramInfo& program, int argc, char** argv) {
    enum class Mode { Auto, Window, Terminal, Headless, Door } mode = Mode::Auto;
    DoorOptions door;
    bool idleGiven = false;
    std::optional<std::string> scriptFile, outDir, wavFile, captureDir;
    bool xbin = false;
    video::VideoOptions video;
    std::optional<std::string> videoFile;
    bool videoShaped = false, quiet = false;
    bool verbose = false;
    emu::MachineConfig config;
    config.programName = program.name;
    config.workingDirectory = programFolder(program);
    std::string self = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "program";

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            usage(self.c_str());
            return 0;
        } else if (a == "--xbin") {
            xbin = true;
        } else if (a == "--headless") {
            mode = Mode::Headless;
        } else if (a == "--terminal") {
            mode = Mode::Terminal;
        } else if (a == "--window") {
            mode = Mode::Window;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--telnet" || a == "--stdio") {
            mode = Mode::Door;
            door.dropFile.reset();
            door.stdio = a == "--stdio";
        } else if (a == "--door") {
            auto v = value();
            if (!v) return fail(self + ": --door needs the drop file");
            mode = Mode::Door;
            door.dropFile = *v;
        } else if (a == "--idle-minutes") {
            auto v = value();
            int minutes = 0;
            auto [p, ec] = v ? std::from_chars(v->data(), v->data() + v->size(), minutes) : std::from_chars_result{};
            if (!v || ec != std::errc() || p != v->data() + v->size() || minutes < 1 || minutes > 1440)
                return fail(self + ": --idle-minutes needs a number of minutes from 1 to 1440" +
                            (v ? ", not " + text::quoted(*v, 40) : std::string()));
            door.idleLimit = std::chrono::minutes(minutes);
            idleGiven = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--video" || a == "--video-scale" || a == "--video-aspect") {
            auto v = value();
            if (!v) return fail(self + ": " + a + " needs a value");
            if (a == "--video") {
                if (!video::formatFor(*v))
                    return fail(self + ": --video needs a file name ending in .mkv, .mp4, .webm or .gif, not " +
                                text::quoted(*v, 60));
                videoFile = *v;
            } else if (a == "--video-scale") {
                int n = 0;
                auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
                if (ec != std::errc() || p != v->data() + v->size() || n < 1 || n > video::kMaxScale)
                    return fail(self + ": --video-scale needs a whole number from 1 to " + std::to_string(video::kMaxScale) +
                                ", not " + text::quoted(*v, 40));
                video.scale = n;
                videoShaped = true;
            } else {
                if (*v == "4:3") video.aspect = video::Aspect::FourThree;
                else if (*v == "square") video.aspect = video::Aspect::Square;
                else return fail(self + ": --video-aspect is 4:3 or square, not " + text::quoted(*v, 40));
                videoShaped = true;
            }
        } else if (a == "--script" || a == "--out" || a == "--wav" || a == "--free-memory" || a == "--issue" ||
                   a == "--capture-dir") {
            auto v = value();
            if (!v) return fail(self + ": " + a + " needs a value");
            if (a == "--script") scriptFile = *v;
            else if (a == "--capture-dir") captureDir = *v;
            else if (a == "--issue") {
                std::error_code ec;
                if (!std::filesystem::is_directory(*v, ec))
                    return fail(self + ": --issue needs a folder, and " + text::quoted(*v, 200) + " is none");
                config.workingDirectory = std::filesystem::absolute(*v, ec);
            }
            else if (a == "--out") outDir = *v;
            else if (a == "--wav") wavFile = *v;
            else {
                std::uint32_t bytes = 0;
                auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), bytes);
                if (ec != std::errc() || p != v->data() + v->size() || bytes > 640u * 1024)
                    return fail(self + ": --free-memory needs a number of bytes up to 655360, not " + text::quoted(*v, 40));
                config.freeMemory = bytes;
            }
        } else {
            return fail(self + ": unknown option " + text::quoted(a, 40) + " (see --help)");
        }
    }
    if (mode != Mode::Headless && (scriptFile || outDir || wavFile || xbin || videoFile || videoShaped || quiet))
        return fail(self + ": --script, --out, --xbin, --wav, --video and --quiet belong to --headless");
    if (xbin && !outDir) return fail(self + ": --xbin writes beside the checkpoints: give --out DIR");
    if (videoShaped && !videoFile) return fail(self + ": --video-scale and --video-aspect belong to --video");
    if ((mode == Mode::Headless || mode == Mode::Door) && captureDir)
        return fail(self + ": --capture-dir belongs to the window and the terminal");
    HostKeyOptions keys;
    if (captureDir) keys.captureDir = std::filesystem::absolute(*captureDir);
    if (mode != Mode::Door && idleGiven) return fail(self + ": --idle-minutes belongs to --door, --telnet and --stdio");
    if (mode == Mode::Door) return runDoor(program, config, door);
    keys.startRecording = video::startRecording;  // Shift-F12 in the window and the terminal

    if (mode == Mode::Headless) {
        files::removeTemporariesOnSignals();  // a stopped run leaves no half-written checkpoint
        Script script;
        if (scriptFile) {
            try {
                script = loadScript(*scriptFile);
            } catch (const ScriptError& e) {
                return fail(e.what());
            }
        }
        HeadlessOptions options;
        options.renderPictures = false;
        if (outDir) {
            std::error_code ec;
            std::filesystem::create_directories(*outDir, ec);
            if (ec || !std::filesystem::is_directory(*outDir)) return fail(self + ": cannot make the folder " + text::quotedName(*outDir));
            options.outDir = *outDir;
            options.xbin = xbin;
        }
        if (wavFile) options.wavPath = *wavFile;
        std::unique_ptr<video::Recorder> recorder;
        if (videoFile) {
            video.file = *videoFile;
            video.progress = !quiet;
            video.commandName = self;
            try {
                recorder = std::make_unique<video::Recorder>(video);
            } catch (const RunStop& stop) {
                reportMessage(self, stop.what());
                return stop.status;
            }
            options.observer = recorder.get();
        }
        HeadlessResult r = runHeadless(program, config, script, options);
        printStandardOutput(r.standardOutput);
        reportMessage(self, r.message);
        reportMessage(self, r.hint);
        return r.exitCode;
    }

    if (mode == Mode::Window || mode == Mode::Auto) {
        WindowOptions window;
        window.keys = keys;
        window.verbose = verbose;
        if (auto code = runInWindow(program, config, window)) return *code;
        if (mode == Mode::Window) {
            std::fprintf(stderr, "%s: no display to open a window on\n", self.c_str());
            return 1;
        }
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: no display and no terminal to run in (use --headless to run without one)\n",
                     self.c_str());
        return 1;
    }
    return runInTerminal(program, config, keys);
}

}  // namespace host
