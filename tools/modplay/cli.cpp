/*
 * Turns the command line into one of three results: a printed description of a module, a rendered
 * WAV or register log, or live playback. runModplay drives it all: parse fills an Options,
 * readModuleFile fetches the bytes, inspectModule checks them and measureSong finds where the song
 * loops. After that it prints the report, or works out the playing time and hands over to
 * renderFile or playSong. The steps must stay in this order, because measuring and playing use the
 * playable copy that only a module without a fault has. Each failing step writes to err and
 * returns its own exit status.
 */
#include "tools/modplay/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include "files/exit_status.h"
#include "files/read_file.h"
#include "host/audio/audio.h"
#include "text/quote.h"
#include "tools/modplay/live.h"
#include "tools/modplay/module_check.h"
#include "tools/modplay/render.h"
#include "tools/modplay/song.h"

namespace modplay {
namespace {

namespace fs = std::filesystem;

// The usage text and the --seconds message spell this out as 10800, and playedLength's warning
// says three hours, so they must change together.
constexpr double kLongestSeconds = 3 * 3600;     // the most --seconds or --loops may ask for
// runModplay turns this into a tick limit for measureSong. lengthLine and playedLength word it as
// "an hour".
constexpr double kLongestSongSeconds = 3600;     // how far the search for the loop goes
constexpr emu::Nanos kFade = emu::kSecond;       // the fade at the end of a render

const char kUsage[] =
    "usage: modplay FILE [OUT.wav] [--seconds N | --loops N] [--rate N] [--log OUT.log]\n"
    "       modplay --info FILE\n"
    "  FILE         a module in the \"RAD \" format, version 10h\n"
    "  OUT.wav      render to a 16-bit mono WAV file instead of playing\n"
    "  --seconds N  play or render N seconds (up to 10800)\n"
    "  --loops N    until the song has come back N times to where its loop starts (default 1)\n"
    "  --rate N     WAV sample rate, 1000 to 384000 (default: the chip's own, 49716)\n"
    "  --log FILE   write the FM chip's register log (the text format oplrender reads)\n"
    "  --info       what the module holds, its oddities and its length\n"
    "Playing in a terminal: Space pauses, Left/Right step one order entry, q or Esc stops.\n";

struct Options {
    std::string file;
    std::optional<std::string> wav, log;
    std::optional<double> seconds;
    std::optional<int> loops;
    // 0 means that no --rate was given. parse takes nothing below 1000, so it cannot be mistaken
    // for a wish of the user.
    double rate = 0;
    bool info = false;
};

std::string shown(const std::string& path) { return text::quotedName(path); }

// The whole string must be used up: "12x" leaves end at the x and is refused. The isfinite test
// turns down "inf", "nan" and values too large for a double such as "1e999", so the range checks
// in parse only meet ordinary numbers.
bool number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// Parses the command line; on a fault returns the message.
std::optional<std::string> parse(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i onto the value, so that the main loop does not take it for a file name. The
        // reference a still names the option after the step, which the messages rely on.
        auto value = [&](double& v) -> std::optional<std::string> {
            if (i + 1 >= args.size()) return a + " needs a value";
            if (!number(args[++i], v)) return a + ": " + text::quoted(args[i]) + " is not a number";
            return std::nullopt;
        };
        double v = 0;
        if (a == "--info") {
            o.info = true;
        } else if (a == "--seconds") {
            if (auto e = value(v)) return e;
            if (v <= 0 || v > kLongestSeconds) return "--seconds must be above 0 and at most 10800";
            o.seconds = v;
        } else if (a == "--loops") {
            if (auto e = value(v)) return e;
            // The range is tested along with wholeness, so 2.5 is refused and the cast to int
            // below cannot overflow.
            if (v < 1 || v > 1000 || v != std::floor(v)) return "--loops must be a whole number from 1 to 1000";
            o.loops = static_cast<int>(v);
        } else if (a == "--rate") {
            if (auto e = value(v)) return e;
            if (v < 1000 || v > 384000) return "--rate must be 1000 to 384000";
            o.rate = v;
        } else if (a == "--log") {
            if (i + 1 >= args.size()) return "--log needs a file";
            // The next word is taken as it stands, even if it starts with a dash.
            o.log = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short for this branch and counts as a file name, which
            // readModuleFile takes as standard input.
            return "unknown option " + text::quoted(a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return "no module given";
    // --info allows the module alone. Otherwise a second name is the WAV to write.
    if (files.size() > (o.info ? 1u : 2u)) return "too many files";
    o.file = files[0];
    if (files.size() == 2) o.wav = files[1];
    if (o.seconds && o.loops) return "give --seconds or --loops, not both";
    if (o.info && (o.seconds || o.loops || o.log || o.rate > 0)) return "--info takes only the module";
    // A register log holds no samples, so --rate with only --log is refused too.
    if (o.rate > 0 && !o.wav) return "--rate is for rendering to OUT.wav";
    return std::nullopt;
}

// Reads at most one byte more than a module can hold, so that a larger file is noticed
// without reading it all.
// "-" is standard input, for a module piped in.
bool readModuleFile(const std::string& file, std::vector<std::uint8_t>& bytes, std::string& why) {
    std::string text;
    int fd = file == "-" ? STDIN_FILENO : files::openForReading(file, why);
    if (fd < 0) return false;
    // One byte past the limit: the checker then names the module too long instead of a cut one.
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives. That is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        // The size is tested before the new bytes are added, so text can pass the limit by up to
        // one buffer of 4096 bytes. The next round then stops, and the resize below trims the
        // excess.
        if (n <= 0 || text.size() > kMaxModuleBytes) {
            if (n < 0) why = std::strerror(errno);
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Standard input was not opened here, so it stays open.
    if (fd != STDIN_FILENO) ::close(fd);
    // why doubles as the failure mark of the read loop. The caller must therefore pass it in
    // empty, or a good read would be reported as failed.
    if (!why.empty()) return false;
    if (text.size() > kMaxModuleBytes + 1) text.resize(kMaxModuleBytes + 1);
    bytes.assign(text.begin(), text.end());
    return true;
}

std::string seconds(std::uint64_t ticks) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2f", ticksToSeconds(ticks));
    return s;
}

// "1-9", "0 2 5-7": ascending numbers with runs joined.
std::string ranges(const std::vector<int>& values) {
    // i marks the start of a run and j its end, so {0, 2, 5, 6, 7} becomes "0 2 5-7". The values
    // must be ascending and without repeats for the runs to be found.
    std::string out;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
        if (!out.empty()) out += ' ';
        out += std::to_string(values[i]);
        // A run of just two is written as two numbers: {1, 2} gives "1 2", while {1, 2, 3} gives
        // "1-3".
        if (j > i) out += (j == i + 1 ? " " : "-") + std::to_string(values[j]);
        i = j + 1;
    }
    return out.empty() ? "none" : out;
}

// Goes from the lowest bit up, which gives ranges the ascending order it needs. Mask 0x0B with a
// count of 9 gives 0, 1, 3; bits at count and above are ignored.
std::vector<int> bits(unsigned mask, int count) {
    std::vector<int> out;
    for (int b = 0; b < count; ++b)
        if (mask & (1u << b)) out.push_back(b);
    return out;
}

// The loop's position and length are read only when l.loops is set. Without a loop, ticks is
// reported as a lower bound and not as the song's length.
std::string lengthLine(const SongLength& l) {
    if (!l.loops) return "more than an hour (" + std::to_string(l.ticks) + " ticks) without coming back to a line it played";
    return std::to_string(l.ticks) + " ticks, " + seconds(l.ticks) + " seconds, then back to order position " +
           std::to_string(l.loopOrder) + " line " + std::to_string(l.loopLine) + " (a loop of " +
           std::to_string(l.loopTicks()) + " ticks, " + seconds(l.loopTicks()) + " seconds)";
}

void printInfo(std::ostream& out, const std::string& file, std::uintmax_t size, const ModuleReport& r,
               const SongLength& length) {
    std::string order;
    for (std::uint8_t e : r.order) {
        if (!order.empty()) order += ' ';
        // Bit 7 marks a jump and the low seven bits its target, so 0x83 is printed as ">3" and
        // 0x03 as "3".
        order += (e & 0x80) ? ">" + std::to_string(e & 0x7F) : std::to_string(e);
    }
    std::string effects;
    // Bit 0 is masked out because walkPattern also sets it for entries whose effect number is 0,
    // which would list an effect that does nothing.
    for (int e : bits(r.effects & ~1u, 16)) effects += (effects.empty() ? "" : ", ") + effectName(e);
    out << "file:         " << shown(file) << " (" << size << " bytes)\n"
        << "signature:    " << text::quoted(r.signature) << "\n"
        << "speed:        " << r.speed << " ticks a line" << (r.speed == 0 ? " (0 plays as 256)" : "") << "\n"
        << "description:  " << (r.description ? text::quoted(*r.description) : "none") << "\n"
        << "instruments:  " << r.instruments.size() << " defined: " << ranges(r.instruments) << "\n"
        << "order list:   " << r.order.size() << " entries: " << order << "\n"
        << "patterns:     " << r.patternsUsed.size() << " used: " << ranges(r.patternsUsed) << " (" << r.lineRecords
        << " line records)\n"
        << "effects:      " << (effects.empty() ? "none" : effects) << "\n"
        << "channels:     " << ranges(bits(r.channels, kChannels)) << "\n"
        << "octaves:      " << ranges(bits(r.octaves, 8)) << "\n"
        << "length:       " << lengthLine(length) << "\n";
}

// How much is played: the seconds asked for, or the song up to its loop and the loop again
// for every further repeat (three hours at most).
emu::Nanos playedLength(const Options& o, const SongLength& length, std::ostream& err) {
    // An asked-for time settles the length at once, so the search for the loop neither matters nor
    // causes a warning here.
    if (o.seconds) return static_cast<emu::Nanos>(*o.seconds * emu::kSecond);
    if (!length.loops)
        err << "modplay: " << shown(o.file)
            << ": warning: the song does not come back to a line it played within an hour; the first hour is played\n";
    // length.ticks already holds one pass through the loop, so only the further passes are added.
    // A song of 1000 ticks with a loop of 800 and --loops 3 gives 1000 + 2 * 800 = 2600 ticks.
    // Without a loop there is nothing to repeat.
    const std::uint64_t repeats = length.loops ? static_cast<std::uint64_t>(o.loops.value_or(1) - 1) : 0;
    std::uint64_t ticks = length.ticks + repeats * length.loopTicks();
    const auto longest = static_cast<std::uint64_t>(kLongestSeconds * emu::kSecond / kTickNanos);
    if (ticks > longest) {
        err << "modplay: " << shown(o.file) << ": warning: that many loops run past three hours; the first three are played\n";
        ticks = longest;
    }
    return ticks * kTickNanos;
}

// The WAV or the register log (or both) of the first `stopAt` of the song.
int renderFile(const Options& o, const ModuleReport& report, emu::Nanos stopAt, emu::Nanos fade, std::ostream& out,
               std::ostream& err) {
    RenderJob job;
    job.length = stopAt;
    job.fade = fade;
    job.rate = o.rate;
    if (o.wav) job.wav = fs::path(*o.wav);
    if (o.log) job.log = fs::path(*o.log);
    try {
        std::uint64_t ticks = renderSong(report.playable, job);
        // With no WAV the log's name is printed. Reading *o.log is only valid because runModplay
        // calls this when at least one of the two outputs was asked for.
        out << shown(o.wav ? *o.wav : *o.log) << ": " << ticks << " ticks, " << seconds(ticks) << " seconds\n";
    } catch (const RenderError& e) {
        err << "modplay: " << e.what() << "\n";
        return exit_status::kCannotCreate;
    } catch (const audio::AudioError& e) {
        err << "modplay: " << e.what() << "\n";
        return exit_status::kCannotCreate;
    }
    return 0;
}

}  // namespace

int runModplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Help is recognised only as the sole argument and goes to out with status 0. The usage text
    // after a fault goes to err.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << kUsage;
        return 0;
    }
    Options o;
    if (auto fault = parse(args, o)) {
        err << "modplay: " << *fault << "\n" << kUsage;
        return exit_status::kUsage;
    }

    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!readModuleFile(o.file, bytes, why)) {
        err << "modplay: cannot read " << shown(o.file) << ": " << why << "\n";
        return exit_status::kNoInput;
    }
    ModuleReport report = inspectModule(bytes);
    // The fault must be looked at before report.playable is used, since inspectModule empties that
    // copy when it refuses a module.
    if (report.fault) {
        err << "modplay: " << shown(o.file) << ": offset " << report.fault->offset << ": " << report.fault->what << "\n";
        return exit_status::kBadData;
    }
    for (const Problem& w : report.warnings)
        err << "modplay: " << shown(o.file) << ": warning: offset " << w.offset << ": " << w.what << "\n";

    const auto limit = static_cast<std::uint64_t>(kLongestSongSeconds * emu::kSecond / kTickNanos);
    const SongLength length = measureSong(report.playable, limit);
    if (o.info) {
        // The file's own size: only one byte past what a module can hold was read.
        std::error_code ec;
        // This form of file_size sets ec where the other would throw. When no size can be had, the
        // number of bytes read is printed instead.
        std::uintmax_t size = fs::file_size(o.file, ec);
        printInfo(out, o.file, ec ? bytes.size() : size, report, length);
        return 0;
    }

    const emu::Nanos stopAt = playedLength(o, length, err);
    // A short play fades over its last quarter: 2 seconds get a fade of half a second, and from 4
    // seconds on it is the full second.
    const emu::Nanos fade = std::min(kFade, stopAt / 4);
    if (o.wav || o.log) return renderFile(o, report, stopAt, fade, out, err);

    PlayRequest play;
    play.name = o.file;
    play.playable = report.playable;
    // The request points into the local report, which must outlive the play. It does, because
    // playSong returns only once playing is over.
    play.report = &report;
    play.length = length;
    play.stopAt = stopAt;
    // Only a play without a stated length goes on past stopAt, and only in a terminal: playPlain
    // does not look at this.
    play.untilStopped = !o.seconds && !o.loops;
    play.fade = fade;
    return playSong(play, out, err);
}

}  // namespace modplay
