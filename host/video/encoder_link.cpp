// openEncoder for binaries that link the encoder (tests, benchmarks).
#include "host/video/encoder.h"

namespace video {

std::unique_ptr<Encoder> openEncoder(const VideoOptions& options, Sink& sink) { return openFfmpegEncoder(options, sink); }

}  // namespace video
