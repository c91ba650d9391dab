// What modplay says about a module: the faults that make it no module (one line with the
// offset, status 65), the oddities of one that plays (each kind once), and --info on the
// advertisement's own tune, checked against its source.
#include <functional>
#include <iterator>

#include "advert/music.h"
#include "files/exit_status.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "tests/modplay/modplay_fixture.h"
#include "tools/modplay/module_check.h"

namespace {

using modplay_test::Bytes;
using modplay_test::Modplay;
namespace fs = std::filesystem;

// Header 18 bytes; instrument 1 at 18 (its record 19-29), instrument 2 at 30; the list's 0 at
// 42; the order list's length at 43 and its entries at 44-46; the pattern table at 47; pattern
// 0's data at 111, pattern 1's at 115.
const std::string kSong = "speed 6\norder 1 0 >0\npattern 0\n00 | C-4 01 ...\npattern 1\n03 | D-4 02 ...\n";

struct FaultCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
    std::string message;  // after "FILE: "
    bool loaderRefuses = true;  // false: the check's own fault
};

const FaultCase kFaults[] = {
    {"Empty", [](Bytes& m) { m.clear(); }, "offset 0: not a \"RAD \" module: it starts \"\""},
    {"Signature", [](Bytes& m) { m[3] = '!'; }, "offset 0: not a \"RAD \" module: it starts \"RAD!\""},
    {"CutInsideTheHeader", [](Bytes& m) { m.resize(17); }, "offset 17: the file ends inside the 18-byte header"},
    {"Version11h", [](Bytes& m) { m[16] = 0x11; }, "offset 16: version 11h; only version 10h is played"},
    {"DescriptionWithoutItsZero", [](Bytes& m) { m[17] |= 0x80; m.resize(42); },
     "offset 18: the description has no 0 byte before the end of the file"},
    {"Instrument32", [](Bytes& m) { m[30] = 32; }, "offset 30: instrument number 32; instruments are numbered 1 to 31"},
    {"InstrumentRecordCutOff", [](Bytes& m) { m.resize(35); },
     "offset 30: instrument 2's record runs past the end of the file"},
    {"NoOrderList", [](Bytes& m) { m.resize(43); }, "offset 43: the file ends before the order list"},
    {"PatternTableCutOff", [](Bytes& m) { m.resize(100); },
     "offset 43: the order list of 3 entries and the pattern table after it run past the end of the file"},
    {"EmptyOrderList", [](Bytes& m) { m[43] = 0; }, "offset 43: the order list is empty"},
    {"FirstEntryIsAJump", [](Bytes& m) { m[44] = 0x82; },
     "offset 44: order position 0 is a jump; the song must start with a pattern"},
    {"Pattern32", [](Bytes& m) { m[45] = 32; }, "offset 45: order position 1 names pattern 32; patterns are 0 to 31"},
    {"TenEntriesOnALine",
     [](Bytes& m) {
         m[116] = 0x00;  // pattern 1's one entry is no longer the line's last; nine more follow
         for (int c = 1; c <= 9; ++c) m.insert(m.end(), {static_cast<std::uint8_t>(c == 9 ? 0x88 : c), 0x41, 0x10});
     },
     "offset 115: pattern 1 line 3 holds 10 channel entries; a line has at most one for each of the 9 channels", false},
};

class Faults : public Modplay, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, OneLineWithTheOffsetAndStatus65) {
    Bytes m = modplay_test::compile(kSong);
    GetParam().spoil(m);
    std::string file = put("bad.rad", m);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--info", file}, {file, path("out.wav")}, {file}}) {
        EXPECT_EQ(run(args), exit_status::kBadData);
        EXPECT_EQ(err, "modplay: " + file + ": " + GetParam().message + "\n");
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(fs::exists(path("out.wav")));
    // The advertisement's loader refuses the module too, unless the fault is the check's own.
    emu::Machine machine;
    platform::MachineBinding binding(machine);
    advert::resetPlayer();
    EXPECT_EQ(advert::loadModule(m.data(), m.size()), !GetParam().loaderRefuses);
}

INSTANTIATE_TEST_SUITE_P(Modules, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cut of a sound module is either refused by both the check and the loader, or loaded
// by both; whatever loads also plays.
TEST_F(Modplay, EveryCutOfAModuleIsRefusedOrPlayedAlike) {
    Bytes whole = radmake::compileTuneFile(fs::path(EMAG_SOURCE_DIR) / "content/advert/music.tune");
    emu::Machine machine;
    platform::MachineBinding binding(machine);
    int played = 0;
    for (std::size_t n = 0; n <= whole.size(); n += 7) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        modplay::ModuleReport r = modplay::inspectModule(cut);
        advert::resetPlayer();
        ASSERT_EQ(advert::loadModule(cut.data(), cut.size()), !r.fault || r.loaderAccepts) << n;
        if (r.fault) continue;
        ++played;
        for (int t = 0; t < 600; ++t) advert::playerTick();
    }
    EXPECT_GT(played, 400);
}

// A module that loads but is odd plays what is sound and warns once for each kind of oddity.
TEST_F(Modplay, OdditiesAreWarnedOnceAndTheRestPlays) {
    Bytes m = modplay_test::compile(kSong);
    m[46] = 0x85;  // the jump back to 0 points past the list's end
    m[114] = 0x30;  // both notes ask for instrument 3, which is not defined
    m[118] = 0x30;
    std::string file = put("odd.rad", m);
    ASSERT_EQ(run({file, "--log", path("odd.log")}), 0) << err;
    EXPECT_EQ(err,
              "modplay: " + file + ": warning: offset 46: order position 2 jumps to position 5, past the order list's 3 "
              "entries; it is played as a jump to position 0\n"
              "modplay: " + file + ": warning: offset 114: pattern 0 line 0 channel 0 uses instrument 3, which is not "
              "defined; the channel keeps the instrument it had (and 1 more like it)\n");
    // Both patterns play (64 lines of 6 ticks each), then the song is back at the start.
    EXPECT_EQ(out.substr(0, out.find(" ticks")), path("odd.log") + ": 768");
    EXPECT_EQ(logByTick(path("odd.log")), "t18: B0=00 A0=81 B0=31\nt384: B0=11 A0=AE B0=2E\n");

    m[46] = 0x82;  // a jump to itself
    ASSERT_EQ(run({"--info", put("cycle.rad", m)}), 0) << err;
    EXPECT_NE(err.find("offset 46: order position 2 starts jumps that lead only to jumps; it is played as a jump to "
                       "position 0\n"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("length:       768 ticks,"), std::string::npos) << out;
}

TEST_F(Modplay, CommandLineFaults) {
    std::string file = put("song.rad", modplay_test::compile(kSong));
    struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, exit_status::kUsage, "modplay: no module given\n"},
        {{file, "--seconds", "0"}, exit_status::kUsage, "modplay: --seconds must be above 0 and at most 10800\n"},
        {{file, "--loops", "1.5"}, exit_status::kUsage, "modplay: --loops must be a whole number from 1 to 1000\n"},
        {{file, "--seconds", "2", "--loops", "2"}, exit_status::kUsage, "modplay: give --seconds or --loops, not both\n"},
        {{file, "--rate", "44100"}, exit_status::kUsage, "modplay: --rate is for rendering to OUT.wav\n"},
        {{file, "x.wav", "--frobnicate"}, exit_status::kUsage, "modplay: unknown option \"--frobnicate\"\n"},
        {{path("missing.rad"), "x.wav"}, exit_status::kNoInput,
         "modplay: cannot read " + path("missing.rad") + ": No such file or directory\n"},
        {{file, path("no/such/folder/x.wav")}, exit_status::kCannotCreate,
         "modplay: cannot write " + path("no/such/folder/x.wav") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message);
    }
}

// --info on the advertisement's tune says what its source says.
TEST_F(Modplay, InfoOnTheShippedTune) {
    const fs::path source = fs::path(EMAG_SOURCE_DIR) / "content/advert/music.tune";
    Bytes shipped(advert::kMusicModule, advert::kMusicModule + advert::kMusicModuleLength);
    if (shipped != radmake::compileTuneFile(source)) GTEST_SKIP() << "the build embeds another module";
    std::string file = put("music.rad", shipped);
    ASSERT_EQ(run({"--info", file}), 0) << err;
    EXPECT_EQ(err, "");

    std::ifstream in(source);
    std::string line, title, speed, order;
    std::vector<int> instruments, patterns;
    while (std::getline(in, line)) {
        // "keyword value  # comment"; no std::regex, which sets off GCC's maybe-uninitialized
        // warning in sanitizer builds.
        std::string value = line.substr(0, line.find(" #"));
        std::size_t space = value.find(' ');
        if (space == std::string::npos) continue;
        std::string key = value.substr(0, space);
        value = value.substr(value.find_first_not_of(' ', space));
        value = value.substr(0, value.find_last_not_of(' ') + 1);
        if (key == "title") title = value;
        if (key == "speed") speed = value;
        if (key == "order") order = value;
        if (key == "instrument") instruments.push_back(std::stoi(value));
        if (key == "pattern") patterns.push_back(std::stoi(value));
    }
    ASSERT_FALSE(order.empty());
    // The order list's patterns, then one jump back: the song's length and its loop follow
    // from the speed, as the tune uses no breaks.
    std::istringstream entries(order);
    std::vector<std::string> list{std::istream_iterator<std::string>(entries), {}};
    ASSERT_EQ(list.back()[0], '>');
    const int back = std::stoi(list.back().substr(1));
    const int patternEntries = static_cast<int>(list.size()) - 1;
    const int lineTicks = std::stoi(speed);
    const int ticks = patternEntries * 64 * lineTicks, loop = (patternEntries - back) * 64 * lineTicks;

    title.resize(12, ' ');
    auto expect = [&](const std::string& field) { EXPECT_NE(out.find(field + "\n"), std::string::npos) << field << "\n" << out; };
    expect("signature:    \"RAD " + title + "\"");
    expect("speed:        " + speed + " ticks a line");
    expect("description:  none");
    expect("instruments:  " + std::to_string(instruments.size()) + " defined: 1-" + std::to_string(instruments.back()));
    expect("order list:   " + std::to_string(list.size()) + " entries: " + order);
    expect("patterns:     " + std::to_string(patterns.size()) + " used: 0-" + std::to_string(patterns.back()) + " (" +
           std::to_string(modplay::inspectModule(shipped).lineRecords) + " line records)");
    expect("effects:      none");
    expect("channels:     0-8");
    EXPECT_NE(out.find("length:       " + std::to_string(ticks) + " ticks, "), std::string::npos) << out;
    EXPECT_NE(out.find("then back to order position " + std::to_string(back) + " line 0 (a loop of " +
                       std::to_string(loop) + " ticks"),
              std::string::npos)
        << out;
}

}  // namespace
