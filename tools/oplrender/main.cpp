// oplrender IN [OUT.wav] [--rate N] [--tail SECONDS] [--ac]
// Renders a register log (text "TIME_MS REG VALUE" lines, or a DRO capture) on the emulated
// YM3812: to a 16-bit mono WAV file when OUT.wav is given, else plays it on the audio device.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "files/atomic_file.h"
#include "files/main_guard.h"
#include "files/read_file.h"
#include "host/audio/audio.h"
#include "machine/fm_chip.h"
#include "machine/opl2_log.h"
#include "text/quote.h"

namespace {

// On request (--help) to standard output with status 0; after a wrong command line to standard
// error with status 2.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: oplrender IN [OUT.wav] [--rate N] [--tail SECONDS] [--ac]\n"
                 "  IN         register log: text lines 'TIME_MS REG VALUE' or a DRO capture\n"
                 "  OUT.wav    write 16-bit mono WAV (default: play on the audio device)\n"
                 "  --rate N   WAV sample rate (default: the chip's own, 49716 Hz)\n"
                 "  --tail S   seconds rendered after the last write (default 2)\n"
                 "  --ac       WAV through the card's output coupling (no held DC level)\n");
    return asked ? 0 : 2;
}

// A finite decimal number within [low, high]; NaN and infinities fail every range.
bool parseNumber(const char* s, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && errno == 0 && std::isfinite(out) && out >= low && out <= high;
}

// Register logs are text or DRO captures of minutes of music; anything near this is not one.
constexpr std::size_t kInputLimit = 64u << 20;

int run(int argc, char** argv) {
    std::vector<std::string> files;
    double rate = 0, tail = 2;
    bool ac = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rate" || a == "--tail") {
            if (i + 1 >= argc) return usage();
            double v;
            if (a == "--rate") {
                if (!parseNumber(argv[++i], 1000, 384000, v)) {
                    std::fprintf(stderr, "oplrender: --rate must be 1000 to 384000\n");
                    return 2;
                }
                rate = v;
            } else {
                if (!parseNumber(argv[++i], 0, 3600, v)) {
                    std::fprintf(stderr, "oplrender: --tail must be 0 to 3600 seconds\n");
                    return 2;
                }
                tail = v;
            }
        } else if (a == "--ac") {
            ac = true;
        } else if (a == "-h" || a == "--help") {
            return usage(true);
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || files.size() > 2) return usage();

    std::string bytes, why;
    if (!files::readBounded(files[0], kInputLimit, bytes, why)) {
        std::fprintf(stderr, "oplrender: cannot read %s (%s)\n", text::quotedName(files[0]).c_str(), why.c_str());
        return 1;
    }
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    bytes = std::string();

    std::vector<std::int16_t> samples;
    try {
        std::vector<emu::FmWrite> writes = emu::parseFmCapture(data);
        samples = emu::renderFmWrites(writes, 0, static_cast<emu::Nanos>(tail * emu::kSecond));
    } catch (const emu::FmLogError& e) {
        // The parser's messages quote the log's fields as they stand.
        std::fprintf(stderr, "oplrender: %s: %s\n", text::quotedName(files[0]).c_str(), text::escapedControls(e.what()).c_str());
        return 1;
    }

    try {
        if (files.size() == 2) {
            if (ac) samples = audio::acCoupled(samples, emu::FmChip::kSampleRate);
            audio::writeWav(files[1], samples, emu::FmChip::kSampleRate, rate);
            return 0;
        }
        std::string why;
        auto player = audio::Player::open(emu::FmChip::kSampleRate, &why);
        if (!player) {
            std::fprintf(stderr, "oplrender: cannot play: %s (give OUT.wav to render to a file)\n", why.c_str());
            return 1;
        }
        // Feed the device a little ahead of what it plays.
        constexpr std::size_t kChunk = 4096;
        for (std::size_t i = 0; i < samples.size(); i += kChunk) {
            while (player->queuedSeconds() > 0.25) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            player->push(samples.data() + i, std::min(kChunk, samples.size() - i));
        }
        player->drain();
    } catch (const audio::AudioError& e) {
        std::fprintf(stderr, "oplrender: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    files::removeTemporariesOnSignals();
    return files::guardedMain(argv[0], [&] { return run(argc, argv); });
}
