// The sequencer: line timing, the order list with its jumps, pattern breaks, empty patterns.
#include "tests/advert/player_fixture.h"

namespace {

using advert::songState;
using advert_test::PlayerTest;

// F-number low bytes of the notes C sharp, D, D sharp, E in A0h writes: they tell which
// pattern is playing.
constexpr int kCs = 0x6B, kD = 0x81, kDs = 0x98, kE = 0xB0;

// Runs `ticks` ticks and lists the A0h values written for channel 0, in order.
std::vector<int> notesOver(PlayerTest& t, int ticks) {
    std::vector<int> notes;
    for (int i = 0; i < ticks; ++i)
        for (auto [r, v] : t.tick())
            if (r == 0xA0) notes.push_back(v);
    return notes;
}

// Four one-note patterns at speed 1, so each pattern lasts 64 ticks.
const std::string kFourPatterns =
    "pattern 0\n00 | C#4 01 ...\npattern 1\n00 | D-4 01 ...\npattern 2\n00 | D#4 01 ...\npattern 3\n00 | E-4 01 ...\n";

TEST_F(PlayerTest, ALineLastsSpeedTicksAndTheFirstTickPlaysLineZero) {
    load("speed 3\norder 0\npattern 0\n00 | C#4 01 ...\n01 | D-4 .. ...\n05 | D#4 .. ...\n");
    std::vector<int> at;
    for (int t = 1; t <= 20; ++t)
        for (auto [r, v] : tick())
            if (r == 0xA0) at.push_back(t);
    EXPECT_EQ(at, (std::vector<int>{1, 4, 16}));
}

TEST_F(PlayerTest, OrderListWrapsAndFollowsJumps) {
    struct Case {
        const char* order;
        std::vector<int> notes;  // the pattern starts over 6 patterns' time
    } cases[] = {
        {"order 0 1 2", {kCs, kD, kDs, kCs, kD, kDs}},
        {"order 0 1 >0 3", {kCs, kD, kCs, kD, kCs, kD}},  // the jump leads back before entry 3
        {"order 3 0 2 >1", {kE, kCs, kDs, kCs, kDs, kCs}},
    };
    for (const Case& c : cases) {
        advert::resetPlayer();
        load(std::string("speed 1\n") + c.order + "\n" + kFourPatterns);
        EXPECT_EQ(notesOver(*this, 6 * 64), c.notes) << c.order;
    }
}

TEST_F(PlayerTest, AJumpToAJumpIsFollowed) {
    load("speed 1\norder 0 1 >0 >0\n" + kFourPatterns);
    module[44 + 2] = 0x83;  // entry 2 now jumps to entry 3, which jumps to 0
    ASSERT_TRUE(advert::loadModule(module.data(), module.size()));
    EXPECT_EQ(notesOver(*this, 4 * 64), (std::vector<int>{kCs, kD, kCs, kD}));
}

TEST_F(PlayerTest, EmptyPatternsAndShortPatternsPlaySilentLines) {
    // Pattern 1 has no rows (table offset 0); pattern 2 ends with line 60.
    load("speed 1\norder 0 1 2\npattern 0\n00 | C#4 01 ...\npattern 1\npattern 2\n60 | D#4 01 ...\n");
    std::vector<int> at;
    for (int t = 1; t <= 3 * 64 + 1; ++t)
        for (auto [r, v] : tick())
            if (r == 0xA0) at.push_back(t);
    EXPECT_EQ(at, (std::vector<int>{1, 2 * 64 + 61, 3 * 64 + 1}));
}

TEST_F(PlayerTest, PatternBreakStopsTheLineAndStartsTheNextPatternAtItsLine) {
    // Channel 1 breaks to line 5: channel 2's entry on the same line is not played, and the
    // next pattern's record for line 2 is skipped; its first record from line 5 on is line 7.
    load("speed 2\norder 0 1\n"
         "pattern 0\n00 | C#4 01 ... | --- .. D05 | E-4 01 ...\n"
         "pattern 1\n02 | D-4 01 ... \n07 | D#4 01 ...\n");
    auto first = tick();
    for (auto [r, v] : first) EXPECT_NE(r, 0xB2) << "channel 2 was played";
    EXPECT_EQ(songState.orderPosition, 1);
    EXPECT_EQ(songState.lineNumber, 5);
    // The break line lasts speed + 1 = 3 ticks, then lines 5 and 6 (2 ticks each) pass empty.
    std::vector<int> at;
    std::vector<int> notes;
    for (int t = 2; t <= 12; ++t)
        for (auto [r, v] : tick())
            if (r == 0xA0) at.push_back(t), notes.push_back(v);
    EXPECT_EQ(at, (std::vector<int>{8}));
    EXPECT_EQ(notes, (std::vector<int>{kDs}));
}

TEST_F(PlayerTest, PatternBreakPastTheLastRecordLeavesThePatternSilent) {
    load("speed 1\norder 0 1 2\n"
         "pattern 0\n00 | --- .. D05\n"
         "pattern 1\n02 | D-4 01 ...\n"
         "pattern 2\n00 | D#4 01 ...\n");
    std::vector<int> at;
    for (int t = 1; t <= 70; ++t)
        for (auto [r, v] : tick())
            if (r == 0xA0) at.push_back(t);
    // Tick 1 breaks, tick 2 is its extra tick; lines 5 to 63 of pattern 1 take ticks 3 to 61.
    EXPECT_EQ(at, (std::vector<int>{62}));
}

TEST_F(PlayerTest, SetSpeedActsOnTheLineThatSetsIt) {
    load("speed 6\norder 0\npattern 0\n00 | C#4 01 F02\n01 | D-4 01 ...\n02 | D#4 01 F00\n03 | E-4 01 ...\n");
    std::vector<int> at;
    for (int t = 1; t <= 270; ++t)
        for (auto [r, v] : tick())
            if (r == 0xA0) at.push_back(t);
    // Speed 2 from line 0, then speed 0 from line 2: a line of 256 ticks.
    EXPECT_EQ(at, (std::vector<int>{1, 3, 5, 5 + 256}));
}

TEST_F(PlayerTest, AtSpeedOneSlidesNeverRunButLineEffectsDo) {
    load("speed 1\norder 0\npattern 0\n00 | C#4 01 110\n01 | --- .. C20\n02 | --- .. A05\n");
    auto line0 = tick();
    auto line1 = tick();
    auto line2 = tick();
    auto line3 = tick();
    EXPECT_EQ(line1, (std::vector<std::pair<int, int>>{{0x43, (0x22 & 0xC0) | (63 - 0x20)}}));
    EXPECT_TRUE(line2.empty());
    EXPECT_TRUE(line3.empty());
    // The note's own line wrote the key-off, the instrument and the note, and no slide.
    EXPECT_EQ(line0.back(), (std::pair<int, int>{0xB0, 0x31}));
}

TEST_F(PlayerTest, EffectsLastOnlyForTheLineThatSetsThem) {
    load("speed 3\norder 0\npattern 0\n00 | C#4 01 101\n01 | --- .. ...\n");
    tick();
    EXPECT_EQ(tick(), (std::vector<std::pair<int, int>>{{0xB0, 0x31}, {0xA0, 0x6C}}));
    EXPECT_EQ(tick(), (std::vector<std::pair<int, int>>{{0xB0, 0x31}, {0xA0, 0x6D}}));
    EXPECT_TRUE(tick().empty());  // line 1: the slide is cleared
    EXPECT_TRUE(tick().empty());
}

TEST_F(PlayerTest, APatternCutOffByTheModuleEndStopsWhereItIsCut) {
    load("speed 1\norder 0\npattern 0\n00 | C#4 01 ... | D-4 01 ...\n");
    // Drop the last byte: the second entry of line 0 is incomplete.
    ASSERT_TRUE(advert::loadModule(module.data(), module.size() - 1));
    std::vector<int> notes = notesOver(*this, 3 * 64);
    EXPECT_EQ(notes, (std::vector<int>{kCs, kCs, kCs}));
}

}  // namespace
