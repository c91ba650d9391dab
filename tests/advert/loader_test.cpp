// The module loader: the chip reset it always does, the checks, and the tables it finds.
#include <functional>

#include "tests/advert/player_fixture.h"

namespace {

using advert::songState;
using advert_test::PlayerTest;

const std::string kSong = "speed 6\norder 1 0 >0\npattern 0\n00 | C-4 01 ...\npattern 1\n03 | D-4 02 ...\n";

// The reset every load starts with: 0 to 20h..F5h, then waveform select on, 08h and BDh cleared.
std::vector<std::pair<int, int>> chipReset() {
    std::vector<std::pair<int, int>> w;
    for (int r = 0x20; r <= 0xF5; ++r) w.push_back({r, 0});
    w.push_back({0x01, 0x20});
    w.push_back({0x08, 0x00});
    w.push_back({0xBD, 0x00});
    return w;
}

TEST_F(PlayerTest, LoadResetsTheChipAndFindsTheTables) {
    load(kSong);
    EXPECT_EQ(writesFrom(0), chipReset());
    // Header 18 bytes, then instrument 1 (number byte + 11), instrument 2, the 0 that ends
    // the list, the order length and three order entries, then the pattern table.
    EXPECT_EQ(songState.module, module.data());
    EXPECT_EQ(songState.speed, 6);
    EXPECT_EQ(songState.instrumentSlots[0], 19);
    EXPECT_EQ(songState.instrumentSlots[1], 31);
    for (int i = 2; i < advert::kInstrumentSlots; ++i) EXPECT_EQ(songState.instrumentSlots[i], 0) << i;
    EXPECT_EQ(songState.orderLength, 3);
    EXPECT_EQ(songState.orderList, 44);
    EXPECT_EQ(songState.patternTable, 47);
    // The first order entry names pattern 1: its data comes after pattern 0's 4 bytes.
    EXPECT_EQ(songState.lineReference, 47 + 64 + 4);
    EXPECT_EQ(module[songState.lineReference], 0x83);  // line 3, the pattern's last record
    EXPECT_EQ(songState.orderPosition, 0);
    EXPECT_EQ(songState.countdown, 0);
    EXPECT_EQ(songState.lineNumber, 0);
}

TEST_F(PlayerTest, ModulesDifferingOnlyWhereNothingIsReadLoad) {
    auto base = test_support::compileCase(kSong);
    for (int variant = 0; variant < 2; ++variant) {
        auto m = base;
        if (variant == 0)
            for (int i = 4; i < 16; ++i) m[i] = static_cast<std::uint8_t>(0xA0 + i);
        else
            m[17] |= 0x60;  // flags bits 5 and 6
        advert::resetPlayer();
        EXPECT_TRUE(advert::loadModule(m.data(), m.size())) << variant;
        EXPECT_EQ(songState.speed, 6) << variant;
    }
}

TEST_F(PlayerTest, DescriptionIsSkippedToItsZeroByte) {
    auto m = test_support::compileCase(kSong);
    const std::string text = "a board's tune\r\n";
    m[17] |= 0x80;
    m.insert(m.begin() + 18, text.begin(), text.end());
    m.insert(m.begin() + 18 + static_cast<long>(text.size()), 0);
    // Offsets inside the module move with the insertion; the pattern table is patched to match.
    std::size_t table = 47 + text.size() + 1;
    for (int p = 0; p < 2; ++p) m[table + 2 * p] = static_cast<std::uint8_t>(m[table + 2 * p] + text.size() + 1);
    ASSERT_TRUE(advert::loadModule(m.data(), m.size()));
    EXPECT_EQ(songState.instrumentSlots[0], 19 + text.size() + 1);
    EXPECT_EQ(songState.patternTable, table);
    EXPECT_EQ(m[songState.lineReference], 0x83);
}

// Refused modules: the signature and version checks, and the guards that keep the player
// inside the module and its own tables. Each still resets the chip and leaves the song as it was.
TEST_F(PlayerTest, RefusedModulesResetTheChipAndKeepTheSong) {
    const auto base = test_support::compileCase(kSong);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    } cases[] = {
        {"signature", [](auto& m) { m[3] = '!'; }},
        {"version 11h", [](auto& m) { m[16] = 0x11; }},
        {"cut inside the header", [](auto& m) { m.resize(17); }},
        {"description without its 0", [](auto& m) { m[17] |= 0x80; m.resize(42); }},
        {"instrument 32", [](auto& m) { m[30] = 32; }},
        {"instrument list runs off the end", [](auto& m) { m.resize(35); }},
        {"pattern table cut off", [](auto& m) { m.resize(100); }},
        {"empty order list", [](auto& m) { m[43] = 0; }},
        {"first entry is a jump", [](auto& m) { m[44] = 0x82; }},
        {"pattern number 32", [](auto& m) { m[45] = 32; }},
        {"jump past the list's end", [](auto& m) { m[46] = 0x83; }},
        {"jumps only to itself", [](auto& m) { m[46] = 0x82; }},
    };
    for (const Case& c : cases) {
        advert::resetPlayer();
        load(kSong);
        const advert::SongState before = songState;
        auto m = base;
        c.spoil(m);
        std::size_t from = writeCount();
        EXPECT_FALSE(advert::loadModule(m.data(), m.size())) << c.what;
        EXPECT_EQ(writesFrom(from), chipReset()) << c.what;
        EXPECT_EQ(songState.module, before.module) << c.what;
        EXPECT_EQ(songState.lineReference, before.lineReference) << c.what;
        EXPECT_EQ(songState.orderList, before.orderList) << c.what;
    }
}

TEST_F(PlayerTest, AFailedFirstLoadLeavesTheSongEmptyAndSilent) {
    auto m = test_support::compileCase(kSong);
    m[16] = 0x11;
    EXPECT_FALSE(advert::loadModule(m.data(), m.size()));
    EXPECT_EQ(songState.module, nullptr);
    EXPECT_EQ(songState.speed, 0);
    EXPECT_EQ(songState.orderLength, 0);
    EXPECT_EQ(songState.lineReference, 0);
    // 64 lines of 256 ticks, then no order list to go on with: nothing is ever played.
    std::size_t from = writeCount();
    for (int t = 0; t < 64 * 256 + 600; ++t) advert::playerTick();
    EXPECT_EQ(writeCount(), from);
}

TEST_F(PlayerTest, WithoutInstrumentsAnInstrumentChangeLeavesTheChannel) {
    module = radmake::compileTune("speed 1\norder 0\npattern 0\n00 | C-4 .. ...\n", "case.tune");
    ASSERT_TRUE(advert::loadModule(module.data(), module.size()));
    for (int i = 0; i < advert::kInstrumentSlots; ++i) EXPECT_EQ(songState.instrumentSlots[i], 0);
    std::size_t from = writeCount();
    advert::playEntry(0, 0x41, 0x10, 0);  // C sharp in block 4 with instrument 1
    EXPECT_EQ(writesFrom(from), (std::vector<std::pair<int, int>>{{0xB0, 0x00}, {0xA0, 0x6B}, {0xB0, 0x31}}));
}

}  // namespace
