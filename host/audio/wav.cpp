#include <cmath>

#include "files/atomic_file.h"
#include "host/audio/audio.h"

namespace audio {
namespace {
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putTag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
}  // namespace

std::vector<std::uint8_t> wavBytes(std::span<const std::int16_t> samples, std::uint32_t rate) {
    // The RIFF sizes are 32 bits: about 12 hours of mono sound at the chip's rate.
    if (samples.size() > (0xFFFFFFFFu - 36) / 2) throw AudioError("too much sound for one WAV file");
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> b;
    b.reserve(44 + dataBytes);
    putTag(b, "RIFF");
    put32(b, 36 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);        // PCM format chunk size
    put16(b, 1);         // PCM
    put16(b, 1);         // mono
    put32(b, rate);
    put32(b, rate * 2);  // bytes a second
    put16(b, 2);         // bytes a frame
    put16(b, 16);        // bits a sample
    putTag(b, "data");
    put32(b, dataBytes);
    for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

void writeWav(const std::filesystem::path& path, std::span<const std::int16_t> samples, double chipRate,
              double outRate) {
    std::vector<std::uint8_t> bytes;
    if (outRate <= 0 || std::lround(outRate) == std::lround(chipRate)) {
        bytes = wavBytes(samples, static_cast<std::uint32_t>(std::lround(chipRate)));
    } else {
        std::vector<std::int16_t> r = resample(samples, chipRate, outRate);
        bytes = wavBytes(r, static_cast<std::uint32_t>(std::lround(outRate)));
    }
    // Whole or not at all: a failed write leaves no file under the final name.
    std::string why;
    if (!files::writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why))
        throw AudioError("cannot write " + path.string() + ": " + why);
}

}  // namespace audio
