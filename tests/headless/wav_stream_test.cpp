// The headless WAV is written as the run goes on: the file must hold exactly the sound a
// render of the whole run in one piece gives, however the run was cut into pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/audio/audio.h"
#include "host/headless.h"
#include "platform/ports.h"
#include "tests/support/test_support.h"

namespace {

// Notes for five seconds of machine time, so that the sound goes out in several pieces.
void tuneProgram() {
    const std::uint8_t voice[][2] = {{0x20, 0x21}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF3},
                                     {0x63, 0xF3}, {0x80, 0x35}, {0x83, 0x35}, {0xC0, 0x0E}};
    for (const auto& w : voice) platform::writeOpl(w[0], w[1]);
    for (int note = 0; note < 10; ++note) {
        platform::writeOpl(0xA0, static_cast<std::uint8_t>(0x60 + note * 9));
        platform::writeOpl(0xB0, 0x31);
        platform::delayMs(330);
        platform::writeOpl(0xB0, 0x11);
        platform::delayMs(170);
    }
}

// The WAV a render of the run's writes in one go gives.
std::vector<std::uint8_t> renderedInOneGo(const host::HeadlessResult& r) {
    emu::Machine reference;
    for (const emu::FmWrite& w : r.fmWrites) {
        reference.advanceTo(w.time);
        reference.fm().writeAddress(w.time, w.reg);
        reference.fm().writeData(w.time, w.value);
    }
    reference.fm().renderUntil(r.end.time);
    return audio::wavBytes(audio::acCoupled(reference.fm().samples(), emu::FmChip::kSampleRate), 49716);
}

TEST(HeadlessWav, StreamedSoundIsTheWholeRunsSound) {
    auto dir = test_support::freshTestDir("headless");
    host::HeadlessOptions o;
    o.wavPath = dir / "run.wav";
    host::HeadlessResult r = host::runHeadless({"TUNE", &tuneProgram}, {}, {}, o);
    ASSERT_EQ(r.exitCode, 0) << r.message;

    std::vector<std::uint8_t> expected = renderedInOneGo(r);
    ASSERT_GT(expected.size(), 44u + 2 * 4 * 49716) << "the run is shorter than it should be";

    std::ifstream in(dir / "run.wav", std::ios::binary);
    std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the streamed WAV differs from the whole run's sound";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"run.wav"});
    std::filesystem::remove_all(dir);
}

// Into a FIFO (a player reading from it) nothing can be mended afterwards: the header says
// "to the end" and the samples follow as they are made; the FIFO stays a FIFO.
TEST(HeadlessWav, IntoAFifoTheHeaderSaysToTheEnd) {
    auto dir = test_support::freshTestDir("headless");
    ASSERT_EQ(::mkfifo((dir / "player").c_str(), 0600), 0);
    std::vector<std::uint8_t> got;
    std::thread player([&] {
        std::ifstream in(dir / "player", std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    host::HeadlessOptions o;
    o.wavPath = dir / "player";
    host::HeadlessResult r = host::runHeadless({"TUNE", &tuneProgram}, {}, {}, o);
    player.join();
    ASSERT_EQ(r.exitCode, 0) << r.message;
    std::vector<std::uint8_t> expected = renderedInOneGo(r);
    for (int at : {4, 40})
        for (int i = 0; i < 4; ++i) expected[at + i] = 0xFF;
    EXPECT_TRUE(got == expected) << got.size() << " bytes";
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "player"));
    std::filesystem::remove_all(dir);
}

}  // namespace
