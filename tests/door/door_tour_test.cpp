// The tour of the issue (tests/tour/tour.script) through the door, as a caller sees it: the
// test terminal types the tour's keys in its dialect, and at each checkpoint its 80x25 cells
// must come to equal the headless host's screen file of that checkpoint. Once as a CTerm
// terminal (palette, fonts), once as a plain ANSI terminal that answers no question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "reader/position_bar.h"
#include "host/main_reader.h"
#include "tests/door/tour_walk.h"

namespace {

namespace fs = std::filesystem;
using namespace door_test;

class DoorTour : public ::testing::TestWithParam<Dialect> {
protected:
    static void SetUpTestSuite() {
        screens_ = new fs::path(fs::temp_directory_path() / ("door-tour-" + std::to_string(getpid())));
        ASSERT_TRUE(makeHeadlessScreens(*screens_));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*screens_);
        delete screens_;
    }
    static fs::path* screens_;
};
fs::path* DoorTour::screens_ = nullptr;

TEST_P(DoorTour, EveryCheckpointArrivesAsTheHeadlessScreen) {
    const Dialect& d = GetParam();
    const bool plain = d.answer == Answer::Nothing;
    host::DoorOptions options;
    options.virtualTime = true;
    Session s = Session::forkProgram(host::kReaderProgram, options, issueFolder());
    s.answer = d.answer;
    s.term.vtControls = plain;  // a plain terminal acts on every C0 byte (or drops it)
    int checkpoints = 0;
    std::string why;
    bool walked = walkTour(s, d, *screens_, why, [&](const std::string& name) {
        ++checkpoints;
        EXPECT_FALSE(s.term.autoWrap) << name;
        if (!plain && name == "art20") {
            // The bar's glyphs came as a font, in a slot from the first free one the terminal
            // named on; the font selected has them.
            ASSERT_TRUE(s.term.fonts.count(s.term.selectedFont));
            EXPECT_GE(s.term.selectedFont, s.fontSlot);
            const std::vector<std::uint8_t>& font = s.term.fonts[s.term.selectedFont];
            ASSERT_EQ(font.size(), 4096u);
            std::uint8_t full[16];
            reader::fullCellShape(full);
            EXPECT_TRUE(std::equal(full, full + 16, font.begin() + reader::kFullCellCode * 16));
        }
    });
    ASSERT_TRUE(walked) << why;
    EXPECT_GT(checkpoints, 50);
    if (!plain) {
        // The opening's fades came as palettes between black and the full colours.
        bool fadeSeen = false;
        for (const auto& p : s.term.paletteHistory)
            if (p[7] && p[7]->r > 0 && p[7]->r < 0xAA) fadeSeen = true;
        EXPECT_TRUE(fadeSeen);
    } else {
        EXPECT_TRUE(s.term.paletteHistory.empty());
        EXPECT_EQ(s.term.fontsLoaded, 0);
    }
    EXPECT_TRUE(s.term.controlsSeen.empty());
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
    s.pump(500);  // the last of the stream, still in the socket
    // The reader has ended: the terminal got its modes back, the last screen stays where it
    // was with the cursor at the start of its last row, cleared for the caller's program.
    EXPECT_TRUE(s.term.autoWrap);
    EXPECT_EQ(s.term.scrolls, 0);
    EXPECT_EQ(s.term.row, 24);
    EXPECT_EQ(s.term.column, 0);
    std::vector<std::uint8_t> last = readScreen(*screens_ / "end.screen");
    for (int c = 0; c < 80; ++c) {
        last[static_cast<std::size_t>(3840 + 2 * c)] = ' ';
        last[static_cast<std::size_t>(3841 + 2 * c)] = 0x07;
    }
    std::string why2;
    EXPECT_TRUE(shows(s.term, last, plain, &why2)) << why2;
    // And the log has the call's line.
    std::string line = s.errors();
    EXPECT_NE(line.find(": left with status 0 after "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("; ") + (plain ? "ANSI" : "CTerm") + ", "), std::string::npos) << line;
    EXPECT_NE(line.find(" bytes sent, "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Terminals, DoorTour, ::testing::Values(kCTerm, kPlain),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
