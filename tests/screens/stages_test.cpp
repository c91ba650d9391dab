// The opening animation, the introduction letter, the section menu with its hidden picture,
// and the help overlay over the menu, run through the whole reader program.
#include <gtest/gtest.h>

#include <memory>

#include "reader/screens.h"
#include "tests/screens/screens_fixture.h"

namespace {

using namespace screens_test;

const host::ProgramInfo& kReader = host::kReaderProgram;

HeadlessResult runReader(const fs::path& dir, const Script& script) {
    emu::MachineConfig config;
    config.workingDirectory = dir;
    host::HeadlessOptions options;
    options.renderPictures = false;
    return host::runHeadless(kReader, config, script, options);
}

// Title, then the letter, then the menu of the sample issue.
Script toMenu() { return Script().key({"Space"}).key({"Esc"}).snap("menu"); }

bool allBlack(const Checkpoint& c) {
    for (std::uint8_t v : c.dac)
        if (v != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------------------

class Opening : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ScratchDir>();
        IssueWriter w;
        w.addFrames();
        w.addEntry(1, 1, "A", "a@b", "One", w.addLines({"one"}));
        w.write(dir_->path);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> Opening::dir_;

// The frame a screen shows, 1 to 6 (every cell the frame's digit in 10h+k), or 0.
int frameShown(const Checkpoint& c) {
    int k = c.screen[0] - '0';
    if (k < 1 || k > 6) return 0;
    for (int i = 0; i < 4000; i += 2)
        if (c.screen[i] != '0' + k || c.screen[i + 1] != 0x10 + k) return 0;
    return k;
}

TEST_F(Opening, SeventyEightShowingsThenTheBlankSecondAndTheTitle) {
    // The delay after each of the 78 showings, in order.
    std::vector<int> delays;
    for (int k = 0; k < 6; ++k) delays.push_back(1000);
    for (int i = 1; i <= 7; ++i)
        for (int k = 0; k < 6; ++k) delays.push_back(500 - 70 * i);
    for (int i = 0; i < 30; ++i) delays.push_back(50);
    ASSERT_EQ(delays.size(), 78u);

    // The first snapshot comes at the first delay, with frame 1 on screen; then one sample in
    // the middle of every delay, one in the blank second, one at the title's key wait.
    Script s;
    s.snapNow("start");
    double now = 0, elapsed = 0;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        double middle = elapsed + delays[i] / 2.0;
        s.wait(middle - now).snapNow("show" + std::to_string(i));
        now = middle;
        elapsed += delays[i];
    }
    ASSERT_EQ(elapsed, 16740);
    s.wait(elapsed + 500 - now).snapNow("blank");
    s.snap("title").key({"Space"}).snap("letter").key({"Esc"}).key({"Esc"});
    HeadlessResult r = runReader(dir_->path, s);
    ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;

    const Checkpoint& start = at(r, "start");
    EXPECT_EQ(frameShown(start), 1);
    for (std::size_t i = 0; i < delays.size(); ++i)
        EXPECT_EQ(frameShown(at(r, "show" + std::to_string(i))), static_cast<int>(i % 6) + 1) << "showing " << i;

    const Checkpoint& blank = at(r, "blank");
    for (int col = 1; col <= 80; ++col)
        for (int row = 1; row <= 25; ++row) ASSERT_EQ(blank.character(col, row), ' ');
    EXPECT_TRUE(sameDac(blank, start));  // nothing faded yet

    // Capture, fadeOut(1), the title drawn, fadeIn(35): the title waits at full level.
    const Checkpoint& title = at(r, "title");
    EXPECT_EQ(title.time - start.time, 16740 * kMs + 1000 * kMs + kCapture + fade(1) + fade(35));
    EXPECT_TRUE(sameDac(title, start));
    EXPECT_NE(screenDifference(title, blank), "");
    // The key: fadeOut(5), cleared, fadeIn(1), and the letter at once.
    EXPECT_EQ(at(r, "letter").time - title.time, fade(5) + fade(1));
    EXPECT_TRUE(sameDac(at(r, "letter"), start));
}

TEST_F(Opening, TheTitleReadsOneByteOfTheKey) {
    // Alt-] gives 0 and then 1Bh: the title takes the 0, and the letter reads 1Bh as a plain
    // Esc and leaves for the menu at once.
    Script s;
    s.key({"Alt-]"}).snap("next").key({"Esc"});
    HeadlessResult r = runReader(dir_->path, s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(at(r, "next").text(4, 56, 70), " From Da Staff ");

    // A Down left pending at the title is no Down for the letter.
    HeadlessResult d = runReader(dir_->path, Script().key({"Down"}).snap("letter").key({"Esc"}).key({"Esc"}));
    ASSERT_EQ(d.exitCode, 0) << d.message;
    EXPECT_EQ(at(d, "letter").attribute(1, 11), 0x0F);
    EXPECT_EQ(at(d, "letter").attribute(1, 12), 0x07);
}

TEST_F(Opening, KeysTypedDuringTheAnimationWaitForTheTitle) {
    // Typed early, the key ends the title's wait as soon as its fade-in is done.
    Script s;
    s.snapNow("start").wait(3000).type({"Space"}).snap("letter").key({"Esc"}).key({"Esc"});
    HeadlessResult r = runReader(dir_->path, s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint& letter = at(r, "letter");
    EXPECT_EQ(letter.attribute(1, 11), 0x0F);
    // The animation ran its full length and the title faded in whole before the key counted.
    EXPECT_EQ(letter.time - at(r, "start").time,
              16740 * kMs + 1000 * kMs + kCapture + fade(1) + fade(35) + fade(5) + fade(1));
}

// ---------------------------------------------------------------------------------------

std::vector<int> highlightedRows(const Checkpoint& c) {
    std::vector<int> rows;
    for (int row = 11; row <= 20; ++row) {
        int bright = 0, grey = 0;
        for (int col = 1; col <= 80; ++col) {
            bright += c.attribute(col, row) == 0x0F;
            grey += c.attribute(col, row) == 0x07;
        }
        if (bright == 80) rows.push_back(row);
        else if (grey != 80) rows.push_back(-row);  // neither: a fault
    }
    return rows;
}

TEST(Letter, ReadingLineMovesOverRowsElevenToTwenty) {
    Script s;
    s.key({"Space"}).snap("start").key({"Up"}).snap("up");
    for (int i = 0; i < 9; ++i) s.key({"Down"});
    s.snap("bottom").key({"Down"}).snap("still").key({"Up"}).snap("nineteen");
    s.key({"Enter"}).key({"F1"}).key({"a"}).key({"PgDn"}).snap("ignored").key({"Esc"}).snap("menu").key({"Esc"});
    HeadlessResult r = runReader(sampleIssue(), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint& start = at(r, "start");
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(start.attribute(col, 11), 0x0F) << col;
    EXPECT_EQ(screenDifference(start, at(r, "up")), "");
    EXPECT_EQ(highlightedRows(at(r, "bottom")), std::vector<int>{20});
    EXPECT_EQ(screenDifference(at(r, "bottom"), at(r, "still")), "");
    EXPECT_EQ(highlightedRows(at(r, "nineteen")), std::vector<int>{19});
    EXPECT_EQ(screenDifference(at(r, "nineteen"), at(r, "ignored")), "");
    // Only the attributes change: the letter's characters are the same throughout.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(start.text(row), at(r, "nineteen").text(row)) << row;
    // Esc: the letter fades out and the menu fades in.
    EXPECT_TRUE(tookAfterKey(at(r, "menu").time - at(r, "ignored").time, 2 * fade(5)));
}

// ---------------------------------------------------------------------------------------

TEST(SectionMenu, TitlesAndHighlight) {
    Script s = toMenu();
    s.key({"Up"}).snap("up");
    for (int i = 0; i < 6; ++i) s.key({"Down"});
    s.snap("seven").key({"Down"}).snap("still").key({"Esc"});
    HeadlessResult r = runReader(sampleIssue(), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint& menu = at(r, "menu");
    for (int k = 1; k <= 7; ++k) {
        EXPECT_EQ(menu.text(k + 3, 56, 70), kSampleTitles[k - 1]);
        if (k > 1) {
            for (int col = 56; col <= 70; ++col) EXPECT_EQ(menu.attribute(col, k + 3), 0x0B) << col << "," << k + 3;
        }
    }
    EXPECT_EQ(menu.text(4, 54, 72), "   From Da Staff   ");
    for (int col = 54; col <= 72; ++col) EXPECT_EQ(menu.attribute(col, 4), 0x1E) << col;
    EXPECT_EQ(screenDifference(menu, at(r, "up")), "");

    const Checkpoint& seven = at(r, "seven");
    for (int row = 4; row <= 10; ++row)
        for (int col = 54; col <= 72; ++col)
            ASSERT_EQ(seven.attribute(col, row), row == 10 ? 0x1E : 0x0B) << col << "," << row;
    EXPECT_EQ(seven.text(4, 54, 72), "   From Da Staff   ");  // nothing shows it was highlighted
    EXPECT_EQ(seven.text(10, 54, 72), "       Bleah       ");
    EXPECT_EQ(screenDifference(seven, at(r, "still")), "");
    // Outside the title column the screen is as the entry drew it.
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(seven.text(row, 1, 53), menu.text(row, 1, 53)) << row;
        EXPECT_EQ(seven.text(row, 73, 80), menu.text(row, 73, 80)) << row;
    }
}

TEST(SectionMenu, OnlyTheFirstByteIsTestedForEnterAndEsc) {
    Script s = toMenu();
    s.key({"a"}).key({"F2"}).key({"Left"}).key({"Alt-]"}).snap("after").key({"Esc"});
    HeadlessResult r = runReader(sampleIssue(), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(screenDifference(at(r, "menu"), at(r, "after")), "");
}

TEST(SectionMenu, PopupComesAndGoesLeavingTheMenuAsItWas) {
    Script s = toMenu();
    s.key({"Down"}).snap("before").key({"Enter"}).snap("list").key({"Esc"}).snap("after").key({"Esc"});
    HeadlessResult r = runReader(sampleIssue(), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_NE(screenDifference(at(r, "before"), at(r, "list")), "");
    EXPECT_EQ(screenDifference(at(r, "before"), at(r, "after")), "");
    EXPECT_TRUE(tookAfterKey(at(r, "list").time - at(r, "before").time, 1200 * kMs));
}

TEST(SectionMenu, HelpPutsEverythingBackAndEatsTheWaitingKeys) {
    Script s = toMenu();
    s.key({"Down"}).snap("before").key({"F1"}).wait(100).type({"Down", "Down", "Up"}).snap("after").key({"Esc"});
    HeadlessResult r = runReader(sampleIssue(), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint &before = at(r, "before"), &after = at(r, "after");
    // The keys typed during the fade-in closed the help and went with it.
    EXPECT_EQ(screenDifference(before, after), "");
    EXPECT_TRUE(sameDac(before, after));
    ASSERT_TRUE(before.console && after.console);
    EXPECT_EQ(after.console->textAttr, before.console->textAttr);
    EXPECT_EQ(after.console->windowBottom, 24);
    EXPECT_TRUE(tookAfterKey(after.time - before.time, kCapture + 4 * fade(5)));
    EXPECT_FALSE(r.scriptExhausted);
}

TEST(SectionMenu, HiddenPicture) {
    // Ended in turn by Enter, Esc and Down: none of them acts on the menu.
    for (const char* ending : {"Enter", "Esc", "Down"}) {
        SCOPED_TRACE(ending);
        Script s = toMenu();
        s.key({"Down"}).snap("before").key({"Alt-x"});
        s.wait(static_cast<double>(kCapture + fade(40)) / kMs + 1500).snapNow("dark");
        s.snap("hidden").key({ending}).snap("after").key({"Up"}).snap("up").key({"Esc"});
        HeadlessResult r = runReader(sampleIssue(), s);
        ASSERT_EQ(r.exitCode, 0) << r.message;
        const Checkpoint &before = at(r, "before"), &dark = at(r, "dark"), &hidden = at(r, "hidden");
        // Drawn while the palette is black, three seconds before the fade-in.
        EXPECT_TRUE(allBlack(dark));
        EXPECT_EQ(screenDifference(dark, hidden), "");
        EXPECT_NE(screenDifference(before, hidden), "");
        EXPECT_TRUE(tookAfterKey(hidden.time - before.time, kCapture + fade(40) + 3000 * kMs + fade(5)));
        EXPECT_TRUE(sameDac(before, hidden));
        // The menu back at once, highlight and palette as they were.
        const Checkpoint& after = at(r, "after");
        EXPECT_EQ(screenDifference(before, after), "");
        EXPECT_TRUE(sameDac(before, after));
        EXPECT_LT(after.time - hidden.time, 5 * kMs);
        EXPECT_EQ(at(r, "up").attribute(54, 4), 0x1E);  // still in the menu, on section 2 until Up
    }
}

}  // namespace
