// Recordings of the advertisement (picture, marquee, fades and its tune) decoded again with
// FFmpeg's libraries: the lossless file frame for frame against the run's checkpoints and
// sample for sample against its WAV; the other formats' shapes; failing writes; the record
// key of the interactive hosts.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "advert/run.h"
#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "host/headless.h"
#include "host/interactive/realtime_pacer.h"
#include "host/video/recorder.h"
#include "host/window/window_host.h"
#include "platform/console.h"
#include "tests/support/sdl_keys.h"

namespace {

namespace fs = std::filesystem;
using test_support::pushKey;
using host::HeadlessOptions;
using host::HeadlessResult;
using host::Script;

const host::ProgramInfo kAdvert{"ADVERT", &advert::runAdvert};
constexpr double kFrameSeconds = emu::kFrameNanos / 1e9;

// A scratch folder of the test's own.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("emag_video_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::set<std::string> names() const {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.insert(e.path().filename().string());
        return n;
    }
};

// The retraces that started by machine time `t`.
std::uint64_t retracesBy(emu::Nanos t) {
    emu::Nanos first = emu::Vga::nextRetraceStart(0);
    return t < first ? 0 : (t - first) / emu::kFrameNanos + 1;
}

// The frame that shows the card as it is at `t`: the first retrace at or after it.
std::uint64_t frameShowing(emu::Nanos t) { return retracesBy(t > 0 ? t - 1 : 0); }

HeadlessResult record(const video::VideoOptions& video, const Script& script, std::optional<fs::path> wav = {}) {
    video::Recorder recorder(video);
    HeadlessOptions options;
    options.observer = &recorder;
    options.wavPath = wav;
    return host::runHeadless(kAdvert, {}, script, options);
}

// A file decoded: the picture's shape and timing, the pictures asked for (as RGB), the sound.
struct Decoded {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    std::vector<double> frameTimes;   // seconds
    double videoEnd = 0;              // the last frame's time plus its duration
    std::map<std::uint64_t, std::vector<std::uint8_t>> pictures;
    std::vector<std::int16_t> sound;  // 16-bit sound only
    std::int64_t soundSamples = 0;
    int sampleRate = 0;
};

Decoded decode(const fs::path& file, const std::set<std::uint64_t>& keep = {}) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    EXPECT_EQ(avformat_open_input(&fmt, file.c_str(), nullptr, nullptr), 0) << file;
    if (!fmt) return d;
    EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    struct Stream {
        AVCodecContext* ctx = nullptr;
        AVStream* st = nullptr;
    };
    std::map<int, Stream> streams;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) continue;
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, st->codecpar);
        ctx->thread_count = 1;
        EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
        (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? d.videoCodec : d.audioCodec) = codec->name;
        streams[static_cast<int>(i)] = {ctx, st};
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    auto drain = [&](Stream& s) {
        while (avcodec_receive_frame(s.ctx, frame) == 0) {
            double tb = av_q2d(s.st->time_base);
            if (s.ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
                std::uint64_t n = d.frameTimes.size();
                d.width = frame->width;
                d.height = frame->height;
                d.frameTimes.push_back(static_cast<double>(frame->best_effort_timestamp) * tb);
                d.videoEnd = d.frameTimes.back() + static_cast<double>(frame->pkt_duration) * tb;
                if (keep.count(n)) {
                    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                               nullptr);
                    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
                    std::uint8_t* dst[1] = {rgb.data()};
                    int stride[1] = {frame->width * 3};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                    d.pictures[n] = std::move(rgb);
                }
            } else {
                d.sampleRate = frame->sample_rate;
                d.soundSamples += frame->nb_samples;
                if (frame->format == AV_SAMPLE_FMT_S16) {
                    auto* s16 = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                    d.sound.insert(d.sound.end(), s16, s16 + frame->nb_samples);
                }
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        auto it = streams.find(pkt->stream_index);
        if (it != streams.end() && avcodec_send_packet(it->second.ctx, pkt) == 0) drain(it->second);
        av_packet_unref(pkt);
    }
    for (auto& [i, s] : streams) {
        avcodec_send_packet(s.ctx, nullptr);
        drain(s);
        avcodec_free_context(&s.ctx);
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return d;
}

std::vector<std::int16_t> wavSamples(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    return s;
}

// Two seconds of the advertisement: the picture fading in and the marquee running, with
// the tune; checkpoints along the way, then a key ends it.
Script lossless() { return Script().wait(400).snapNow("fading").wait(900).snapNow("marquee").wait(700).snapNow("later").key({"Space"}); }

TEST(VideoRecording, LosslessFileHoldsEveryFrameAndTheSoundExactly) {
    Scratch scratch;
    fs::path mkv = scratch.dir / "run.mkv", wav = scratch.dir / "run.wav";
    HeadlessResult r = record({.file = mkv}, lossless(), wav);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"run.mkv", "run.wav"}));  // no temporaries left

    std::set<std::uint64_t> keep;
    for (const auto& c : r.checkpoints) keep.insert(frameShowing(c.time));
    Decoded d = decode(mkv, keep);
    EXPECT_EQ(d.videoCodec, "ffv1");
    EXPECT_EQ(d.audioCodec, "flac");
    ASSERT_EQ(d.width, emu::kPixelWidth);
    ASSERT_EQ(d.height, emu::kPixelHeight);

    // One frame a retrace, each at its own time (the container keeps milliseconds).
    const emu::Nanos end = r.end.time;
    EXPECT_EQ(d.frameTimes.size(), retracesBy(end));
    for (std::size_t n = 0; n < d.frameTimes.size(); ++n)
        ASSERT_NEAR(d.frameTimes[n], static_cast<double>(n) * kFrameSeconds, 0.0006) << "frame " << n;

    // Each checkpoint's picture is the frame that shows that moment, pixel for pixel.
    ASSERT_EQ(r.checkpoints.size(), 3u);
    for (const auto& c : r.checkpoints) {
        auto it = d.pictures.find(frameShowing(c.time));
        ASSERT_NE(it, d.pictures.end()) << c.name;
        EXPECT_TRUE(it->second == c.rgb) << c.name << ": frame " << it->first << " differs from the checkpoint";
    }
    EXPECT_NE(d.pictures.begin()->second, std::prev(d.pictures.end())->second);  // the picture did change

    // The sound track is the WAV of the same run, sample for sample, and not silence.
    std::vector<std::int16_t> expected = wavSamples(wav);
    EXPECT_EQ(d.sampleRate, 49716);
    ASSERT_EQ(d.sound.size(), expected.size());
    EXPECT_TRUE(d.sound == expected);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::int16_t s) { return std::abs(s) > 1000; }));

    // Both streams last as long as the run, within one frame.
    double seconds = static_cast<double>(end) / 1e9;
    EXPECT_NEAR(d.videoEnd, seconds, kFrameSeconds);
    EXPECT_NEAR(static_cast<double>(d.soundSamples) / d.sampleRate, seconds, kFrameSeconds);
}

// Two screens in turn, a key each, the cursor blinking on them: pictures come back after
// others (the cursor's two phases, the first screen again), not only in the frame before.
void twoScreensInTurn() {
    for (int round = 0; round < 4; ++round) {
        platform::setTextAttr(round % 2 ? 0x4F : 0x1E);
        platform::clearWindow();
        platform::gotoXY(10, 5);
        platform::writeText(round % 2 ? "the second screen" : "the first screen");
        platform::readKey();
    }
}

// The recording, and beside it every retrace drawn afresh (the card as it is when the run
// next gives up time): what the file must hold frame for frame.
struct EveryRetrace : host::RunObserver {
    video::Recorder& recorder;
    emu::Nanos next = emu::Vga::nextRetraceStart(0);
    std::vector<std::vector<std::uint8_t>> pictures;  // each distinct picture once
    std::vector<std::size_t> frames;                  // each frame's picture
    explicit EveryRetrace(video::Recorder& r) : recorder(r) {}
    void through(emu::Machine& m, emu::Nanos to) {
        for (; next <= to; next = emu::Vga::nextRetraceStart(next)) {
            std::vector<std::uint8_t> rgb = m.vga().render(next);
            auto it = std::find(pictures.begin(), pictures.end(), rgb);
            frames.push_back(static_cast<std::size_t>(it - pictures.begin()));
            if (it == pictures.end()) pictures.push_back(std::move(rgb));
        }
    }
    void advance(emu::Machine& m, emu::Nanos to) override {
        if (to >= m.now()) through(m, to);
        recorder.advance(m, to);
    }
    void finish(emu::Machine& m) override {
        through(m, m.now());
        recorder.finish(m);
    }
};

TEST(VideoRecording, LosslessFrameForFrameWhenPicturesComeBack) {
    Scratch scratch;
    fs::path mkv = scratch.dir / "turns.mkv";
    video::Recorder recorder({.file = mkv});
    EveryRetrace reference(recorder);
    HeadlessOptions options;
    options.observer = &reference;
    Script script;
    for (int round = 0; round < 4; ++round) script.wait(300).key({"Space"});
    HeadlessResult r = host::runHeadless(host::ProgramInfo{"TEST", twoScreensInTurn}, {}, script, options);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // Both screens with the cursor on and off, and a picture back after another one.
    ASSERT_EQ(reference.pictures.size(), 4u);
    bool comesBack = false;
    for (std::size_t n = 1; n < reference.frames.size(); ++n) {
        auto before = reference.frames.begin() + static_cast<std::ptrdiff_t>(n - 1);
        comesBack |= reference.frames[n] != *before && std::find(reference.frames.begin(), before, reference.frames[n]) != before;
    }
    ASSERT_TRUE(comesBack);

    std::set<std::uint64_t> all;
    for (std::uint64_t n = 0; n < reference.frames.size(); ++n) all.insert(n);
    Decoded d = decode(mkv, all);
    ASSERT_EQ(d.frameTimes.size(), reference.frames.size());
    ASSERT_EQ(d.pictures.size(), reference.frames.size());
    for (std::size_t n = 0; n < reference.frames.size(); ++n)
        ASSERT_TRUE(d.pictures[n] == reference.pictures[reference.frames[n]]) << "frame " << n;
}

// A recording started mid-run (as a record key does): the frames from the next retrace on,
// the sound from that moment, still the WAV's samples.
TEST(VideoRecording, StartedMidRunRecordsFromThen) {
    struct FromOneSecond : host::RunObserver {
        video::Recorder& recorder;
        emu::Nanos started = 0;
        explicit FromOneSecond(video::Recorder& r) : recorder(r) {}
        void advance(emu::Machine& m, emu::Nanos to) override {
            if (m.now() < emu::kSecond) return;
            if (!started) recorder.startAt(started = m.now());
            recorder.advance(m, to);
        }
        void finish(emu::Machine& m) override { recorder.finish(m); }
    };
    Scratch scratch;
    fs::path mkv = scratch.dir / "part.mkv", wav = scratch.dir / "all.wav";
    video::Recorder recorder({.file = mkv});
    FromOneSecond observer(recorder);
    HeadlessOptions options;
    options.observer = &observer;
    options.wavPath = wav;
    HeadlessResult r = host::runHeadless(kAdvert, {}, Script().wait(2000).key({"Space"}), options);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    ASSERT_GT(observer.started, emu::kSecond - 1);

    Decoded d = decode(mkv);
    EXPECT_EQ(d.frameTimes.size(), retracesBy(r.end.time) - retracesBy(observer.started - 1));
    std::vector<std::int16_t> all = wavSamples(wav);
    std::size_t from = emu::FmChip::samplesBefore(observer.started);
    ASSERT_EQ(d.sound.size(), all.size() - from);
    EXPECT_TRUE(std::equal(d.sound.begin(), d.sound.end(), all.begin() + static_cast<std::ptrdiff_t>(from)));
}

// Every format, with the picture's shapes.
struct FormatCase {
    const char* name;
    const char* file;
    int scale;
    video::Aspect aspect;
    const char* videoCodec;
    const char* audioCodec;  // "" for none
    int sampleRate;
    int width, height;
};

class VideoFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(VideoFormats, DecodeToTheirShapeAndLength) {
    const FormatCase& f = GetParam();
    Scratch scratch;
    fs::path file = scratch.dir / f.file;
    HeadlessResult r = record({.file = file, .scale = f.scale, .aspect = f.aspect}, Script().wait(1200).key({"Space"}));
    ASSERT_EQ(r.exitCode, 0) << r.message;
    Decoded d = decode(file);
    EXPECT_EQ(d.videoCodec, f.videoCodec);
    EXPECT_EQ(d.audioCodec, f.audioCodec);
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    double seconds = static_cast<double>(r.end.time) / 1e9;
    if (std::string(f.videoCodec) == "gif") {
        // Pictures merge: fewer frames, at hundredths, at least 20 ms apart.
        ASSERT_GT(d.frameTimes.size(), 5u);
        EXPECT_LT(d.frameTimes.size(), retracesBy(r.end.time));
        for (std::size_t n = 1; n < d.frameTimes.size(); ++n) EXPECT_GE(d.frameTimes[n] - d.frameTimes[n - 1], 0.0199);
        EXPECT_NEAR(d.videoEnd, seconds, 0.03);
    } else {
        EXPECT_EQ(d.frameTimes.size(), retracesBy(r.end.time));
        EXPECT_NEAR(d.videoEnd, seconds, kFrameSeconds + 0.001);
        EXPECT_EQ(d.sampleRate, f.sampleRate);
        EXPECT_NEAR(static_cast<double>(d.soundSamples) / d.sampleRate, seconds, 0.05);  // the codecs pad their frames
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoFormats,
    ::testing::Values(FormatCase{"Mp4", "a.mp4", 1, video::Aspect::Square, "h264", "aac", 48000, 720, 400},
                      FormatCase{"Mp4FourThree", "a.mp4", 1, video::Aspect::FourThree, "h264", "aac", 48000, 720, 540},
                      FormatCase{"WebmDouble", "a.webm", 2, video::Aspect::Square, "vp9", "opus", 48000, 1440, 800},
                      FormatCase{"LosslessFourThree", "a.MKV", 1, video::Aspect::FourThree, "ffv1", "flac", 49716, 720, 540},
                      FormatCase{"Gif", "a.gif", 1, video::Aspect::Square, "gif", "", 0, 720, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoRecording, GifKeepsTheCardsColoursExactly) {
    Scratch scratch;
    fs::path gif = scratch.dir / "a.gif";
    HeadlessResult r = record({.file = gif}, Script().wait(2500).snapNow("marquee").wait(500).key({"Space"}));
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // The last GIF frame that starts by the checkpoint's moment shows it.
    Decoded all = decode(gif);
    double at = static_cast<double>(r.checkpoints[0].time) / 1e9;
    std::uint64_t n = 0;
    while (n + 1 < all.frameTimes.size() && all.frameTimes[n + 1] <= at) ++n;
    Decoded d = decode(gif, {n});
    ASSERT_EQ(d.pictures.count(n), 1u);
    const auto& want = r.checkpoints[0].rgb;
    const auto& got = d.pictures[n];
    ASSERT_EQ(got.size(), want.size());
    std::size_t differing = 0;
    std::set<std::uint32_t> wantColours, gotColours;
    for (std::size_t i = 0; i < want.size(); i += 3) {
        if (want[i] != got[i] || want[i + 1] != got[i + 1] || want[i + 2] != got[i + 2]) ++differing;
        wantColours.insert(std::uint32_t(want[i]) << 16 | want[i + 1] << 8 | want[i + 2]);
        gotColours.insert(std::uint32_t(got[i]) << 16 | got[i + 1] << 8 | got[i + 2]);
    }
    // The colours are the card's; the marquee may have moved a step within the 20 ms the
    // frame stands for.
    EXPECT_EQ(gotColours, wantColours);
    EXPECT_LT(differing, want.size() / 3 / 20);
}

// A recording that cannot be written ends the run with status 74 and a message naming the
// file, and leaves nothing under its name.
TEST(VideoRecording, MissingFolderIsRefusedAtTheStart) {
    Scratch scratch;
    fs::path file = scratch.dir / "missing" / "run.mkv";
    try {
        video::Recorder recorder({.file = file});
        FAIL() << "the recorder started";
    } catch (const host::RunStop& stop) {
        EXPECT_EQ(stop.status, exit_status::kIoError);
        EXPECT_EQ(std::string(stop.what()), "cannot write " + file.string() + ": No such file or directory");
    }
    EXPECT_TRUE(scratch.names().empty());
}

TEST(VideoRecording, FullDiskStopsTheRunAndLeavesNoFile) {
    struct Case {
        const char* file;
        rlim_t limit;  // bytes the file may grow to
    };
    for (Case c : {Case{"run.mkv", 40'000}, Case{"run.mp4", 20'000}, Case{"run.gif", 100'000}}) {
        SCOPED_TRACE(c.file);
        Scratch scratch;
        fs::path file = scratch.dir / c.file;
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a full disk: writes past the limit fail with EFBIG instead of killing the process.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int status = 0;
            std::string message;
            try {
                HeadlessResult r = record({.file = file}, Script().wait(3000).key({"Space"}));
                status = r.exitCode;
                message = r.message;
            } catch (const host::RunStop& stop) {
                status = 100;
                message = stop.what();
            }
            (void)!::write(out[1], message.data(), message.size());
            ::_exit(status);
        }
        ::close(out[1]);
        std::string message;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), exit_status::kIoError);
        EXPECT_EQ(message, "cannot write " + file.string() + ": File too large");
        EXPECT_TRUE(scratch.names().empty()) << "left: " << *scratch.names().begin();
    }
}

// The record key (Shift-F12) of the interactive hosts, through the realtime pacer on a clock
// of the test's own: its input wait types the keys given and moves the clock on.
class TypingFrontend : public host::Frontend {
public:
    std::chrono::nanoseconds wall{1'000'000'000'000};
    std::vector<emu::KeyStroke> toType;
    bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) override {
        for (const auto& k : toType) press(machine, k);
        toType.clear();
        wall += timeout;
        return false;
    }
    void present(emu::Machine&) override {}
};

emu::KeyStroke hostKey(emu::KeyCode code, bool shift) {
    emu::KeyStroke k{code};
    k.shift = shift;
    return k;
}

host::HostKeyOptions recordingInto(const fs::path& dir) {
    host::HostKeyOptions options;
    options.captureDir = dir;
    options.startRecording = video::startRecording;
    return options;
}

// Pressed twice: an .mp4 in the capture folder from the first press to the second, in machine
// time (a fast-forwarded part has all its frames), named in the keys' report.
TEST(RecordKey, ShiftF12RecordsIntoTheCaptureFolderUntilPressedAgain) {
    Scratch scratch;
    TypingFrontend frontend;
    host::HostKeys keys{"test", recordingInto(scratch.dir), [&] { return frontend.wall; }};
    host::RealtimePacer pacer{frontend, [&] { return frontend.wall; }};
    emu::Machine machine;
    pacer.setHostKeys(&keys);
    machine.setPacer(&pacer);
    machine.delay(emu::kMillisecond);
    auto type = [&](emu::KeyStroke k) {
        frontend.toType.push_back(k);
        machine.delay(emu::kMillisecond);
    };

    type(hostKey(host::kHostKeyF12, true));
    emu::Nanos started = machine.now();
    ASSERT_TRUE(keys.recording()) << (keys.report().empty() ? "" : keys.report()[0]);
    machine.delay(500 * emu::kMillisecond);
    type(hostKey(host::kHostKeyF11, false));  // fast-forward: 800 ms of machine time in 100 ms
    auto wall = frontend.wall;
    machine.delay(800 * emu::kMillisecond);
    EXPECT_LT(frontend.wall - wall, std::chrono::milliseconds(120));
    type(hostKey(host::kHostKeyF11, false));
    type(hostKey(host::kHostKeyF12, true));
    emu::Nanos stopped = machine.now();
    EXPECT_FALSE(keys.recording());
    EXPECT_FALSE(machine.keyboard().hasQueuedInput());

    ASSERT_EQ(keys.report().size(), 1u);
    const std::string& line = keys.report()[0];
    ASSERT_EQ(line.rfind("recorded ", 0), 0u) << line;
    fs::path file = line.substr(9);
    EXPECT_EQ(file.parent_path(), scratch.dir);
    EXPECT_EQ(file.extension(), ".mp4");
    EXPECT_EQ(scratch.names(), (std::set<std::string>{file.filename().string()}));  // no temporaries left

    Decoded d = decode(file);
    EXPECT_EQ(d.videoCodec, "h264");
    EXPECT_EQ(d.audioCodec, "aac");
    const double frames = static_cast<double>(retracesBy(stopped) - retracesBy(started));
    EXPECT_NEAR(static_cast<double>(d.frameTimes.size()), frames, 2);
    const double seconds = static_cast<double>(stopped - started) / 1e9;
    EXPECT_NEAR(d.videoEnd, seconds, 2 * kFrameSeconds);
    EXPECT_NEAR(static_cast<double>(d.soundSamples) / d.sampleRate, seconds, 0.05);
}

// Through the window host (SDL's dummy driver), started and never stopped: the program's end
// finishes the file, and the run's report lists it.
void recordThenEnd() {
    pushKey(SDL_SCANCODE_F12, KMOD_LSHIFT);
    platform::delayMs(300);
    pushKey(SDL_SCANCODE_SPACE);  // the key that closes the last screen
}

TEST(RecordKey, RecordingStillRunningAtTheEndIsFinished) {
    Scratch scratch;
    host::WindowOptions options;
    options.videoDriver = "dummy";
    options.requireDisplay = false;
    options.sound = false;
    options.hidden = true;
    options.keys = recordingInto(scratch.dir);
    testing::internal::CaptureStderr();
    std::optional<int> status = host::runInWindow(host::ProgramInfo{"TEST", recordThenEnd}, {}, options);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;
    std::set<std::string> names = scratch.names();
    ASSERT_EQ(names.size(), 1u) << err;
    fs::path file = scratch.dir / *names.begin();
    EXPECT_EQ(err, "test: recorded " + file.string() + "\n");
    // About 300 ms of machine time: 21 frames, a few more or fewer for the wall clock's ways.
    Decoded d = decode(file);
    EXPECT_EQ(d.videoCodec, "h264");
    EXPECT_GE(d.frameTimes.size(), 15u);
    EXPECT_LE(d.frameTimes.size(), 30u);
}

}  // namespace
