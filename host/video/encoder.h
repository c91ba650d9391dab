// The encoding half of a recording: pictures and sound in, the file's bytes out, through
// FFmpeg's libraries. The programs load it from a module of its own (emag_video.so, beside
// the program or in PREFIX/lib/emag) only when they record, so that a run that does not
// record never loads FFmpeg and the many libraries it brings; the tests and benchmarks link
// it. No FFmpeg type shows here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/video/recorder.h"

namespace video {

// Where the bytes go (the recorder's temporary file). Each returns what was done, or -errno.
class Sink {
public:
    virtual ~Sink() = default;
    virtual int write(const std::uint8_t* data, int count) = 0;  // all of it, or a failure
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;  // SEEK_SET, SEEK_CUR, SEEK_END
    virtual std::int64_t size() = 0;
};

// Every method throws host::RunStop (exit_status::kIoError, or exit_status::kUnavailable when it
// opens) with the line for stderr; after one failure the encoder refuses everything.
class Encoder {
public:
    virtual ~Encoder() = default;
    // Frame `index` (720x400, row-major, each pixel 0x00RRGGBB); `same` when the picture is
    // the frame before's.
    virtual void addFrame(std::span<const std::uint32_t> picture, std::int64_t index, bool same) = 0;
    // The chip's sound as the card passes it on, at its 49,716 Hz.
    virtual void addSound(const std::int16_t* samples, std::size_t count) = 0;
    // After the last of `frames` frames: the encoders emptied, the file's end written.
    virtual void finish(std::int64_t frames) = 0;
};

// The encoder for `options` (its file name gives the format; the name is used in messages).
// Linked in (emu_video_encoder) or loaded from the module (emu_video_loader).
std::unique_ptr<Encoder> openEncoder(const VideoOptions& options, Sink& sink);

// The FFmpeg encoder itself, in the module and in emu_video_encoder.
std::unique_ptr<Encoder> openFfmpegEncoder(const VideoOptions& options, Sink& sink);

}  // namespace video
