#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "text/quote.h"
#include "files/atomic_file.h"
#include "host/audio/audio.h"

namespace audio {
namespace {
// Low byte first, as WAV wants its numbers: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The tag must have at least four characters; its terminator is not written.
void putTag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Sizes in a header written before the length is known and never mended (a WAV streamed
// into a pipe): the largest, which readers of streamed WAV take as "to the end".
constexpr std::uint64_t kUnknownLength = ~std::uint64_t{0};

// The 44 bytes in front of `count` samples.
std::vector<std::uint8_t> wavHeader(std::uint64_t count, std::uint32_t rate) {
    // The RIFF sizes are 32 bits: about 12 hours of mono sound at the chip's rate.
    if (count != kUnknownLength && count > (0xFFFFFFFFu - 36) / 2) throw AudioError("too much sound for one WAV file");
    const std::uint32_t dataBytes = count == kUnknownLength ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count * 2);
    std::vector<std::uint8_t> b;
    b.reserve(44);
    putTag(b, "RIFF");
    put32(b, count == kUnknownLength ? 0xFFFFFFFFu : 36 + dataBytes);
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
    return b;
}

// Borrows the vector's bytes, so the view must not outlive it. A temporary passed straight into a
// write call lives until that call returns.
std::string_view asText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::vector<std::uint8_t> wavBytes(std::span<const std::int16_t> samples, std::uint32_t rate) {
    std::vector<std::uint8_t> b = wavHeader(samples.size(), rate);
    b.reserve(44 + samples.size() * 2);
    for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

namespace {

// All of `bytes` to `fd` at `offset`, or where it stands when `offset` is negative (a pipe);
// false with errno set on failure.
bool writeAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                               : ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset >= 0) offset += n;
    }
    return true;
}

}  // namespace

WavStream::WavStream(const std::filesystem::path& path, std::uint32_t rate) : path_(path), rate_(rate) {
    std::string why;
    file_ = files::PendingFile::create(path, &why);
    if (!file_) throw AudioError("cannot write " + text::quotedName(path_.string()) + ": " + why);
    // Into a pipe or a terminal the header cannot be mended at the end: it says "to the end".
    const bool streaming = file_->streaming();
    if (!writeAllAt(file_->fd(), asText(wavHeader(streaming ? kUnknownLength : 0, rate)), streaming ? -1 : 0))
        fail(std::strerror(errno));
}

WavStream::~WavStream() = default;

void WavStream::fail(const std::string& why) {
    file_.reset();  // the temporary goes
    throw AudioError("cannot write " + text::quotedName(path_.string()) + ": " + why);
}

void WavStream::append(std::span<const std::int16_t> samples) {
    if (samples.empty() || !file_) return;
    if (count_ + samples.size() > (0xFFFFFFFFu - 36) / 2) {
        file_.reset();
        throw AudioError("too much sound for one WAV file");
    }
    bytes_.clear();
    for (std::int16_t s : samples) put16(bytes_, static_cast<std::uint16_t>(s));
    const off_t at = file_->streaming() ? -1 : static_cast<off_t>(44 + count_ * 2);
    if (!writeAllAt(file_->fd(), asText(bytes_), at)) fail(std::strerror(errno));
    count_ += samples.size();
}

void WavStream::finish() {
    if (!file_) throw AudioError("cannot write " + text::quotedName(path_.string()) + ": already closed");
    if (!file_->streaming() && !writeAllAt(file_->fd(), asText(wavHeader(count_, rate_)), 0))
        fail(std::strerror(errno));
    std::string why;
    bool ok = file_->commit(&why);
    file_.reset();
    if (!ok) throw AudioError("cannot write " + text::quotedName(path_.string()) + ": " + why);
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
        throw AudioError("cannot write " + text::quotedName(path.string()) + ": " + why);
}

}  // namespace audio
