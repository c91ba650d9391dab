// Recording a headless run as a video: every frame the card shows (one a vertical retrace, at
// the text mode's own 70.09 Hz, the 720x400 picture of 9-dot characters) with the FM chip's
// sound beside it, encoded and muxed by FFmpeg's libraries while the run goes on.
//
//   video::Recorder recorder({.file = "tour.mkv"});   // throws host::RunStop when it cannot start
//   host::HeadlessOptions options;
//   options.observer = &recorder;                      // the run feeds it; its end completes the file
//   host::HeadlessResult r = host::runHeadless(program, config, script, options);
//
// The file name's ending chooses the container and codecs:
//   .mkv   FFV1 (lossless, RGB) and FLAC at the chip's rate: sample for sample the --wav output
//   .mp4   H.264 (yuv420p, constant quality) and AAC at 48 kHz
//   .webm  VP9 (yuv420p, constant quality) and Opus at 48 kHz
//   .gif   the picture only, exact colours; frames at the format's 10 ms steps, a picture
//          shown for less than 20 ms merged into the next one
// Frame n is the picture at the start of retrace n and carries the time n x 14,268,017 ns
// (one frame of machine time), so picture and sound never drift apart. The file is written
// under a temporary name and renamed when complete; a write that fails ends the run with
// exit_status::kIoError and removes the temporary.
//
// A recording covers the run from its start, or from startAt(now), so an interactive host can
// start one mid-run (its record key, beside the capture key): a pacer that calls advance()
// before each jump of machine time and before it hands the chip's samples to the sound
// device, and finish() when the key is pressed again or the run ends, records into
// recordingName(captureFolder, time(nullptr)): startRecording below.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/runner.h"
#include "text/strings.h"

namespace video {

enum class Format { Matroska, Mp4, WebM, Gif };
enum class Aspect {
    Square,     // the card's pixels as they are: 720x400
    FourThree,  // as a 4:3 monitor shows them: 720x540
};

struct VideoOptions {
    std::filesystem::path file;
    int scale = 1;  // 1 to kMaxScale
    Aspect aspect = Aspect::Square;
    bool progress = false;    // a progress line on stderr (machine time done, x real time)
    std::string commandName = {};  // the progress line's first word ("reader")
};

constexpr int kMaxScale = 4;

// The format a file name asks for; nullopt for an ending not listed above.
inline std::optional<Format> formatFor(const std::filesystem::path& file) {
    std::string ext = text::lowerAscii(file.extension().string());
    if (ext == ".mkv") return Format::Matroska;
    if (ext == ".mp4") return Format::Mp4;
    if (ext == ".webm") return Format::WebM;
    if (ext == ".gif") return Format::Gif;
    return std::nullopt;
}

// The size of the pictures in the file.
struct FrameSize {
    int width, height;
};
inline FrameSize frameSize(const VideoOptions& options) {
    int height = options.aspect == Aspect::Square ? emu::kPixelHeight : emu::kPixelWidth * 3 / 4;
    return {emu::kPixelWidth * options.scale, height * options.scale};
}

// "FOLDER/emag-YYYYMMDD-HHMMSS.mp4" for a recording started at `now` (local time).
std::filesystem::path recordingName(const std::filesystem::path& folder, std::time_t now);

class Recorder : public host::RunObserver {
public:
    // Opens the encoders and the temporary file; throws host::RunStop when it cannot.
    explicit Recorder(const VideoOptions& options);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Records from machine time `now` on instead of from the start (before the first frame).
    void startAt(emu::Nanos now);
    void advance(emu::Machine& machine, emu::Nanos to) override;
    void finish(emu::Machine& machine) override;

    const std::filesystem::path& file() const;
    std::uint64_t frames() const;  // retraces recorded so far
    std::uint64_t bytes() const;   // bytes written so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A recording the record key starts: into `folder` (made when missing) under
// recordingName(folder, time(nullptr)) (with "-2", "-3"... when that is taken), from machine
// time `now`, without a progress line. Throws std::runtime_error (host::RunStop) saying why
// it cannot start.
host::Recording startRecording(const std::filesystem::path& folder, emu::Nanos now);

}  // namespace video
