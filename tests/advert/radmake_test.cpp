// radmake: the tune source compiled to module bytes, and its errors naming file and line.
#include <gtest/gtest.h>

#include "tools/radmake/radmake.h"

namespace {

const std::string kOneInstrument =
    "instrument 17 x\n    modulator 01 02 03 04 05\n    carrier 06 07 08 09 0A\n    connection 0B\n";

// The instrument line gives its number in decimal and the row gives it in hex, so 17 and 11 name
// the same instrument. The order ">0" becomes 80h: bit 7 marks a jump, the low bits its target
// entry.
TEST(Radmake, CompilesTheModuleLayout) {
    auto m = radmake::compileTune("title Tiny\nspeed 7\n" + kOneInstrument +
                                      "order 2 >0\n"
                                      "pattern 2\n"
                                      "00 | C-4 11 ... |            | C#4 .. A3C\n"
                                      "05 | off .. ... \n",
                                  "case.tune");
    // The title is padded with spaces to fill 16 bytes.
    std::vector<std::uint8_t> want = {'R', 'A', 'D', ' ', 'T', 'i', 'n', 'y', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      0x10, 7,
                                      // instrument 17: carrier and modulator bytes interleaved, C0h, then E0h
                                      17, 0x06, 0x01, 0x07, 0x02, 0x08, 0x03, 0x09, 0x04, 0x0B, 0x0A, 0x05, 0,
                                      2, 0x02, 0x80};
    std::vector<std::uint8_t> table(64, 0);
    // 34 bytes come before the table, so the pattern data starts at 34 + 64 = 98.
    std::size_t patternAt = want.size() + 64;
    // Each pattern has a two-byte offset, low byte first, so pattern 2's is at index 4. Its high
    // byte stays 0 because 98 fits in one byte; a longer module here would need both bytes set.
    table[4] = static_cast<std::uint8_t>(patternAt);
    want.insert(want.end(), table.begin(), table.end());
    // Line 0: channel 0 C (block 3, note 12) with instrument 17 (bit 4 in the note byte);
    // channel 2 C sharp in block 4 with volume slide 3Ch. Line 5, the last: key off.
    for (std::uint8_t b : {0x00, 0x00, 0xBC, 0x10, 0x82, 0x41, 0x0A, 0x3C, 0x85, 0x80, 0x0F, 0x00}) want.push_back(b);
    EXPECT_EQ(m, want);
}

// Errors found late still point at the source: an undefined pattern at its order line, an
// incomplete instrument at its opening line. C-4 compiles to block 3, so C-0 would need a block
// below 0.
TEST(Radmake, ErrorsNameTheLineAndWhatToChange) {
    struct Case {
        std::string tune;
        const char* where;
        const char* says;
    } cases[] = {
        {"order 0\npattern 0\n", "case.tune:1:", "no 'speed' line"},
        {"speed 40\n", "case.tune:1:", "speed"},
        {"speed 6\norder >0\npattern 0\n", "case.tune:2:", "must start with a pattern"},
        {"speed 6\norder 0 >5\npattern 0\n", "case.tune:2:", "past the order list's end"},
        {"speed 6\norder 0 1\npattern 0\n", "case.tune:2:", "pattern 1 is in the order list but not defined"},
        {"speed 6\norder 0\npattern 0\n00 | C-4 02 ...\n", "case.tune:4:", "instrument 2 is not defined"},
        {"speed 6\norder 0\npattern 0\n00 | H-4 .. ...\n", "case.tune:4:", "is not a note"},
        {"speed 6\norder 0\npattern 0\n00 | C-0 .. ...\n", "case.tune:4:", "out of range"},
        {"speed 6\n" + kOneInstrument + "order 0\npattern 0\n00 | --- 11 ...\n", "case.tune:8:", "instrument without a note"},
        {"speed 6\norder 0\npattern 0\n05 | C-4 .. ...\n03 | C-4 .. ...\n", "case.tune:5:", "ascending order"},
        {"speed 6\norder 0\npattern 0\n00 | C-4 .. G\n", "case.tune:4:", "is not an effect"},
        {"speed 6\norder 0\npattern 0\n00|a|b|c|d|e|f|g|h|i|j\n", "case.tune:4:", "room for 9 channels"},
        {"speed 6\ninstrument 1 x\n    carrier 01 02 03 04 05\norder 0\npattern 0\n", "case.tune:2:", "needs a modulator"},
        {"speed 6\nsparkle\n", "case.tune:2:", "not a keyword"},
    };
    for (const Case& c : cases) {
        try {
            radmake::compileTune(c.tune, "case.tune");
            // Reached only when the bad tune compiled; the failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << "accepted: " << c.tune;
        } catch (const radmake::TuneError& e) {
            std::string what = e.what();
            // rfind with position 0 matches only at the start, so the message must begin with file
            // and line.
            EXPECT_EQ(what.rfind(c.where, 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

TEST(Radmake, TheShippedTuneCompiles) {
    auto m = radmake::compileTuneFile(std::string(EMAG_SOURCE_DIR) + "/content/advert/music.tune");
    EXPECT_GT(m.size(), 1000u);
    // Two-byte offsets reach no further than 65535.
    EXPECT_LE(m.size(), 65536u);
}

}  // namespace
