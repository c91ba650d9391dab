// The voice control: the register writes for notes, instruments, volumes and slides.
#include "tests/advert/player_fixture.h"

namespace {

using advert::channelStates;
using advert::playEntry;
using advert::updateEffects;
using advert_test::PlayerTest;
using Writes = std::vector<std::pair<int, int>>;

// Channel 4: modulator operator at offset 09h, carrier at 0Ch.
constexpr int kChannel = 4;

struct VoiceTest : PlayerTest {
    VoiceTest() { load("speed 6\norder 0\npattern 0\n00 | C-4 01 ...\n"); }
    Writes entry(int channel, int note, int instrumentAndEffect, int parameter = 0, int* breakLine = nullptr) {
        std::size_t from = writeCount();
        int b = playEntry(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note),
                          static_cast<std::uint8_t>(instrumentAndEffect), static_cast<std::uint8_t>(parameter));
        if (breakLine) *breakLine = b;
        return writesFrom(from);
    }
    Writes effectTick() {
        std::size_t from = writeCount();
        updateEffects();
        return writesFrom(from);
    }
};

TEST_F(VoiceTest, NoteWithInstrumentKeysOffLoadsTheInstrumentAndStartsTheNote) {
    // E in block 3 (F-number 1CAh) with instrument 1.
    EXPECT_EQ(entry(kChannel, 0x35, 0x10), (Writes{
                  {0xB4, 0x00},                                            // key off
                  {0x29, 0x11}, {0x2C, 0x21}, {0x49, 0x12}, {0x4C, 0x22},  // 20h, 40h: modulator, carrier
                  {0x69, 0x13}, {0x6C, 0x23}, {0x89, 0x14}, {0x8C, 0x24},  // 60h, 80h
                  {0xE9, 0x15}, {0xEC, 0x25}, {0xC4, 0x31},                // E0h, then C0h
                  {0xA4, 0xCA}, {0xB4, 0x2D},                              // frequency, then key on
              }));
    EXPECT_EQ(channelStates[kChannel].carrierLevel, 0x22);
    // The same note again: released and keyed on again in one go.
    EXPECT_EQ(entry(kChannel, 0x35, 0x00), (Writes{{0xB4, 0x0D}, {0xA4, 0xCA}, {0xB4, 0x2D}}));
}

TEST_F(VoiceTest, EveryNoteGetsItsFrequencyAndBlock) {
    const int fNumbers[12] = {0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5, 0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};
    for (int octave = 0; octave < 8; octave += 7)
        for (int note = 1; note <= 12; ++note) {
            Writes w = entry(0, octave << 4 | note, 0x00);
            ASSERT_EQ(w.size(), 3u);
            int f = fNumbers[note - 1];
            EXPECT_EQ(w[1], (std::pair<int, int>{0xA0, f & 0xFF})) << octave << " " << note;
            EXPECT_EQ(w[2], (std::pair<int, int>{0xB0, 0x20 | octave << 2 | f >> 8})) << octave << " " << note;
        }
}

TEST_F(VoiceTest, KeyOffAndEntriesWithoutANote) {
    entry(kChannel, 0x35, 0x10);
    // Key off with an instrument: instrument 2 is loaded, no note starts.
    Writes w = entry(kChannel, 0x0F, 0x20);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w.front(), (std::pair<int, int>{0xB4, 0x0D}));
    EXPECT_EQ(w.back(), (std::pair<int, int>{0xC4, 0x61}));
    // Key off alone: only the release.
    entry(kChannel, 0x35, 0x00);
    EXPECT_EQ(entry(kChannel, 0x0F, 0x00), (Writes{{0xB4, 0x0D}}));
    // No note, instrument 5 and set volume: only the volume is written.
    EXPECT_EQ(entry(kChannel, 0x00, 0x5C, 20), (Writes{{0x4C, (0x52 & 0xC0) | (63 - 20)}}));
    // Note values without an F-number release the channel and start nothing.
    EXPECT_EQ(entry(kChannel, 0x30, 0x00), (Writes{{0xB4, 0x0D}}));
    // An entry for a channel the chip does not have is not played.
    EXPECT_TRUE(entry(9, 0x35, 0x1C, 10).empty());
}

TEST_F(VoiceTest, SetVolumeHoldsTheRangeAndKeepsTheKeyScaleBits) {
    entry(kChannel, 0x35, 0x20);  // instrument 2: carrier level 52h, key scale level 1
    EXPECT_EQ(entry(kChannel, 0x00, 0x0C, 70), (Writes{{0x4C, 0x40}}));
    EXPECT_EQ(entry(kChannel, 0x00, 0x0C, 0), (Writes{{0x4C, 0x7F}}));
    EXPECT_EQ(entry(kChannel, 0x00, 0x0C, 40), (Writes{{0x4C, 0x40 | 23}}));
}

TEST_F(VoiceTest, VolumeSlidesStopAtTheEnds) {
    struct Case {
        int start, parameter;
        std::vector<int> volumes;
    } cases[] = {
        {10, 4, {6, 2, 0, 0}},
        {60, 52, {62, 63, 63}},  // 50 + 2: up by 2
        {30, 50, {}},            // 50: no slide
    };
    for (const Case& c : cases) {
        entry(kChannel, 0x35, 0x20);
        advert::setVolume(kChannel, static_cast<std::uint8_t>(c.start));
        entry(kChannel, 0x00, 0x0A, c.parameter);
        Writes got;
        for (std::size_t i = 0; i < std::max<std::size_t>(c.volumes.size(), 1); ++i) {
            Writes w = effectTick();
            got.insert(got.end(), w.begin(), w.end());
        }
        Writes want;
        for (int v : c.volumes) want.push_back({0x4C, 0x40 | (63 - v)});
        EXPECT_EQ(got, want) << c.start << " " << c.parameter;
    }
}

TEST_F(VoiceTest, ToneSlideGlidesTheSoundingNoteOntoItsTarget) {
    entry(0, 0x41, 0x10);  // C sharp, block 4: pitch 4 * 344 + 363 - 342 = 1397
    // D sharp in block 4 (pitch 1442) at 16 a tick: no key-off, no new note now.
    EXPECT_TRUE(entry(0, 0x43, 0x13, 0x10).empty());
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x31}, {0xA0, 0x7B}}));  // 1413: F-number 17Bh
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x31}, {0xA0, 0x8B}}));  // 1429
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x31}, {0xA0, 0x98}}));  // lands on 1442 exactly
    EXPECT_EQ(channelStates[0].toneSlideFlag, 0);
    EXPECT_TRUE(effectTick().empty());
    // Back down with effect 3 and no parameter: the speed set before (16) goes on.
    entry(0, 0x41, 0x13, 0);
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x31}, {0xA0, 0x88}}));
}

TEST_F(VoiceTest, ToneSlideDownByMoreThanThePitchLandsOnItsTarget) {
    entry(0, 0x02, 0x10);  // D in block 0: pitch 385 - 342 = 43
    // Towards C sharp in block 0 (pitch 21) at 50 a tick: the step goes below pitch 0, which
    // must count as reaching the target, not wrap round to a pitch far above it.
    EXPECT_TRUE(entry(0, 0x01, 0x13, 50).empty());
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x21}, {0xA0, 0x6B}}));
    EXPECT_EQ(channelStates[0].toneSlideFlag, 0);
    EXPECT_TRUE(effectTick().empty());
}

TEST_F(VoiceTest, ToneSlideSpeedStartsAtOneAndEffectFiveContinuesItWithAVolumeSlide) {
    entry(0, 0x41, 0x10);
    entry(0, 0x42, 0x13, 0);  // D in block 4, pitch 1376 + 385 - 342 = 1419: speed 1
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x31}, {0xA0, 0x6C}}));
    // The next line clears the flag; effect 5 sets it again and slides the volume down by 2.
    channelStates[0].toneSlideFlag = 0;
    advert::setVolume(0, 40);
    entry(0, 0x00, 0x05, 2);
    EXPECT_EQ(effectTick(), (Writes{{0x43, (0x22 & 0xC0) | (63 - 38)}, {0xB0, 0x31}, {0xA0, 0x6D}}));
}

TEST_F(VoiceTest, PitchSlidesKeepTheKeyAndCrossBlocks) {
    entry(0, 0x4C, 0x10);  // C at the top of block 4: F-number 2AEh, pitch 1720
    entry(0, 0x00, 0x01, 1);
    // 1721 is in block 5: F-number 343.
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x35}, {0xA0, 0x57}}));
    entry(0, 0x00, 0x02, 2);
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x32}, {0xA0, 0xAD}}));  // 1719: block 4, F-number 2ADh
    // A released note slides released.
    entry(0, 0x0F, 0x00);
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x12}, {0xA0, 0xAB}}));
}

TEST_F(VoiceTest, SlidesStopAtTheEndsOfTheScale) {
    entry(0, 0x7C, 0x10);  // C in block 7, the highest note
    entry(0, 0x00, 0x01, 100);
    // Held at block 7, F-number 685: the block never spills into the key-on bit.
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x3E}, {0xA0, 0xAD}}));
    entry(0, 0x01, 0x00);  // C sharp in block 0: pitch 21
    entry(0, 0x00, 0x02, 100);
    EXPECT_EQ(effectTick(), (Writes{{0xB0, 0x21}, {0xA0, 0x56}}));  // pitch 0: F-number 156h
}

TEST_F(VoiceTest, PatternBreakRequests) {
    int line = 0;
    entry(0, 0x00, 0x0D, 63, &line);
    EXPECT_EQ(line, 63);
    entry(0, 0x00, 0x0D, 64, &line);
    EXPECT_EQ(line, advert::kNoBreak);
    entry(0, 0x35, 0x1D, 5, &line);  // a note with a break plays and asks for the break
    EXPECT_EQ(line, 5);
}

}  // namespace
