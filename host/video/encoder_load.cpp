// openEncoder for the programs: the encoder comes from the module emag_video.so, looked for
// beside the program (the build tree) and in PREFIX/lib/emag (an installed PREFIX/bin/reader).
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "text/quote.h"
#include "files/exit_status.h"
#include "host/video/encoder.h"

namespace video {
namespace {

using OpenFunction = Encoder* (*)(const VideoOptions*, Sink*);

// Gives the module's entry point, or null with the reason in `why`. Only a success is kept in
// `open`, so a call after a failure searches again.
OpenFunction loadModule(std::string& why) {
    static OpenFunction open = nullptr;
    if (open) return open;
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link names the running binary itself, so the search doesn't depend on the working
    // directory unless reading it fails.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path dir = ec ? fs::path(".") : self.parent_path();
    for (const fs::path& candidate : {dir / "emag_video.so", dir / ".." / "lib" / "emag" / "emag_video.so"}) {
        if (!fs::exists(candidate, ec)) continue;
        // RTLD_NOW makes a missing FFmpeg library or function fail here, with a message, and not
        // in the middle of a recording.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* e = ::dlerror();
            why = e ? e : "cannot be loaded";
            // A module that exists but won't load ends the search; the second place is not tried.
            return nullptr;
        }
        open = reinterpret_cast<OpenFunction>(::dlsym(module, "emag_video_open_encoder"));
        if (!open) why = text::quotedName(candidate.string()) + " is not the recorder's module";
        return open;
    }
    why = "the recorder's module emag_video.so is not beside the program nor in ../lib/emag";
    return nullptr;
}

}  // namespace

std::unique_ptr<Encoder> openEncoder(const VideoOptions& options, Sink& sink) {
    std::string why;
    OpenFunction open = loadModule(why);
    if (!open) throw host::RunStop{exit_status::kUnavailable, "cannot record " + text::quotedName(options.file.string()) + ": " + why};
    // The module hands over a bare pointer, which the caller now owns.
    return std::unique_ptr<Encoder>(open(&options, &sink));
}

}  // namespace video
