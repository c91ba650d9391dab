/*
 * Sorts a person's key strokes into those the host acts on and those the program gets, and carries
 * out captures and recordings. Strokes enter through take(), which flips flags that the pacer
 * reads later, writes a capture on the spot, or throws to end the run. A recording is only
 * requested there; followRecording(), called at the pacer's next look at the clock, starts or
 * stops it, because that needs a machine that may be changed. Failures of captures and recordings
 * become lines in report_, which runRealtime prints after the run.
 */
#include "host/interactive/host_keys.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "host/png_file.h"
#include "host/runner.h"
#include "text/quote.h"
#include "text/screen.h"

namespace host {

// The 8x and the one second are written out here by hand, so a change to kFastForwardSpeed or
// kStopKeyInterval needs this text changed too.
const char kHostKeysHelp[] =
    "Keys the host keeps for itself (the program never sees them):\n"
    "  Ctrl-C twice   stop the program (within a second; the first Ctrl-C still reaches it)\n"
    "  F11            fast-forward on/off (8x; the sound is off meanwhile)\n"
    "  Shift-F11      sound off/on\n"
    "  F12            capture the screen: PNG (720x400 and 960x720) and the text screen,\n"
    "                 into the capture folder; the files are listed when the program ends\n"
    "  Shift-F12      record a video (.mp4, with the sound) into the capture folder: press\n"
    "                 again to stop; it follows machine time, so fast-forwarded parts play\n"
    "                 at normal speed\n";

namespace {

constexpr emu::KeyCode kC{0x2E};

// The extended flag counts as well, so an extended key that shares a make code with a plain one
// does not match.
bool same(const emu::KeyCode& a, const emu::KeyCode& b) { return a.make == b.make && a.extended == b.extended; }

std::chrono::nanoseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

std::filesystem::path defaultCaptureDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over in favour of HOME, so captures don't depend on the
    // working directory.
    if (data && *data && std::filesystem::path(data).is_absolute())
        return std::filesystem::path(data) / "emag" / "captures";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "emag" / "captures";
    // writeCapture() turns this empty path into a message that tells the person what to set.
    return {};
}

std::vector<std::uint8_t> scalePicture(const std::vector<std::uint8_t>& rgb, int width, int height, int toWidth,
                                       int toHeight) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(toWidth) * toHeight * 3);
    // A source whose size doesn't match its dimensions yields a black picture of the target size,
    // not an error.
    if (width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0 ||
        rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return out;
    // Each target pixel covers [t * size / toSize, (t + 1) * size / toSize) of the source; in
    // units of 1/toSize of a source pixel everything stays whole.
    struct Span {
        int first, last;                 // source pixels touched
        std::vector<int> weights;        // how much of each, in 1/to units
    };
    auto spans = [](int size, int to) {
        std::vector<Span> list(static_cast<std::size_t>(to));
        for (int t = 0; t < to; ++t) {
            long begin = static_cast<long>(t) * size, end = static_cast<long>(t + 1) * size;  // in 1/to units
            Span& s = list[static_cast<std::size_t>(t)];
            s.first = static_cast<int>(begin / to);
            // The end is exclusive, hence the - 1: without it the last of 720 rows made from 400
            // would end at 288000 / 720 = 400, one past the final source row.
            s.last = static_cast<int>((end - 1) / to);
            for (int p = s.first; p <= s.last; ++p) {
                // Clips source pixel p to the target pixel's range. For 400 rows to 720, target
                // row 1 covers 400 to 800: source row 0 gives 720 - 400 = 320 and row 1 gives 800
                // - 720 = 80, together 400, the source size.
                long lo = std::max<long>(begin, static_cast<long>(p) * to), hi = std::min<long>(end, static_cast<long>(p + 1) * to);
                s.weights.push_back(static_cast<int>(hi - lo));
            }
        }
        return list;
    };
    // Rows and columns are weighted independently, so each list is worked out once and a source
    // pixel's share is the product of its two weights.
    const std::vector<Span> xs = spans(width, toWidth), ys = spans(height, toHeight);
    const long total = static_cast<long>(width) * height;  // the weights of one target pixel add up to this
    for (int ty = 0; ty < toHeight; ++ty) {
        const Span& sy = ys[static_cast<std::size_t>(ty)];
        for (int tx = 0; tx < toWidth; ++tx) {
            const Span& sx = xs[static_cast<std::size_t>(tx)];
            long sum[3] = {0, 0, 0};
            for (int y = sy.first; y <= sy.last; ++y) {
                int wy = sy.weights[static_cast<std::size_t>(y - sy.first)];
                for (int x = sx.first; x <= sx.last; ++x) {
                    long w = static_cast<long>(wy) * sx.weights[static_cast<std::size_t>(x - sx.first)];
                    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
                }
            }
            std::uint8_t* q = &out[(static_cast<std::size_t>(ty) * toWidth + tx) * 3];
            // Adding half the total rounds to nearest; as the weights sum to the total, the result
            // can't exceed 255.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + total / 2) / total);
        }
    }
    return out;
}

std::vector<std::filesystem::path> writeCapture(const emu::Machine& machine, const std::filesystem::path& dir,
                                                const std::string& program, std::time_t when) {
    if (dir.empty()) throw std::runtime_error("no folder for captures (set HOME or pass --capture-dir)");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The outcome of making the folder is judged here, so one that already exists passes.
    if (!std::filesystem::is_directory(dir, ec)) throw std::runtime_error("cannot make the folder " + text::quotedName(dir.string()));

    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    std::string base = program + "-" + stamp;
    // A second capture within the same second gets "-2", the next "-3", instead of overwriting the
    // first.
    for (int n = 2; std::filesystem::exists(dir / (base + ".png"), ec) || std::filesystem::exists(dir / (base + ".screen"), ec); ++n)
        base = program + "-" + stamp + "-" + std::to_string(n);

    std::vector<std::filesystem::path> written;
    // Rendered once, so both PNGs show the same moment.
    std::vector<std::uint8_t> rgb = machine.vga().render(machine.now());
    auto png = [&](const std::filesystem::path& file, const std::vector<std::uint8_t>& pixels, int w, int h) {
        if (!writePng(file, pixels, w, h)) throw std::runtime_error("cannot write " + text::quotedName(file.string()));
        written.push_back(file);
    };
    png(dir / (base + ".png"), rgb, emu::kPixelWidth, emu::kPixelHeight);
    png(dir / (base + "-960x720.png"), scalePicture(rgb, emu::kPixelWidth, emu::kPixelHeight, 960, 720), 960, 720);
    std::filesystem::path screen = dir / (base + ".screen");
    // The length is given explicitly because the cells may hold zero bytes, which would end a C
    // string early.
    std::string_view cells(reinterpret_cast<const char*>(machine.vga().textMemory()), text::kScreenBytes);
    if (!files::writeAtomically(screen, cells)) throw std::runtime_error("cannot write " + text::quotedName(screen.string()));
    written.push_back(screen);
    return written;
}

HostKeys::HostKeys(std::string program, HostKeyOptions options, WallClock wallClock)
    : program_(std::move(program)), options_(std::move(options)), clock_(std::move(wallClock)) {
    // A monotonic clock keeps changes to the system time from stretching or shrinking the Ctrl-C
    // interval.
    if (!clock_) clock_ = steadyNow;
    // Settled once here, so captures and recordings share one folder.
    if (options_.captureDir.empty()) options_.captureDir = defaultCaptureDir();
}

bool HostKeys::isHostKey(const emu::KeyStroke& stroke) {
    return same(stroke.key, kHostKeyF11) || same(stroke.key, kHostKeyF12);
}

bool HostKeys::watches(const emu::KeyStroke& stroke) {
    return isHostKey(stroke) || (same(stroke.key, kC) && stroke.ctrl && !stroke.alt);
}

bool HostKeys::take(const emu::Machine& machine, const emu::KeyStroke& stroke) {
    if (watches(stroke) && !isHostKey(stroke)) {  // Ctrl-C
        std::chrono::nanoseconds now = clock_();
        // ctrlCSeen_ is needed because lastCtrlC_ starts at zero, and a clock reading near zero
        // would make the first press look like the second.
        if (ctrlCSeen_ && now - lastCtrlC_ <= kStopKeyInterval)
            throw RunStop(exit_status::kStopped, "stopped: Ctrl-C was pressed twice");
        ctrlCSeen_ = true;
        // Each Ctrl-C restarts the interval: presses at 0, 1.5 and 2.2 seconds stop the run at the
        // third, 0.7 seconds after the one before.
        lastCtrlC_ = now;
        return false;
    }
    if (!isHostKey(stroke)) return false;
    const bool plain = !stroke.shift && !stroke.ctrl && !stroke.alt;
    const bool shiftOnly = stroke.shift && !stroke.ctrl && !stroke.alt;
    if (same(stroke.key, kHostKeyF11)) {
        if (plain) fastForward_ = !fastForward_;
        else if (shiftOnly) muted_ = !muted_;
    } else if (plain) {
        capture(machine);
    } else if (shiftOnly) {
        // Flipped rather than set, so two presses before the next followRecording() cancel out.
        recordToggle_ = !recordToggle_;
    }
    // Reached by unlisted modifier combinations too, which keeps them from the program.
    return true;
}

void HostKeys::followRecording(emu::Machine& machine) {
    if (!recordToggle_) return;
    // Cleared before acting, so a start that fails is reported once and not retried at every look.
    recordToggle_ = false;
    if (recording()) {
        stopRecording(machine);
        return;
    }
    if (!options_.startRecording) return;
    try {
        recording_ = options_.startRecording(options_.captureDir, machine.now());
    } catch (const std::exception& e) {
        recordingFailed(e);
    }
}

// After a failure the recording is gone, so later calls return at the first check and the run
// continues.
void HostKeys::recordThrough(emu::Machine& machine, emu::Nanos to) {
    if (!recording()) return;
    try {
        recording_.observer->advance(machine, to);
    } catch (const std::exception& e) {
        recordingFailed(e);
    }
}

// Does nothing without a recording, so the call at the end of the run is harmless after Shift-F12
// has already stopped it.
void HostKeys::stopRecording(emu::Machine& machine) {
    if (!recording()) return;
    try {
        recording_.observer->finish(machine);
        // The file name must be read before recording_ is reset on the next line.
        report_.push_back("recorded " + text::quotedName(recording_.file.string()));
        recording_ = {};
    } catch (const std::exception& e) {
        recordingFailed(e);
    }
}

void HostKeys::recordingFailed(const std::exception& e) {
    report_.push_back(std::string("recording failed: ") + e.what());
    // Emptying recording_ makes recording() false, so the next Shift-F12 asks for a new start.
    recording_ = {};
}

// Catches what writeCapture() throws, so a full disk or missing folder costs the capture and not
// the run.
void HostKeys::capture(const emu::Machine& machine) {
    try {
        for (const auto& file : writeCapture(machine, options_.captureDir, program_, std::time(nullptr)))
            report_.push_back("captured " + text::quotedName(file.string()));
    } catch (const std::exception& e) {
        report_.push_back(std::string("capture failed: ") + e.what());
    }
}

}  // namespace host
