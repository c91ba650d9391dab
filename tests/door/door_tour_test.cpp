// The tour of the issue (tests/tour/tour.script) through the door, as a caller sees it: the
// test terminal types the tour's keys in its dialect, and at each checkpoint its 80x25 cells
// must come to equal the headless host's screen file of that checkpoint. Once as a CTerm
// terminal (palette, fonts), once as a plain ANSI terminal that answers no question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "reader/position_bar.h"
#include "reader/sequence.h"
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
    Session s = Session::forkProgram({"READER", &reader::runReader}, options, issueFolder());
    s.answer = d.answer;
    s.term.vtControls = plain;  // a plain terminal acts on every C0 byte (or drops it)
    int checkpoints = 0;
    std::string why;
    bool walked = walkTour(s, d, *screens_, why, [&](const std::string& name) {
        ++checkpoints;
        EXPECT_FALSE(s.term.autoWrap) << name;
        if (!plain && name == "art20") {
            // The bar's glyphs came as a font, in the slot the terminal named.
            ASSERT_TRUE(s.term.loadedFont.has_value());
            ASSERT_EQ(s.term.loadedFont->size(), 4096u);
            std::uint8_t full[16];
            reader::fullCellShape(full);
            EXPECT_TRUE(std::equal(full, full + 16, s.term.loadedFont->begin() + reader::kFullCellCode * 16));
            EXPECT_EQ(s.term.selectedFont, s.fontSlot);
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
    // The reader has ended: the terminal got its modes back, and the log has its line.
    EXPECT_TRUE(s.term.autoWrap);
    EXPECT_NE(s.errors().find("left (" + std::string(plain ? "ANSI" : "CTerm")), std::string::npos) << s.errors();
}

INSTANTIATE_TEST_SUITE_P(Terminals, DoorTour, ::testing::Values(kCTerm, kPlain),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
