#include "tools/modplay/render.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "host/audio/audio.h"
#include "machine/fm_chip.h"
#include "tools/modplay/song.h"

namespace modplay {
namespace {

namespace fs = std::filesystem;

void putLe(std::ostream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 16-bit mono PCM WAV file written as the samples come; the sizes in the header are filled
// in at the end.
class WavStream {
public:
    WavStream(const fs::path& file, std::uint32_t rate) : out_(file, std::ios::binary) {
        out_.write("RIFF\0\0\0\0WAVEfmt ", 16);
        putLe(out_, 16, 4);
        putLe(out_, 1, 2);  // PCM
        putLe(out_, 1, 2);  // mono
        putLe(out_, rate, 4);
        putLe(out_, rate * 2, 4);
        putLe(out_, 2, 2);
        putLe(out_, 16, 2);
        out_.write("data\0\0\0\0", 8);
    }
    void write(const std::vector<std::int16_t>& samples) {
        buffer_.resize(2 * samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::uint16_t v = static_cast<std::uint16_t>(samples[i]);
            buffer_[2 * i] = static_cast<char>(v & 0xFF);
            buffer_[2 * i + 1] = static_cast<char>(v >> 8);
        }
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        bytes_ += buffer_.size();
    }
    bool finish() {
        if (bytes_ > 0xFFFFFFFFull - 36) return false;
        out_.seekp(4);
        putLe(out_, static_cast<std::uint32_t>(36 + bytes_), 4);
        out_.seekp(40);
        putLe(out_, static_cast<std::uint32_t>(bytes_), 4);
        out_.close();
        return !out_.fail();
    }
    bool good() const { return out_.good(); }

private:
    std::ofstream out_;
    std::vector<char> buffer_;
    std::uint64_t bytes_ = 0;
};

fs::path temporaryFor(const fs::path& file) {
    fs::path tmp = file;
    tmp += ".tmp";
    return tmp;
}

void moveInPlace(const fs::path& tmp, const fs::path& file) {
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw RenderError("cannot write " + file.string());
    }
}

// Removes the temporary files of a render that did not finish.
struct Leftovers {
    std::vector<fs::path> files;
    ~Leftovers() {
        std::error_code ec;
        for (const fs::path& f : files) fs::remove(f, ec);
    }
};

}  // namespace

std::uint64_t renderSong(std::span<const std::uint8_t> playable, const RenderJob& job) {
    Leftovers leftovers;
    std::unique_ptr<WavStream> wav;
    std::unique_ptr<audio::StreamResampler> resampler;
    if (job.wav) {
        leftovers.files.push_back(temporaryFor(*job.wav));
        double rate = job.rate > 0 ? job.rate : emu::FmChip::kSampleRate;
        wav = std::make_unique<WavStream>(leftovers.files.back(), static_cast<std::uint32_t>(std::lround(rate)));
        if (!wav->good()) throw RenderError("cannot write " + job.wav->string());
        if (job.rate > 0) resampler = std::make_unique<audio::StreamResampler>(emu::FmChip::kSampleRate, job.rate);
    }

    Performance song(playable);
    emu::FmChip& chip = song.machine().fm();
    const std::uint64_t total = emu::FmChip::samplesBefore(job.length);
    const std::uint64_t fadeFrom = total - std::min(total, emu::FmChip::samplesBefore(job.fade));
    std::uint64_t taken = 0;
    std::vector<std::int16_t> chunk, out;
    // Ticks are rendered in blocks of about a second, then faded and written.
    constexpr std::uint64_t kTicksABlock = 70;
    while (song.now() < job.length) {
        for (std::uint64_t i = 0; i < kTicksABlock && song.now() < job.length; ++i) song.tick();
        chip.renderUntil(std::min(song.now(), job.length));
        chunk.resize(chip.samples().size());
        chunk.resize(chip.takeSamples(chunk.data(), chunk.size()));
        if (!wav) continue;  // only the log was asked for
        for (std::int16_t& s : chunk) {
            if (taken >= fadeFrom) {
                double gain = static_cast<double>(total - taken) / static_cast<double>(total - fadeFrom);
                s = static_cast<std::int16_t>(std::lround(s * gain));
            }
            ++taken;
        }
        if (resampler) {
            out.clear();
            resampler->process(chunk, out);
            wav->write(out);
        } else {
            wav->write(chunk);
        }
        if (!wav->good()) throw RenderError("cannot write " + job.wav->string());
    }
    if (wav) {
        if (resampler) {
            out.clear();
            resampler->flush(out);
            wav->write(out);
        }
        if (!wav->finish()) throw RenderError("cannot write " + job.wav->string() + " (a WAV file holds at most 4 GiB)");
    }
    if (job.log) {
        leftovers.files.push_back(temporaryFor(*job.log));
        std::ofstream log(leftovers.files.back(), std::ios::binary);
        emu::writeFmLog(log, chip.writes());
        log.close();
        if (log.fail()) throw RenderError("cannot write " + job.log->string());
        moveInPlace(leftovers.files.back(), *job.log);
        leftovers.files.pop_back();
    }
    if (job.wav) {
        moveInPlace(leftovers.files.front(), *job.wav);
        leftovers.files.erase(leftovers.files.begin());
    }
    return song.ticks();
}

}  // namespace modplay
