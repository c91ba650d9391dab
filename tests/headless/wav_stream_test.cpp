// The headless WAV is written as the run goes on: the file must hold exactly the sound a
// render of the whole run in one piece gives, however the run was cut into pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/audio/audio.h"
#include "host/headless.h"
#include "platform/ports.h"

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

TEST(HeadlessWav, StreamedSoundIsTheWholeRunsSound) {
    auto dir = std::filesystem::temp_directory_path() / "emag-headless-wav-stream";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    host::HeadlessOptions o;
    o.wavPath = dir / "run.wav";
    host::HeadlessResult r = host::runHeadless({"TUNE", &tuneProgram}, {}, {}, o);
    ASSERT_EQ(r.exitCode, 0) << r.message;

    // The same writes rendered in one go, after the run.
    emu::Machine reference;
    for (const emu::FmWrite& w : r.fmWrites) {
        reference.advanceTo(w.time);
        reference.fm().writeAddress(w.time, w.reg);
        reference.fm().writeData(w.time, w.value);
    }
    reference.fm().renderUntil(r.end.time);
    std::vector<std::uint8_t> expected =
        audio::wavBytes(audio::acCoupled(reference.fm().samples(), emu::FmChip::kSampleRate), 49716);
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

}  // namespace
