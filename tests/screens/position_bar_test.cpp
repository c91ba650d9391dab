// The reading-position bar: its values in whole numbers, its 13 cells and its two shapes.
#include <gtest/gtest.h>

#include "reader/position_bar.h"
#include "platform/video.h"
#include "tests/screens/screens_fixture.h"

namespace {

using namespace screens_test;

struct OpeningCase {
    int lineCount, value;
};
TEST(PositionValue, Opening) {
    // 14 lines and fewer (none and negative counts too) show everything; beyond, 1400 div n.
    for (OpeningCase c : {OpeningCase{1, 100}, {11, 100}, {14, 100}, {0, 100}, {-7, 100}, {15, 93}, {100, 14},
                          {225, 6}})
        EXPECT_EQ(reader::openingPositionValue(c.lineCount), c.value) << c.lineCount << " lines";
}

struct ScrolledCase {
    int topLine, lineCount, value;
};
TEST(PositionValue, ScrolledIsExactAndRoundedDown) {
    for (ScrolledCase c : {ScrolledCase{2, 15, 80}, {1, 15, 73}, {2, 12, 100}, {1, 12, 91}, {1, 225, 4},
                           {47, 100, 57}, {51, 100, 61}, {90, 100, 100}, {215, 225, 100}})
        EXPECT_EQ(reader::scrolledPositionValue(c.topLine, c.lineCount), c.value)
            << "topLine " << c.topLine << " of " << c.lineCount;
}

// Draws the bar once for each value in turn on a cleared screen, then waits for a key.
HeadlessResult drawBars(std::vector<std::int16_t> values, std::uint32_t freeMemory = 400 * 1024) {
    // The body lives in one shared static that each call overwrites, so it must be set before
    // runHeadless starts the program. The values are captured by copy.
    programBody() = [values] {
        readerStartup();
        platform::clearWindow();
        for (std::int16_t v : values) reader::drawPositionBar(v);
        // The key wait keeps the bar on screen while the script takes its "bar" snapshot; the
        // script sends no key.
        platform::readKey();
    };
    emu::MachineConfig config;
    config.workingDirectory = fs::temp_directory_path();
    config.freeMemory = freeMemory;
    host::HeadlessOptions options;
    options.renderPictures = false;
    return host::runHeadless({"BAR", &runProgramBody}, config, Script().snap("bar"), options);
}

// One value and the bar expected for it: fullCells is value div 8, and the remainder r picks the
// mask as the low byte of 0xFF00 >> r. For 93 that is 11 full cells and r = 5, so 0xF8.
struct BarCase {
    std::int16_t value;
    int fullCells;  // columns 53 .. 52+fullCells hold 198
    std::uint8_t mask;
};
TEST(PositionBar, CellsAndShapes) {
    for (BarCase c : {BarCase{100, 12, 0xF0}, {93, 11, 0xF8}, {8, 1, 0x00}, {7, 0, 0xFE}, {0, 0, 0x00}}) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        HeadlessResult r = drawBars({c.value});
        const Checkpoint& bar = at(r, "bar");
        // Column of the 199 cell, which is present even when the remainder is 0 and its mask is
        // empty. At 100 it is column 65, the last of the bar, which puts the cursor at 66.
        int partial = 53 + c.fullCells;
        for (int col = 53; col <= 65; ++col) {
            std::uint8_t want = col < partial ? 198 : col == partial ? 199 : ' ';
            EXPECT_EQ(bar.character(col, 23), want) << "column " << col;
            EXPECT_EQ(bar.attribute(col, 23), 0x0A) << "column " << col;
        }
        // Nothing outside the 13 cells.
        EXPECT_EQ(bar.character(52, 23), ' ');
        EXPECT_EQ(bar.character(66, 23), ' ');
        // Both entries must exist before at() reads them, or the lookups below would throw instead
        // of failing the check.
        ASSERT_TRUE(bar.changedGlyphs.count(198) && bar.changedGlyphs.count(199));
        EXPECT_EQ(bar.changedGlyphs.at(198), barShape(0xFF));
        EXPECT_EQ(bar.changedGlyphs.at(199), barShape(c.mask));
        // The cursor right of the partial cell, colour 10 in textAttr.
        EXPECT_EQ(bar.cursorColumn, partial + 1);
        EXPECT_EQ(bar.cursorRow, 23);
        ASSERT_TRUE(bar.console);
        EXPECT_EQ(bar.console->textAttr & 0x0F, 0x0A);
        // Checks the barValue helper against known cells and masks, since later tests rely on it
        // alone.
        EXPECT_EQ(barValue(bar), c.value);
    }
}

// 93 puts 199 in column 64 and 80 puts it in column 63, so the shorter bar has to blank column 64
// itself.
TEST(PositionBar, RedrawLeavesNothingOfTheEarlierBar) {
    HeadlessResult r = drawBars({93, 80});
    const Checkpoint& bar = at(r, "bar");
    for (int col = 53; col <= 62; ++col) EXPECT_EQ(bar.character(col, 23), 198) << col;
    EXPECT_EQ(bar.character(63, 23), 199);
    EXPECT_EQ(bar.character(64, 23), ' ');  // the five-eighths cell of 93 is gone
    EXPECT_EQ(bar.character(65, 23), ' ');
    EXPECT_EQ(bar.changedGlyphs.at(199), barShape(0x00));
    EXPECT_EQ(barValue(bar), 80);
}

TEST(PositionBar, EveryDrawUploadsBothShapes) {
    // Another shape given to 198 between two draws is replaced by the second draw.
    programBody() = [] {
        readerStartup();
        platform::clearWindow();
        reader::drawPositionBar(50);
        // Rows 0 to 2 are set here but empty in every barShape, so if either glyph kept this shape
        // barValue would return -1.
        const std::uint8_t other[16] = {0x18, 0x18, 0x18};
        platform::uploadGlyph(198, other);
        platform::uploadGlyph(199, other);
        reader::drawPositionBar(50);
        platform::readKey();
    };
    emu::MachineConfig config;
    config.workingDirectory = fs::temp_directory_path();
    HeadlessResult r = host::runHeadless({"BAR", &runProgramBody}, config, Script().snap("bar"));
    EXPECT_EQ(barValue(at(r, "bar")), 50);
}

// 15 bytes is one short of a single 16-row shape. Only the exit code and output are read, because
// at() throws when a checkpoint was never reached.
TEST(PositionBar, NoMemoryForTheShapeBlockStopsWith203) {
    HeadlessResult r = drawBars({50}, 15);
    EXPECT_EQ(r.exitCode, 203) << r.message;
    EXPECT_NE(r.standardOutput.find("Runtime error 203 at "), std::string::npos) << r.standardOutput;
}

}  // namespace
