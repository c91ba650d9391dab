#include "host/video/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <ctime>
#include <vector>

#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "host/audio/audio.h"
#include "host/video/encoder.h"
#include "machine/vga_row_watch.h"
#include "text/quote.h"

namespace video {
namespace {


constexpr int kChipRate = 49716;  // the chip's rate in whole hertz, as the WAV files carry it

// The temporary file under the recording's name.
class FileSink final : public Sink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    int write(const std::uint8_t* data, int count) override {
        int left = count;
        while (left > 0) {
            ssize_t w = ::write(fd_, data, static_cast<std::size_t>(left));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -(w < 0 ? errno : EIO);
            data += w;
            left -= static_cast<int>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
        return count;
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        off_t at = ::lseek(fd_, offset, whence);
        return at < 0 ? -errno : at;
    }
    std::int64_t size() override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? st.st_size : -errno;
    }
    std::uint64_t written() const { return written_; }

private:
    int fd_;
    std::uint64_t written_ = 0;
};

}  // namespace

struct Recorder::Impl {
    VideoOptions options;
    std::unique_ptr<files::PendingFile> file;
    std::unique_ptr<FileSink> sink;
    std::unique_ptr<Encoder> encoder;
    bool failed = false, finished = false;

    // Picture side.
    emu::Nanos nextRetrace = emu::Vga::nextRetraceStart(0);
    std::uint64_t frameIndex = 0;
    emu::VgaRowPicture picture;  // the last frame's, kept up to date row by row

    // Sound side.
    audio::OutputStage stage{kChipRate};
    std::uint64_t soundTaken = 0;  // chip samples passed on so far
    std::vector<std::int16_t> coupled;

    // Progress.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastReport = started;
    emu::Nanos machineStart = 0;
    bool lineOpen = false;  // a progress line without its end is on the terminal

    // Runs a step; a failure removes the temporary and ends the recording before it goes on.
    template <class F>
    void guard(F&& f) {
        try {
            f();
        } catch (...) {
            failed = true;
            if (lineOpen) std::fputc('\n', stderr);  // the message that follows gets a line of its own
            lineOpen = false;
            encoder.reset();
            file.reset();
            throw;
        }
    }

    // Every retrace up to `to`, with the card as it is now (nothing changes during a jump;
    // retraces the program passed while working show it as it is when it next gives up time).
    void framesThrough(emu::Machine& m, emu::Nanos to) {
        while (nextRetrace <= to) {
            // The first frame has none before it to be the same as.
            bool same = picture.update(m.vga(), nextRetrace) == 0 && frameIndex > 0;
            encoder->addFrame(picture.pixels(), static_cast<std::int64_t>(frameIndex), same);
            ++frameIndex;
            nextRetrace = emu::Vga::nextRetraceStart(nextRetrace);
        }
    }

    // The chip's samples up to `to`, as the card's output passes them (the --wav file's).
    void soundThrough(emu::Machine& m, emu::Nanos to) {
        if (formatFor(options.file) == Format::Gif) return;  // picture only
        m.fm().renderUntil(to);
        const auto& held = m.fm().samples();
        std::uint64_t first = m.fm().samplesRendered() - held.size();
        std::size_t from = static_cast<std::size_t>(std::max(soundTaken, first) - first);
        if (from >= held.size()) return;
        coupled.resize(held.size() - from);
        for (std::size_t i = from; i < held.size(); ++i) coupled[i - from] = stage.next(held[i]);
        soundTaken = m.fm().samplesRendered();
        encoder->addSound(coupled.data(), coupled.size());
    }

    // Frames from the first retrace at or after `now`, the sound from `now`.
    void begin(emu::Nanos now) {
        nextRetrace = emu::Vga::nextRetraceStart(now == 0 ? 0 : now - 1);
        soundTaken = emu::FmChip::samplesBefore(now);
        machineStart = now;
    }

    void report(emu::Nanos machineTime, bool last) {
        if (!options.progress) return;
        auto now = std::chrono::steady_clock::now();
        bool terminal = isatty(STDERR_FILENO);
        if (!last && (!terminal || now - lastReport < std::chrono::milliseconds(500))) return;
        lastReport = now;
        double wall = std::chrono::duration<double>(now - started).count();
        double machine = static_cast<double>(machineTime - machineStart) / 1e9;
        std::fprintf(stderr, "%s%s: recording %s: %.1f s of machine time, %.1fx real time%s",
                     terminal ? "\r" : "", options.commandName.c_str(), options.file.filename().c_str(), machine,
                     wall > 0 ? machine / wall : 0.0, last ? "\n" : "\033[K");
        std::fflush(stderr);
        lineOpen = !last;
    }
};

Recorder::Recorder(const VideoOptions& options) : impl_(std::make_unique<Impl>()) {
    Impl& r = *impl_;
    r.options = options;
    if (!formatFor(options.file))
        throw host::RunStop{exit_status::kIoError, "cannot record " + text::quotedName(options.file.string()) +
                                                    ": the name must end in .mkv, .mp4, .webm or .gif"};
    std::string why;
    r.file = files::PendingFile::create(options.file, &why);
    if (!r.file) throw host::RunStop{exit_status::kIoError, "cannot write " + text::quotedName(options.file.string()) + ": " + why};
    if (r.file->streaming())  // the containers' indexes are written back at the start
        throw host::RunStop{exit_status::kIoError, "cannot write " + text::quotedName(options.file.string()) +
                                                       ": not a regular file; a recording needs a file it can seek in"};
    r.sink = std::make_unique<FileSink>(r.file->fd());
    r.guard([&] { r.encoder = openEncoder(options, *r.sink); });
}

Recorder::~Recorder() = default;

void Recorder::startAt(emu::Nanos now) {
    if (impl_->frameIndex == 0 && impl_->soundTaken == 0) impl_->begin(now);
}

void Recorder::advance(emu::Machine& machine, emu::Nanos to) {
    Impl& r = *impl_;
    if (r.failed || r.finished || to < machine.now()) return;
    r.guard([&] {
        r.soundThrough(machine, to);
        r.framesThrough(machine, to);
    });
    r.report(to, false);
}

void Recorder::finish(emu::Machine& machine) {
    Impl& r = *impl_;
    if (r.failed || r.finished) return;
    emu::Nanos end = machine.now();
    r.guard([&] {
        r.soundThrough(machine, end);
        r.framesThrough(machine, end);
        r.encoder->finish(static_cast<std::int64_t>(r.frameIndex));
        r.encoder.reset();
        std::string why;
        if (!r.file->commit(&why)) throw host::RunStop{exit_status::kIoError, "cannot write " + text::quotedName(r.options.file.string()) + ": " + why};
    });
    r.finished = true;
    r.report(end, true);
}

std::filesystem::path recordingName(const std::filesystem::path& folder, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "emag-%Y%m%d-%H%M%S.mp4", &local);
    return folder / name;
}

host::Recording startRecording(const std::filesystem::path& folder, emu::Nanos now) {
    if (folder.empty()) throw std::runtime_error("no folder for recordings (set HOME or pass --capture-dir)");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("cannot make the folder " + text::quotedName(folder.string()));
    std::filesystem::path file = recordingName(folder, std::time(nullptr));
    const std::string stem = file.stem().string(), ext = file.extension().string();
    for (int n = 2; std::filesystem::exists(file, ec); ++n) file = folder / (stem + "-" + std::to_string(n) + ext);
    auto recorder = std::make_unique<Recorder>(VideoOptions{.file = file});
    recorder->startAt(now);
    return {std::move(recorder), file};
}

const std::filesystem::path& Recorder::file() const { return impl_->options.file; }
std::uint64_t Recorder::frames() const { return impl_->frameIndex; }
std::uint64_t Recorder::bytes() const { return impl_->sink ? impl_->sink->written() : 0; }

}  // namespace video
