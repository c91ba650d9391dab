// The tour of a module: small songs, each rendered through `modplay --log`, and the register
// writes of every tick compared with what the player has to write for them.
#include <functional>

#include "tests/modplay/modplay_fixture.h"

namespace {

using modplay_test::Bytes;
using modplay_test::Modplay;

// Instrument 1 and 2 loaded into channel 0, in the order the voice control writes them.
const std::string I1 = "20=11 23=21 40=12 43=22 60=13 63=23 80=14 83=24 E0=15 E3=25 C0=31";
const std::string I2 = "20=41 23=51 40=42 43=52 60=43 63=53 80=44 83=54 E0=45 E3=55 C0=61";

struct TourCase {
    const char* name;
    std::string body;  // speed, order and patterns
    int ticks;
    std::string expected;  // "tN: RR=VV ..." for each tick that writes
    std::function<void(Bytes&)> patch = nullptr;
};

const TourCase kTour[] = {
    {"NoteWithInstrumentThenKeyOff",
     "speed 2\norder 0\npattern 0\n00 | C-4 01 ...\n01 | off .. ...\n", 4,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t2: B0=0E\n"},
    {"NoteOnASoundingChannelIsKeyedOffAndOnAgain",
     "speed 1\norder 0\npattern 0\n00 | C-4 01 ...\n01 | D-4 .. ...\n", 3,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t1: B0=0E A0=81 B0=31\n"},
    {"KeyOffWithAnInstrumentLoadsItAndStartsNothing",
     "speed 1\norder 0\npattern 0\n00 | off 02 ...\n", 2,
     "t0: B0=00 " + I2 + "\n"},
    {"PitchSlideUpCrossesIntoTheNextBlock",  // C-4 (block 3, 2AEh) + 5 is block 4, 15Bh
     "speed 3\norder 0\npattern 0\n00 | C-4 01 105\n", 4,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t1: B0=31 A0=5B\n"
     "t2: B0=31 A0=60\n"},
    {"PitchSlideDownCrossesIntoTheBlockBelow",  // C#4 (block 4, 16Bh) - 30 is block 3, 2A5h
     "speed 2\norder 0\npattern 0\n00 | C#4 01 21E\n", 3,
     "t0: B0=00 " + I1 + " A0=6B B0=31\n"
     "t1: B0=2E A0=A5\n"},
    {"ToneSlideGlidesLandsAndGoesOnAtTheLastSpeed",
     "speed 3\norder 0\npattern 0\n00 | C#3 01 ...\n01 | D-3 .. 310\n02 | --- .. 300\n", 9,
     "t0: B0=00 " + I1 + " A0=6B B0=2D\n"
     "t4: B0=2D A0=7B\n"  // 16 steps up from C#3
     "t5: B0=2D A0=81\n"  // past D-3: lands on it
     "t7: B0=2D A0=81\n"},  // already there: written once more, then the slide ends
    {"VolumeSlideDownThenUp",  // carrier level 22h: volume 29
     "speed 3\norder 0\npattern 0\n00 | C-4 01 A04\n01 | --- .. A34\n", 6,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t1: 43=26\nt2: 43=2A\n"  // 25, 21
     "t4: 43=28\nt5: 43=26\n"},  // 23, 25
    {"SetVolumeAbove63KeepsTheKeyScaleLevel",  // instrument 2's carrier level is 52h
     "speed 1\norder 0\npattern 0\n00 | C-4 02 C46\n", 2,
     "t0: B0=00 " + I2 + " A0=AE B0=2E 43=40\n"},
    {"ToneAndVolumeSlideGoOnTogether",
     "speed 2\norder 0\npattern 0\n00 | C#3 01 ...\n01 | D-3 .. 310\n02 | --- .. 502\n", 6,
     "t0: B0=00 " + I1 + " A0=6B B0=2D\n"
     "t3: B0=2D A0=7B\n"
     "t5: 43=24 B0=2D A0=81\n"},
    {"PatternBreakEndsTheLineAndSkipsTheRecordsBeforeItsTarget",
     "speed 2\norder 0 1\npattern 0\n00 | C-4 01 D02 | D-4 01 ...\n"
     "pattern 1\n01 | E-4 01 ...\n02 | F-4 .. ...\n", 6,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"  // channel 1's entry comes after the break
     "t3: B0=0E A0=CA B0=31\n"},          // the break's line lasts speed + 1 ticks
    {"JumpEntriesAreFollowed",
     "speed 1\norder 0 >2 1\npattern 0\n00 | C-4 01 D00\npattern 1\n00 | D-4 .. ...\n", 3,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t2: B0=0E A0=81 B0=31\n"},
    {"SetSpeedActsAtTheEndOfItsOwnLine",
     "speed 4\norder 0\npattern 0\n00 | C-4 01 F01\n01 | off .. ...\n02 | D-4 .. ...\n", 4,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t1: B0=0E\n"
     "t2: B0=0E A0=81 B0=31\n"},
    {"SpeedZeroMakesALineLast256Ticks",
     "speed 1\norder 0\npattern 0\n00 | C-4 01 ...\n01 | off .. ...\n", 258,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t256: B0=0E\n",
     [](Bytes& m) { m[17] = 0; }},
    {"EffectsWithoutAnActionWriteNothing",
     "speed 2\norder 0\npattern 0\n00 | C-4 01 4FF\n01 | --- .. 6FF\n02 | --- .. 7FF\n03 | --- .. 8FF\n"
     "04 | --- .. 9FF\n05 | --- .. BFF\n06 | --- .. EFF\n07 | --- .. D40\n08 | --- .. 000\n", 18,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"},
    {"SlidesLastOnlyForTheirLine",
     "speed 2\norder 0\npattern 0\n00 | C-4 01 A04\n01 | --- .. ...\n", 4,
     "t0: B0=00 " + I1 + " A0=AE B0=2E\n"
     "t1: 43=26\n"},
};

class Tour : public Modplay, public ::testing::WithParamInterface<TourCase> {};

TEST_P(Tour, RegisterWritesPerTick) {
    const TourCase& c = GetParam();
    Bytes module = modplay_test::compile(c.body);
    if (c.patch) c.patch(module);
    std::string file = put("case.rad", module);
    ASSERT_EQ(run({file, "--log", path("case.log"), "--seconds", secondsFor(c.ticks)}), 0) << err;
    EXPECT_EQ(out.substr(0, out.find(" ticks")), path("case.log") + ": " + std::to_string(c.ticks));
    EXPECT_EQ(logByTick(path("case.log")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modules, Tour, ::testing::ValuesIn(kTour),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
