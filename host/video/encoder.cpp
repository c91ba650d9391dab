#include "host/video/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/murmur3.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/quote.h"
#include "files/exit_status.h"

namespace video {
namespace {

// A frame's picture: 720x400 pixels, 0x00RRGGBB.
using Picture = std::span<const std::uint32_t>;


constexpr int kChipRate = 49716;     // the chip's rate in whole hertz, as the WAV files carry it
constexpr int kLossyRate = 48000;    // what AAC and Opus take
constexpr int kIoBufferBytes = 1 << 16;
// How much of the lossless stream's recent packets is kept to be written again when their
// picture comes back (a menu returned to, a blink phase): a few hundred pictures of text.
constexpr std::size_t kRecentPacketBytes = std::size_t{32} << 20;
// One frame of the text mode: the stream's time base, so frame n carries exactly n frames of machine time.
constexpr AVRational kFrameTime{static_cast<int>(emu::kFrameNanos), 1'000'000'000};
constexpr AVRational kFrameRate{1'000'000'000, static_cast<int>(emu::kFrameNanos)};

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct CodecChoice {
    const char* video;
    const char* audio;  // nullptr: no sound track
    const char* muxer;
};

// A picture by its 128-bit MurmurHash3: the packets of an encoder of stand-alone frames are
// found by it again.
struct PictureKey {
    std::uint64_t low, high;
    bool operator==(const PictureKey&) const = default;
};
struct PictureKeyHash {
    std::size_t operator()(const PictureKey& k) const { return static_cast<std::size_t>(k.low); }
};

// The packets of the last pictures encoded, the last one first, within kRecentPacketBytes.
class RecentPackets {
public:
    ~RecentPackets() { clear(); }
    // The packet of the picture with this key, now counted as the last one; nullptr if gone.
    const AVPacket* find(const PictureKey& key) {
        auto it = byKey_.find(key);
        if (it == byKey_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return order_.front().second;
    }
    void add(const PictureKey& key, const AVPacket* packet) {
        AVPacket* ref = av_packet_alloc();
        if (!ref || av_packet_ref(ref, packet) < 0) {
            av_packet_free(&ref);
            throw std::bad_alloc();
        }
        if (auto it = byKey_.find(key); it != byKey_.end()) drop(it->second);
        order_.emplace_front(key, ref);
        byKey_[key] = order_.begin();
        bytes_ += static_cast<std::size_t>(ref->size);
        while (bytes_ > kRecentPacketBytes && order_.size() > 1) drop(std::prev(order_.end()));
    }
    const AVPacket* last() const { return order_.empty() ? nullptr : order_.front().second; }
    void clear() {
        while (!order_.empty()) drop(order_.begin());
    }

private:
    using Order = std::list<std::pair<PictureKey, AVPacket*>>;
    void drop(Order::iterator it) {
        bytes_ -= static_cast<std::size_t>(it->second->size);
        av_packet_free(&it->second);
        byKey_.erase(it->first);
        order_.erase(it);
    }
    Order order_;
    std::unordered_map<PictureKey, Order::iterator, PictureKeyHash> byKey_;
    std::size_t bytes_ = 0;
};

CodecChoice codecsFor(Format f) {
    switch (f) {
        case Format::Matroska: return {"ffv1", "flac", "matroska"};
        case Format::Mp4: return {"libx264", "aac", "mp4"};
        case Format::WebM: return {"libvpx-vp9", "libopus", "webm"};
        case Format::Gif: return {"gif", nullptr, "gif"};
    }
    return {};
}

class FfmpegEncoder final : public Encoder {
public:
    FfmpegEncoder(const VideoOptions& options, Sink& sink) : sink(sink) { open(options); }
    ~FfmpegEncoder() override { release(); }
    void addFrame(Picture picture, std::int64_t index, bool same) override {
        if (picture.size() != std::size_t{emu::kPixelWidth} * emu::kPixelHeight)
            throw std::invalid_argument("a frame is 720x400 pixels");
        guard([&] { frame(picture, index, same); });
    }
    void addSound(const std::int16_t* samples, std::size_t count) override {
        guard([&] { feedSound(samples, static_cast<int>(count)); });
    }
    void finish(std::int64_t frames) override { guard([&] { end(frames); }); }

private:
    // A failure leaves nothing behind: what was open is let go before the error goes on.
    template <class F>
    void guard(F&& f) {
        if (failed) throw host::RunStop{exit_status::kIoError, "cannot record " + text::quotedName(options.file.string()) + ": stopped"};
        try {
            f();
        } catch (...) {
            failed = true;
            release();
            throw;
        }
    }


    VideoOptions options;
    Format format = Format::Matroska;
    FrameSize size{};
    Sink& sink;
    int writeErrno = 0;  // the reason of the first failed write

    AVFormatContext* mux = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vstream = nullptr;
    AVStream* astream = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* vframe = nullptr;      // the picture to encode next
    AVFrame* spareFrame = nullptr;  // the one before, while the encoder may still hold it
    AVFrame* aframe = nullptr;
    AVFrame* palFrame = nullptr;  // the picture as palette indices, for encoders that take them
    AVPacket* packet = nullptr;
    // Intra-only lossless: a picture encoded before is the same packet again.
    RecentPackets recentPackets;  // the first one is the last frame's
    AVMurMur3* pictureHash = nullptr;
    std::optional<PictureKey> encodingKey;  // of the picture being encoded
    bool failed = false;

    // Picture side.
    bool reusePackets = false;
    // GIF: the picture waiting for the next different one, and its time in hundredths.
    std::vector<std::uint32_t> gifPicture;
    std::int64_t gifTime = -1;
    std::int64_t gifDuration = 1;  // of the picture being encoded: the muxer's delay for the last one

    // Sound side.
    std::int64_t audioPts = 0;     // samples at the encoder's rate handed to it

    void release() {
        recentPackets.clear();
        av_freep(&pictureHash);
        av_packet_free(&packet);
        av_frame_free(&vframe);
        av_frame_free(&spareFrame);
        av_frame_free(&aframe);
        av_frame_free(&palFrame);
        if (fifo) av_audio_fifo_free(fifo);
        fifo = nullptr;
        swr_free(&swr);
        sws_freeContext(sws);
        sws = nullptr;
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (mux) avformat_free_context(mux);
        mux = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    [[noreturn]] void fail(int status, const std::string& message) { throw host::RunStop{status, message}; }
    [[noreturn]] void writeFailed(int avcode) {
        std::string why = writeErrno ? std::strerror(writeErrno) : averror(avcode);
        fail(exit_status::kIoError, "cannot write " + text::quotedName(options.file.string()) + ": " + why);
    }
    [[noreturn]] void cannot(const std::string& what, int avcode) {
        fail(exit_status::kIoError, "cannot record " + text::quotedName(options.file.string()) + ": " + what + " (" + averror(avcode) + ")");
    }

    // --- the file --------------------------------------------------------------------------

    static int writeBytes(void* opaque, std::uint8_t* data, int n) {
        auto* self = static_cast<FfmpegEncoder*>(opaque);
        int done = self->sink.write(data, n);
        if (done < 0 && !self->writeErrno) self->writeErrno = -done;
        return done < 0 ? AVERROR(-done) : done;
    }
    static std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<FfmpegEncoder*>(opaque);
        std::int64_t at = (whence & AVSEEK_SIZE) ? self->sink.size() : self->sink.seek(offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(static_cast<int>(-at)) : at;
    }

    void open(const VideoOptions& o) {
        options = o;
        format = *formatFor(o.file);
        size = frameSize(o);
        CodecChoice choice = codecsFor(format);

        const AVCodec* vcodec = avcodec_find_encoder_by_name(choice.video);
        const AVCodec* acodec = choice.audio ? avcodec_find_encoder_by_name(choice.audio) : nullptr;
        if (!vcodec || (choice.audio && !acodec))
            fail(exit_status::kUnavailable, std::string("cannot record ") + text::quotedName(o.file.string()) + ": the FFmpeg libraries have no " +
                                            (vcodec ? choice.audio : choice.video) + " encoder");
        int rc = avformat_alloc_output_context2(&mux, nullptr, choice.muxer, nullptr);
        if (rc < 0 || !mux) cannot("no " + std::string(choice.muxer) + " muxer", rc);
        packet = av_packet_alloc();
        vframe = av_frame_alloc();
        spareFrame = av_frame_alloc();
        if (!packet || !vframe || !spareFrame) throw std::bad_alloc();

        openVideo(vcodec);
        if (acodec) openAudio(acodec);

        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (!buffer) throw std::bad_alloc();
        io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, writeBytes, seekBytes);
        if (!io) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        mux->pb = io;
        mux->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* muxOptions = nullptr;
        if (format == Format::Gif) av_dict_set(&muxOptions, "loop", "-1", 0);  // played once
        // FFV1's slices and FLAC's frames carry checksums of their own: the container's
        // CRC-32 over every cluster, another pass over all the bytes, is left out.
        if (format == Format::Matroska) av_dict_set(&muxOptions, "write_crc32", "0", 0);
        rc = avformat_write_header(mux, &muxOptions);
        av_dict_free(&muxOptions);
        if (rc < 0) writeFailed(rc);
    }

    void openVideo(const AVCodec* codec) {
        venc = avcodec_alloc_context3(codec);
        if (!venc) throw std::bad_alloc();
        venc->width = size.width;
        venc->height = size.height;
        venc->time_base = format == Format::Gif ? AVRational{1, 100} : kFrameTime;
        venc->framerate = kFrameRate;
        venc->thread_count = 1;
        venc->sample_aspect_ratio = {1, 1};
        AVDictionary* opts = nullptr;
        AVPixelFormat pix = AV_PIX_FMT_YUV420P;
        switch (format) {
            case Format::Matroska:
                pix = AV_PIX_FMT_0RGB32;  // the card's own pixels, as they are in memory
                venc->gop_size = 1;  // every frame stands alone: a repeated picture is a repeated packet
                av_dict_set(&opts, "level", "3", 0);  // slices with checksums
                av_dict_set(&opts, "slicecrc", "1", 0);
                reusePackets = true;
                pictureHash = av_murmur3_alloc();
                if (!pictureHash) throw std::bad_alloc();
                break;
            case Format::Mp4:
                venc->gop_size = 700;  // a key frame every 10 s
                av_dict_set(&opts, "preset", "veryfast", 0);
                av_dict_set(&opts, "crf", "20", 0);
                break;
            case Format::WebM:
                venc->gop_size = 700;
                venc->bit_rate = 0;
                av_dict_set(&opts, "crf", "32", 0);
                av_dict_set(&opts, "deadline", "realtime", 0);
                av_dict_set(&opts, "cpu-used", "8", 0);
                av_dict_set(&opts, "row-mt", "1", 0);
                break;
            case Format::Gif:
                pix = AV_PIX_FMT_PAL8;
                break;
        }
        if (pix == AV_PIX_FMT_YUV420P) {
            venc->colorspace = AVCOL_SPC_SMPTE170M;
            venc->color_range = AVCOL_RANGE_MPEG;
        }
        venc->pix_fmt = pix;
        if (mux->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(venc, codec, &opts);
        av_dict_free(&opts);
        if (rc < 0) cannot(std::string("the ") + codec->name + " encoder does not start", rc);

        vstream = avformat_new_stream(mux, nullptr);
        if (!vstream) throw std::bad_alloc();
        vstream->time_base = venc->time_base;
        vstream->avg_frame_rate = kFrameRate;
        vstream->sample_aspect_ratio = venc->sample_aspect_ratio;
        rc = avcodec_parameters_from_context(vstream->codecpar, venc);
        if (rc < 0) cannot("the video stream", rc);

        // Square pixels at whole multiples repeat pixels; the 4:3 stretch filters, except for
        // the GIF, whose palette holds only the colours the card shows.
        bool exact = options.aspect == Aspect::Square || format == Format::Gif;
        AVPixelFormat scaledTo = pix == AV_PIX_FMT_PAL8 ? AV_PIX_FMT_RGB24 : pix;
        if (pix == AV_PIX_FMT_PAL8) {
            palFrame = av_frame_alloc();
            if (!palFrame) throw std::bad_alloc();
            palFrame->format = AV_PIX_FMT_PAL8;
            palFrame->width = size.width;
            palFrame->height = size.height;
            if (av_frame_get_buffer(palFrame, 0) < 0) throw std::bad_alloc();
        }
        sws = sws_getContext(emu::kPixelWidth, emu::kPixelHeight, AV_PIX_FMT_0RGB32, size.width, size.height, scaledTo,
                             exact ? SWS_POINT : SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) cannot("no picture scaler", AVERROR(EINVAL));
        for (AVFrame* f : {vframe, spareFrame}) {
            f->format = scaledTo;
            f->width = size.width;
            f->height = size.height;
            if (av_frame_get_buffer(f, 0) < 0) throw std::bad_alloc();
        }
    }

    void openAudio(const AVCodec* codec) {
        aenc = avcodec_alloc_context3(codec);
        if (!aenc) throw std::bad_alloc();
        bool lossless = format == Format::Matroska;
        aenc->sample_rate = lossless ? kChipRate : kLossyRate;
        aenc->time_base = {1, aenc->sample_rate};
        av_channel_layout_default(&aenc->ch_layout, 1);
        aenc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        if (lossless) aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        if (!lossless) aenc->bit_rate = format == Format::Mp4 ? 96000 : 64000;
        if (mux->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(aenc, codec, nullptr);
        if (rc < 0) cannot(std::string("the ") + codec->name + " encoder does not start", rc);
        astream = avformat_new_stream(mux, nullptr);
        if (!astream) throw std::bad_alloc();
        astream->time_base = aenc->time_base;
        rc = avcodec_parameters_from_context(astream->codecpar, aenc);
        if (rc < 0) cannot("the sound stream", rc);

        if (!lossless) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            rc = swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, aenc->sample_rate, &mono,
                                     AV_SAMPLE_FMT_S16, kChipRate, 0, nullptr);
            if (rc < 0 || swr_init(swr) < 0) cannot("no sound resampler", rc < 0 ? rc : AVERROR(EINVAL));
        }
        fifo = av_audio_fifo_alloc(aenc->sample_fmt, 1, 8192);
        aframe = av_frame_alloc();
        if (!fifo || !aframe) throw std::bad_alloc();
    }

    // --- packets ---------------------------------------------------------------------------

    void writePacket(AVPacket* p, AVCodecContext* enc, AVStream* stream) {
        av_packet_rescale_ts(p, enc->time_base, stream->time_base);
        p->stream_index = stream->index;
        int rc = av_interleaved_write_frame(mux, p);
        if (rc < 0 || io->error < 0) writeFailed(rc < 0 ? rc : io->error);
    }

    // Sends `frame` (nullptr: the end) and writes every packet the encoder gives back.
    void encode(AVCodecContext* enc, AVStream* stream, AVFrame* frame) {
        int rc = avcodec_send_frame(enc, frame);
        if (rc < 0) cannot("the encoder refused a frame", rc);
        for (;;) {
            rc = avcodec_receive_packet(enc, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) cannot("the encoder failed", rc);
            if (enc == venc && encodingKey) {
                recentPackets.add(*encodingKey, packet);
                encodingKey.reset();
            }
            if (format == Format::Gif) packet->duration = gifDuration;
            writePacket(packet, enc, stream);
        }
    }

    // --- pictures --------------------------------------------------------------------------

    void scaleInto(Picture picture) {
        // An encoder keeps the last picture it was given until the next one: the two frames
        // take turns, and a picture is never copied only to be written over.
        if (!av_frame_is_writable(vframe)) std::swap(vframe, spareFrame);
        if (!av_frame_is_writable(vframe)) {
            int format = vframe->format;
            av_frame_unref(vframe);
            vframe->format = format;
            vframe->width = size.width;
            vframe->height = size.height;
            if (av_frame_get_buffer(vframe, 0) < 0) throw std::bad_alloc();
        }
        if (vframe->format == AV_PIX_FMT_0RGB32 && size.width == emu::kPixelWidth && size.height == emu::kPixelHeight) {
            // The lossless picture at its own size: rows copied, nothing computed.
            for (int y = 0; y < size.height; ++y)
                std::memcpy(vframe->data[0] + static_cast<std::ptrdiff_t>(y) * vframe->linesize[0],
                            picture.data() + static_cast<std::size_t>(y) * emu::kPixelWidth, emu::kPixelWidth * 4);
            return;
        }
        const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(picture.data())};
        int srcStride[1] = {emu::kPixelWidth * 4};
        sws_scale(sws, src, srcStride, 0, emu::kPixelHeight, vframe->data, vframe->linesize);
    }

    // Frame `index`; `same` when it shows what the frame before it showed.
    void frame(Picture picture, std::int64_t index, bool same) {
        if (format == Format::Gif) return addGifFrame(picture, index, same);
        if (reusePackets) return standAloneFrame(picture, index, same);
        if (!same) scaleInto(picture);
        vframe->pts = index;
        encode(venc, vstream, vframe);
    }

    // An encoder of stand-alone frames gives the same packet for the same picture: the frame
    // before's packet again, or that of a picture met before, and only a new one is encoded.
    void standAloneFrame(Picture picture, std::int64_t index, bool same) {
        const AVPacket* again = same ? recentPackets.last() : nullptr;
        if (!again) {
            PictureKey key = keyOf(picture);
            again = recentPackets.find(key);
            if (!again) {
                scaleInto(picture);
                vframe->pts = index;
                encodingKey = key;
                encode(venc, vstream, vframe);
                if (encodingKey) {  // held back: no packet is known to be the last picture's
                    encodingKey.reset();
                    recentPackets.clear();
                }
                return;
            }
        }
        writeAgain(again, index);
    }

    PictureKey keyOf(Picture picture) {
        std::uint8_t digest[16];
        av_murmur3_init(pictureHash);
        av_murmur3_update(pictureHash, reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size_bytes());
        av_murmur3_final(pictureHash, digest);
        PictureKey key{};
        std::memcpy(&key.low, digest, 8);
        std::memcpy(&key.high, digest + 8, 8);
        return key;
    }

    // A packet written before, as frame `index`.
    void writeAgain(const AVPacket* before, std::int64_t index) {
        AVPacket* p = av_packet_clone(before);
        if (!p) throw std::bad_alloc();
        p->pts = p->dts = index;
        p->duration = 1;
        try {
            writePacket(p, venc, vstream);
        } catch (...) {
            av_packet_free(&p);
            throw;
        }
        av_packet_free(&p);
    }

    // The hundredth of a second frame `index` falls in.
    static std::int64_t hundredths(std::int64_t index) {
        return static_cast<std::int64_t>((static_cast<unsigned __int128>(index) * emu::kFrameNanos + 5'000'000) / 10'000'000);
    }

    void addGifFrame(Picture picture, std::int64_t index, bool same) {
        std::int64_t at = hundredths(index);
        if (gifTime >= 0 && (same || std::equal(picture.begin(), picture.end(), gifPicture.begin(), gifPicture.end()))) return;  // the picture stays: a longer delay
        if (gifTime >= 0 && at - gifTime < 2) {         // shown too briefly: the next picture takes its place
            gifPicture.assign(picture.begin(), picture.end());
            return;
        }
        flushGif(at);
        gifPicture.assign(picture.begin(), picture.end());
        gifTime = at;
    }

    // The scaled picture with a palette of its own colours: the card shows at most 16 at
    // once, so a palette of 256 holds any picture exactly.
    AVFrame* paletted() {
        AVFrame* pal = palFrame;
        if (av_frame_make_writable(pal) < 0) throw std::bad_alloc();
        auto* palette = reinterpret_cast<std::uint32_t*>(pal->data[1]);
        std::fill(palette, palette + 256, 0xFF000000u);
        std::unordered_map<std::uint32_t, std::uint8_t> index;
        int colours = 0;
        std::uint32_t lastColour = ~0u;
        std::uint8_t lastIndex = 0;
        for (int y = 0; y < size.height; ++y) {
            const std::uint8_t* s = vframe->data[0] + static_cast<std::ptrdiff_t>(y) * vframe->linesize[0];
            std::uint8_t* d = pal->data[0] + static_cast<std::ptrdiff_t>(y) * pal->linesize[0];
            for (int x = 0; x < size.width; ++x, s += 3) {
                std::uint32_t c = 0xFF000000u | std::uint32_t(s[0]) << 16 | std::uint32_t(s[1]) << 8 | s[2];
                if (c != lastColour) {
                    auto it = index.find(c);
                    if (it == index.end()) {
                        std::uint8_t i = static_cast<std::uint8_t>(std::min(colours, 255));
                        if (colours < 256) palette[colours++] = c;
                        it = index.emplace(c, i).first;
                    }
                    lastColour = c;
                    lastIndex = it->second;
                }
                d[x] = lastIndex;
            }
        }
        return pal;
    }

    // Encodes the waiting picture, shown until `until` (hundredths).
    void flushGif(std::int64_t until) {
        if (gifTime < 0) return;
        scaleInto(gifPicture);
        // The card shows at most 16 colours at once (256 at the very most): an exact palette.
        AVFrame* pal = paletted();
        pal->pts = gifTime;
        gifDuration = std::max<std::int64_t>(1, until - gifTime);
        encode(venc, vstream, pal);
        gifTime = -1;
    }

    void feedSound(const std::int16_t* samples, int count) {
        if (swr) {
            int room = swr_get_out_samples(swr, count);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(room + 16) * 4 + 64);
            std::uint8_t* outPlanes[1] = {out.data()};
            const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
            int n = swr_convert(swr, outPlanes, room + 16, samples ? in : nullptr, count);
            if (n < 0) cannot("the sound resampler failed", n);
            if (n > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(outPlanes), n) < n) throw std::bad_alloc();
        } else if (count > 0) {
            void* in[1] = {const_cast<std::int16_t*>(samples)};
            if (av_audio_fifo_write(fifo, in, count) < count) throw std::bad_alloc();
        }
        drainSound(false);
    }

    // Whole encoder frames from the queue; at the end also the rest, as a shorter last frame.
    void drainSound(bool last) {
        int frameSamples = aenc->frame_size > 0 ? aenc->frame_size : 4096;
        while (av_audio_fifo_size(fifo) >= frameSamples || (last && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(frameSamples, av_audio_fifo_size(fifo));
            av_frame_unref(aframe);
            aframe->nb_samples = n;
            aframe->format = aenc->sample_fmt;
            aframe->sample_rate = aenc->sample_rate;
            if (av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout) < 0 || av_frame_get_buffer(aframe, 0) < 0)
                throw std::bad_alloc();
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n);
            aframe->pts = audioPts;
            audioPts += n;
            encode(aenc, astream, aframe);
        }
    }

    void end(std::int64_t frames) {
        if (format == Format::Gif) {
            flushGif(hundredths(frames));
            // The muxer writes a picture's delay when the next one comes; the last one's is this.
            av_opt_set_int(mux->priv_data, "final_delay", gifDuration, 0);
        }
        if (aenc) {
            if (swr) feedSound(nullptr, 0);
            drainSound(true);
            encode(aenc, astream, nullptr);
        }
        encode(venc, vstream, nullptr);
        int rc = av_write_trailer(mux);
        avio_flush(io);
        if (rc < 0 || io->error < 0) writeFailed(rc < 0 ? rc : io->error);
        release();
    }
};

}  // namespace

std::unique_ptr<Encoder> openFfmpegEncoder(const VideoOptions& options, Sink& sink) {
    av_log_set_level(AV_LOG_QUIET);  // failures are told in the run's own message
    return std::make_unique<FfmpegEncoder>(options, sink);
}

}  // namespace video

// The module's one entry (emag_video.so, loaded by programs that record).
extern "C" video::Encoder* emag_video_open_encoder(const video::VideoOptions* options, video::Sink* sink) {
    return video::openFfmpegEncoder(*options, *sink).release();
}
