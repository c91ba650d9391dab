// Records the scripted tour of the sample issue (tests/tour/tour.script) headless in every
// format and prints, for each, the speed as a multiple of real time (machine time over the
// process's CPU time: one core) and the size of the file per minute of machine time.
//
//   build/bench/video_bench             # every format
//   build/bench/video_bench mkv mp4     # some
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/video/recorder.h"
#include "host/main_reader.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> formats;
    for (int i = 1; i < argc; ++i) formats.emplace_back(argv[i]);
    if (formats.empty()) formats = {"mkv", "mp4", "webm", "gif"};

    host::Script script = host::loadScript(fs::path(EMAG_SOURCE_DIR) / "tests/tour/tour.script");
    emu::MachineConfig config;
    config.workingDirectory = fs::path(EMAG_BINARY_DIR) / "issue";
    fs::path dir = fs::temp_directory_path() / ("emag_video_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::printf("%-6s %10s %12s %10s %12s\n", "format", "machine s", "x real time", "MiB", "MiB/minute");
    int status = 0;
    for (const std::string& f : formats) {
        video::VideoOptions options;
        options.file = dir / ("tour." + f);
        double started = cpuSeconds();
        host::HeadlessResult r;
        try {
            video::Recorder recorder(options);
            host::HeadlessOptions headless;
            headless.renderPictures = false;
            headless.observer = &recorder;
            r = host::runHeadless(host::kReaderProgram, config, script, headless);
        } catch (const host::RunStop& stop) {
            std::fprintf(stderr, "video_bench: %s\n", stop.what());
            status = 1;
            continue;
        }
        double cpu = cpuSeconds() - started;
        if (r.exitCode != 0) {
            std::fprintf(stderr, "video_bench: %s: status %d %s\n", f.c_str(), r.exitCode, r.message.c_str());
            status = 1;
        }
        double machine = static_cast<double>(r.end.time) / 1e9;
        double mib = static_cast<double>(fs::file_size(options.file)) / (1024.0 * 1024.0);
        std::printf("%-6s %10.1f %12.1f %10.2f %12.2f\n", f.c_str(), machine, machine / cpu, mib, mib * 60 / machine);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return status;
}
