// Where a song comes back to a line it played: by a jump to the start or into the middle, by
// the order list's end, by chains of pattern breaks; and renders of one and more loops.
#include "tests/modplay/modplay_fixture.h"

namespace {

using modplay_test::Modplay;
namespace fs = std::filesystem;

struct LoopCase {
    const char* name;
    std::string body;
    int ticks;        // from the start to the return
    int loopOrder, loopLine;
    int loopTicks;
};

// Speed 1 throughout: a full pattern lasts 64 ticks, a line with a break 2.
const LoopCase kLoops[] = {
    {"JumpToTheStart", "speed 1\norder 0 1 >0\npattern 0\n00 | C-4 01 ...\npattern 1\n00 | D-4 01 ...\n", 128, 0, 0, 128},
    {"JumpIntoTheMiddle",
     "speed 1\norder 0 1 2 >1\npattern 0\n00 | C-4 01 ...\npattern 1\n00 | D-4 01 ...\npattern 2\n00 | E-4 01 ...\n",
     192, 1, 0, 128},
    {"EndOfTheOrderList", "speed 2\norder 0 1\npattern 0\n00 | C-4 01 ...\npattern 1\n00 | D-4 01 ...\n", 256, 0, 0, 256},
    // Line 0 breaks to line 32 of pattern 1 (2 ticks), lines 32 to 39 pass (8), line 40 breaks
    // to line 5 of pattern 0 (2), which runs to its end (59); then pattern 1 from line 0 comes
    // to line 32 again (32): the loop is everything after the first 2 ticks.
    {"PatternBreakChain", "speed 1\norder 0 1\npattern 0\n00 | C-4 01 D20\npattern 1\n40 | D-4 01 D05\n", 103, 1, 32, 101},
    // Line 0 breaks to line 62 of pattern 1; the jump back then plays pattern 1 whole, and the
    // song is back at line 62 after 2 + 64 ticks.
    {"BreakIntoAPatternThatJumpsBack",
     "speed 1\norder 0 1 >1\npattern 0\n00 | C-4 01 D3E\npattern 1\n00 | D-4 01 ...\n", 66, 1, 62, 64},
};

class Loops : public Modplay, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(Loops, FoundAndRenderedOnceOrMore) {
    const LoopCase& c = GetParam();
    std::string file = put("song.rad", modplay_test::compile(c.body));
    ASSERT_EQ(run({"--info", file}), 0) << err;
    const std::string length = "length:       " + std::to_string(c.ticks) + " ticks, ";
    ASSERT_NE(out.find(length), std::string::npos) << out;
    std::string back = "then back to order position " + std::to_string(c.loopOrder) + " line " +
                       std::to_string(c.loopLine) + " (a loop of " + std::to_string(c.loopTicks) + " ticks";
    EXPECT_NE(out.find(back), std::string::npos) << out;

    for (int loops = 1; loops <= 3; ++loops) {
        SCOPED_TRACE(loops);
        std::vector<std::string> args = {file, path("song.wav"), "--log", path("song.log")};
        if (loops > 1) args.insert(args.end(), {"--loops", std::to_string(loops)});
        ASSERT_EQ(run(args), 0) << err;
        const std::uint64_t ticks = c.ticks + static_cast<std::uint64_t>(loops - 1) * c.loopTicks;
        EXPECT_EQ(out.substr(0, out.find(" ticks")), path("song.wav") + ": " + std::to_string(ticks));
        // The WAV holds exactly those ticks: a 44-byte header and 16-bit samples.
        EXPECT_EQ(fs::file_size(path("song.wav")), 44 + 2 * emu::FmChip::samplesBefore(ticks * emu::kFrameNanos));
        // The log's last tick with a write is in the last loop, not after it.
        std::string log = logByTick(path("song.log"));
        std::size_t last = log.rfind("\nt") + 2;
        EXPECT_LT(std::stoull(log.substr(last)), ticks);
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, Loops, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// Two loops of a song that jumps back to its start are the song twice over, write for write
// after the first tick (whose key-off finds the chip silent the first time).
TEST_F(Modplay, TwoLoopsRepeatTheFirstExactly) {
    std::string file = put("song.rad", modplay_test::compile(
                                           "speed 3\norder 0 >0\npattern 0\n00 | C-4 01 105\n10 | D-4 02 A02\n20 | off .. ...\n"));
    ASSERT_EQ(run({file, "--log", path("two.log"), "--loops", "2"}), 0) << err;
    std::ifstream in(path("two.log"));
    std::vector<emu::FmWrite> w = emu::parseFmLog(in);
    const emu::Nanos loop = 64 * 3 * emu::kFrameNanos;
    std::vector<std::pair<emu::Nanos, int>> first, second;
    for (std::size_t i = modplay_test::kResetWrites; i < w.size(); ++i)
        if (w[i].time % loop >= emu::kFrameNanos)
            (w[i].time < loop ? first : second).push_back({w[i].time % loop, w[i].reg << 8 | w[i].value});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// The end of a render fades: the last samples are near silence, earlier ones are not.
TEST_F(Modplay, ARenderEndsInAFade) {
    std::string file = put("song.rad", modplay_test::compile("speed 1\norder 0\npattern 0\n00 | C-4 01 ...\n"));
    ASSERT_EQ(run({file, path("song.wav"), "--seconds", "4"}), 0) << err;
    std::ifstream in(path("song.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto peak = [&](std::size_t from, std::size_t count) {
        int most = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            int v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + 2 * i]) |
                                              static_cast<std::uint8_t>(bytes[45 + 2 * i]) << 8);
            most = std::max(most, std::abs(v));
        }
        return most;
    };
    const std::size_t samples = (bytes.size() - 44) / 2, second = 49716;
    EXPECT_GT(peak(samples - 2 * second, second / 2), 1000);
    EXPECT_LT(peak(samples - 200, 200), peak(samples - 2 * second, second / 2) / 50);
}

// --rate resamples as the render streams: the header names the rate and the length matches it.
TEST_F(Modplay, RenderAtAnotherRate) {
    std::string file = put("song.rad", modplay_test::compile("speed 1\norder 0\npattern 0\n00 | C-4 01 ...\n"));
    ASSERT_EQ(run({file, path("song.wav"), "--seconds", "3", "--rate", "22050"}), 0) << err;
    std::ifstream in(path("song.wav"), std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 44u);
    auto le32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24; };
    EXPECT_EQ(le32(24), 22050u);
    EXPECT_EQ(le32(40), b.size() - 44);
    EXPECT_EQ(le32(4), b.size() - 8);
    EXPECT_NEAR(static_cast<double>(b.size() - 44) / 2, 3 * 22050, 10);
}

}  // namespace
