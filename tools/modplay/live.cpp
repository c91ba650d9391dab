/*
 * Plays a song tick by tick: each tick of the Performance moves the song's clock on, and pushSound
 * renders the chip up to that clock and queues the samples. playSong opens the sound output and
 * chooses playInTerminal when both standard input and output are terminals, playPlain otherwise.
 * Both loops are paced by how much sound is still queued and not by a clock of their own. View
 * keeps what the notes have set so far, and reads position, speed and key state from the player's
 * globals in advert. A play that reaches its end drains the queue, while one stopped by a key or a
 * signal returns at once.
 */
#include "tools/modplay/live.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "advert/music.h"
#include "files/exit_status.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/posix_terminal.h"
#include "machine/fm_chip.h"
#include "text/quote.h"
#include "tools/modplay/cli.h"
#include "tools/modplay/sound_out.h"

namespace modplay {
namespace {

// How far the sound runs ahead of what is heard; the view shows the tick just played, so
// this is also how far the view runs ahead of the sound.
constexpr double kQueueSeconds = 0.08;

using host::terminal::RawTerminal;
using host::terminal::StopSignalScope;

// Minutes, then seconds padded to four characters: 65.2 seconds gives "1:05.2".
std::string clock(std::uint64_t ticks) {
    double s = ticksToSeconds(ticks);
    char out[32];
    std::snprintf(out, sizeof out, "%d:%04.1f", static_cast<int>(s / 60), s - 60 * static_cast<int>(s / 60));
    return out;
}

// What the view shows of each channel: the last note and instrument its entries gave, and the
// effect of the line now playing.
struct ChannelView {
    std::string note = "---";
    int instrument = 0;
    int effect = 0, parameter = 0;
};

// Holds only what has to be remembered from one tick to the next. The rest of the picture is read
// afresh in draw.
struct View {
    std::string title;
    ChannelView channels[kChannels];
    bool paused = false;

    // Takes in the first `played` entries of the line, so what the player did not get to is not
    // shown. played must not be larger than the number of entries.
    void take(const LineRecord& line, std::size_t played) {
        // An effect belongs to its line alone and is cleared first, while note and instrument stay
        // until an entry brings new ones.
        for (ChannelView& c : channels) c.effect = c.parameter = 0;
        for (std::size_t i = 0; i < played; ++i) {
            const ChannelEntry& e = line.entries[i];
            // A module may name channels up to 127, which would index past the array.
            if (e.channel >= kChannels) continue;
            ChannelView& c = channels[e.channel];
            c.effect = effectOf(e);
            c.parameter = e.parameter;
            // A tone slide with a note only sets where the sounding note glides to.
            if (e.note == 0 || effectOf(e) == 3) continue;
            c.note = noteName(e.note);
            // Instrument 0 means that the entry names none, so the earlier one stays on show.
            if (instrumentOf(e) != 0) c.instrument = instrumentOf(e);
        }
    }

    std::string draw(const Performance& song, const SongLength& length) const {
        const advert::SongState& s = advert::songState;
        char line[160];
        // The cursor goes home and each row erases what is left of its line, so a shorter row
        // leaves no remains of a longer one and the screen needs no clearing.
        std::string out = "\x1b[H";
        auto row = [&out](const std::string& text) { out += text + "\x1b[K\r\n"; };
        row(" modplay  " + title);
        // While orderLength is 0 the module bytes are not looked into, and the pattern is shown as
        // 0.
        std::snprintf(line, sizeof line, " order %3u/%-3u  pattern %2u  line %2u  speed %3u   %s / %s%s",
                      s.orderPosition, s.orderLength,
                      s.orderLength ? s.module[s.orderList + s.orderPosition] & 0x7F : 0u, s.lineNumber, s.speed,
                      clock(song.ticks()).c_str(), clock(length.ticks).c_str(), paused ? "   [paused]" : "");
        row(line);
        row("");
        row(" ch  note  ins  effect  key");
        for (int c = 0; c < kChannels; ++c) {
            const ChannelView& v = channels[c];
            char instrument[8] = "..", effect[8] = "...";
            if (v.instrument) std::snprintf(instrument, sizeof instrument, "%02X", v.instrument);
            if (v.effect) std::snprintf(effect, sizeof effect, "%X%02X", v.effect, v.parameter);
            // 0x20 is the key-on bit, at the same place as in the chip's B0h to B8h registers.
            bool on = advert::channelStates[c].keyAndBlock & 0x20;
            std::snprintf(line, sizeof line, "  %d  %-4s  %-3s  %-6s  %s", c, v.note.c_str(), instrument, effect,
                          on ? "\xE2\x96\x88" : " ");
            row(line);
        }
        row("");
        row(" Space pause   Left/Right order entry   q quit");
        return out;
    }
};

// Renders the chip up to `until` and queues the samples; when the play ends by itself the
// samples from `fadeFrom` to `stopAt` fade to silence.
void pushSound(Performance& song, SoundOut& sound, std::vector<std::int16_t>& buffer, emu::Nanos until,
               emu::Nanos fadeFrom, emu::Nanos stopAt, bool fading) {
    emu::FmChip& chip = song.machine().fm();
    chip.renderUntil(until);
    // The buffer is first made large enough for all waiting samples, then cut to the number really
    // taken.
    buffer.resize(chip.samples().size());
    buffer.resize(chip.takeSamples(buffer.data(), buffer.size()));
    if (fading) {
        const std::uint64_t total = emu::FmChip::samplesBefore(stopAt);
        const std::uint64_t from = emu::FmChip::samplesBefore(fadeFrom);
        // Every rendered sample is taken each time: these are the last ones rendered.
        std::uint64_t n = chip.samplesRendered() - buffer.size();
        // n is the sample's place in the whole play, so the fade runs on smoothly from one call to
        // the next. With from at 30000 and total at 40000, sample 35000 is halved. min holds the
        // factor at 0 after the end, where the unsigned difference would wrap, and total > from
        // avoids dividing by zero when there is no fade.
        for (std::int16_t& v : buffer) {
            if (n >= from && total > from)
                v = static_cast<std::int16_t>(v * static_cast<double>(total - std::min(n, total)) / static_cast<double>(total - from));
            ++n;
        }
    }
    sound.push(buffer);
}

int playInTerminal(const PlayRequest& r, SoundOut& sound) {
    // Declared before the terminal, so on every return the terminal object is destroyed first and
    // this one after it.
    StopSignalScope stops;
    RawTerminal terminal(STDIN_FILENO, STDOUT_FILENO, {.alternateScreen = true});
    terminal.write("\x1b[?25l");
    host::terminal::KeyDecoder keys;
    View view;
    view.title = text::quotedName(r.name) + "  " + text::quoted(r.report->signature);
    Performance song(r.playable);
    std::vector<std::int16_t> buffer;
    auto lastInput = std::chrono::steady_clock::now();
    std::string shown;
    for (;;) {
        if (int sig = StopSignalScope::signal()) return 128 + sig;
        if (!r.untilStopped && song.now() >= r.stopAt) break;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // While paused the loop is never behind, so no tick is played and the song's clock stands
        // still.
        bool behind = !view.paused && sound.queuedSeconds() < kQueueSeconds;
        // With sound due, poll only glances at the keyboard. Otherwise it waits up to 5 ms, which
        // is short against the 80 ms of the queue.
        int ready = poll(&in, 1, behind ? 0 : 5);
        std::vector<emu::KeyStroke> strokes;
        if (ready > 0) {
            char bytes[64];
            // An interrupted read is no end of input: the loop goes round and looks for a stop
            // signal at its top.
            ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;  // the terminal is gone
            if (n > 0) {
                strokes = keys.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
                lastInput = std::chrono::steady_clock::now();
            }
        } else if (keys.pending() &&
                   std::chrono::steady_clock::now() - lastInput > std::chrono::milliseconds(host::terminal::kEscapeTimeoutMs)) {
            // A lone Esc byte can also be the start of an arrow key's sequence, so it counts as
            // the Esc key only when nothing has followed within the timeout.
            strokes = keys.flush();
        }
        for (const emu::KeyStroke& k : strokes) {
            const std::uint8_t make = k.key.make;
            if (make == 0x01 || make == 0x10 || (k.ctrl && make == 0x2E)) return 0;  // Esc, q, Ctrl-C
            if (make == 0x39) view.paused = !view.paused;                            // Space
            // The keypad's 4 and 6 have the same make codes as Left and Right, and the extended
            // flag tells them apart.
            if (k.key.extended && (make == 0x4B || make == 0x4D)) song.stepOrder(make == 0x4D ? 1 : -1);
        }
        // behind was settled before the keys were read, so a Space pressed in this round takes
        // hold from the next one.
        if (behind) {
            std::size_t played = 0;
            if (auto line = song.tick(&played)) view.take(*line, played);
            // The last tick may end after stopAt. The fade has reached zero there, so the surplus
            // is silent.
            pushSound(song, sound, buffer, song.now(), r.stopAt - r.fade, r.stopAt, !r.untilStopped);
        }
        std::string frame = view.draw(song, r.length);
        // Most rounds change nothing in the picture, so a frame equal to the last one is not sent
        // again.
        if (frame != shown) {
            terminal.write(frame);
            shown = frame;
        }
    }
    sound.drain();
    return 0;
}

int playPlain(const PlayRequest& r, SoundOut& sound, std::ostream& out) {
    StopSignalScope stops;
    char line[64];
    std::snprintf(line, sizeof line, "%.1f seconds", static_cast<double>(r.stopAt) / emu::kSecond);
    out << "modplay: playing " << text::quotedName(r.name) << " " << text::quoted(r.report->signature) << ", "
        << line << std::endl;
    Performance song(r.playable);
    std::vector<std::int16_t> buffer;
    while (song.now() < r.stopAt) {
        if (int sig = StopSignalScope::signal()) return 128 + sig;
        // No keys have to be answered here, so up to 0.32 seconds may be queued. The signal is
        // checked inside the wait as well, so that a stop does not have to wait for the queue to
        // run down.
        while (sound.queuedSeconds() > 4 * kQueueSeconds) {
            if (int sig = StopSignalScope::signal()) return 128 + sig;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        song.tick();
        // The last tick can pass stopAt, so rendering is cut off there. This play always ends by
        // itself and so always fades.
        pushSound(song, sound, buffer, std::min(song.now(), r.stopAt), r.stopAt - r.fade, r.stopAt, true);
    }
    sound.drain();
    return 0;
}

}  // namespace

int playSong(const PlayRequest& request, std::ostream& out, std::ostream& err) {
    std::string why;
    std::unique_ptr<SoundOut> sound = SoundOut::open(why);
    if (!sound) {
        err << "modplay: cannot play: " << why << " (give OUT.wav to render to a file)\n";
        return exit_status::kUnavailable;
    }
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return playInTerminal(request, *sound);
    return playPlain(request, *sound, out);
}

}  // namespace modplay
