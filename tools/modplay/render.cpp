/*
 * Plays a song tick by tick up to the wanted length and takes the chip's samples off in blocks of
 * at most 70 ticks. A block is faded where it reaches into the fade, resampled if a rate was asked
 * for, and appended to the WAV. The register log comes last, made from the writes the chip kept
 * over the whole run, once the WAV is finished.
 */
#include "tools/modplay/render.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "text/quote.h"
#include "host/audio/audio.h"
#include "machine/fm_chip.h"
#include "tools/modplay/song.h"

namespace modplay {

namespace fs = std::filesystem;

std::uint64_t renderSong(std::span<const std::uint8_t> playable, const RenderJob& job) {
    // The WAV is streamed under a temporary name and renamed into place by finish(); until
    // then a failure or an exception leaves nothing under the final name.
    std::unique_ptr<audio::WavStream> wav;
    std::unique_ptr<audio::StreamResampler> resampler;
    const auto cannotWrite = [](const fs::path& file) { return RenderError("cannot write " + text::quotedName(file.string())); };
    if (job.wav) {
        double rate = job.rate > 0 ? job.rate : emu::FmChip::kSampleRate;
        try {
            wav = std::make_unique<audio::WavStream>(*job.wav, static_cast<std::uint32_t>(std::lround(rate)));
        } catch (const audio::AudioError&) {
            throw cannotWrite(*job.wav);
        }
        if (job.rate > 0) resampler = std::make_unique<audio::StreamResampler>(emu::FmChip::kSampleRate, job.rate);
    }

    Performance song(playable);
    emu::FmChip& chip = song.machine().fm();
    const std::uint64_t total = emu::FmChip::samplesBefore(job.length);
    // The min keeps the unsigned subtraction from wrapping: a fade longer than the sound gives 0
    // here, and the whole sound fades.
    const std::uint64_t fadeFrom = total - std::min(total, emu::FmChip::samplesBefore(job.fade));
    std::uint64_t taken = 0;
    std::vector<std::int16_t> chunk, out;
    // Ticks are rendered in blocks of about a second, then faded and written.
    constexpr std::uint64_t kTicksABlock = 70;
    while (song.now() < job.length) {
        for (std::uint64_t i = 0; i < kTicksABlock && song.now() < job.length; ++i) song.tick();
        // The last tick can end past the length, so rendering stops at the length itself.
        chip.renderUntil(std::min(song.now(), job.length));
        chunk.resize(chip.samples().size());
        // The buffer is cut to the count takeSamples returns. This comes before the WAV test, so a
        // run for the log alone takes its samples off the chip too.
        chunk.resize(chip.takeSamples(chunk.data(), chunk.size()));
        if (!wav) continue;  // only the log was asked for
        for (std::int16_t& s : chunk) {
            if (taken >= fadeFrom) {
                // With total 1000 and fadeFrom 800, sample 800 keeps gain 1, sample 900 gets 0.5
                // and sample 999 gets 0.005.
                double gain = static_cast<double>(total - taken) / static_cast<double>(total - fadeFrom);
                s = static_cast<std::int16_t>(std::lround(s * gain));
            }
            ++taken;
        }
        try {
            if (resampler) {
                out.clear();
                resampler->process(chunk, out);
                wav->append(out);
            } else {
                wav->append(chunk);
            }
        } catch (const audio::AudioError& e) {
            throw RenderError(e.what());
        }
    }
    std::string log;
    if (job.log) {
        std::ostringstream text;
        emu::writeFmLog(text, chip.writes());
        log = text.str();
    }
    if (wav) {
        try {
            if (resampler) {
                out.clear();
                // What the resampler still holds has to be appended before finish() puts the file
                // in place.
                resampler->flush(out);
                wav->append(out);
            }
            wav->finish();
        } catch (const audio::AudioError& e) {
            throw RenderError(e.what());
        }
    }
    if (job.log && !files::writeAtomically(*job.log, log)) {
        std::error_code ec;
        if (job.wav) fs::remove(*job.wav, ec);  // the two files of a render come together or not at all
        throw cannotWrite(*job.log);
    }
    return song.ticks();
}

}  // namespace modplay
