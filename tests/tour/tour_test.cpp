// The scripted tour (tour.script) through the sample issue, from the opening to the closing
// picture. Its checkpoints are written to build/tour as pictures to look at; the assertions
// hold the screens to what the reader fixes: cells, attributes, the bar's glyphs, the window,
// machine-time durations and screens coming back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "tests/screens/screens_fixture.h"
#include "reader/screens.h"
#include "reader/sequence.h"

namespace {

using namespace screens_test;

// The sample issue's records, read straight from its files.
struct Article {
    int section = 0, lineCount = 0, firstLine = 0;
    std::string subject;
};
struct SampleIssue {
    std::vector<Article> articles;
    std::vector<std::string> lines;

    SampleIssue() {
        std::vector<std::uint8_t> index = bytes(sampleIssue() / "hell.no");
        for (std::size_t at = 0; at + 110 <= index.size(); at += 110) {
            const std::uint8_t* e = &index[at];
            Article a;
            a.section = e[0];
            a.lineCount = static_cast<std::int16_t>(e[1] | e[2] << 8);
            a.subject.assign(reinterpret_cast<const char*>(e + 71), std::min<int>(e[70], 35));
            a.firstLine = static_cast<std::int32_t>(e[106] | e[107] << 8 | e[108] << 16 | e[109] << 24);
            articles.push_back(a);
        }
        std::vector<std::uint8_t> text = bytes(sampleIssue() / "fuck.dat");
        for (std::size_t at = 0; at + 79 <= text.size(); at += 79)
            lines.emplace_back(reinterpret_cast<const char*>(&text[at + 1]), std::min<int>(text[at], 78));
    }
    static std::vector<std::uint8_t> bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The article whose reader screen this is, found by the subject on row 8.
    const Article* shownIn(const Checkpoint& c) const {
        for (const Article& a : articles) {
            std::string shown = c.text(8, 36, 35 + static_cast<int>(a.subject.size()));
            if (!a.subject.empty() && shown == a.subject && c.character(36 + static_cast<int>(a.subject.size()), 8) == ' ')
                return &a;
        }
        return nullptr;
    }
};

class Tour : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        issue_ = new SampleIssue;
        host::Script script = host::loadScript(fs::path(EMAG_SOURCE_DIR) / "tests" / "tour" / "tour.script");
        emu::MachineConfig config;
        config.workingDirectory = sampleIssue();
        host::HeadlessOptions options;
        options.outDir = fs::path(EMAG_BINARY_DIR) / "tour";
        fs::create_directories(*options.outDir);
        result_ = new HeadlessResult(host::runHeadless(host::kReaderProgram, config, script, options));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete issue_;
    }
    static const Checkpoint& snap(const std::string& name) { return at(*result_, name); }

    // An article page: the article of `lineCount` lines, lines top.. in rows 11 to 21, and
    // the bar at `value`.
    static void expectArticlePage(const std::string& name, int lineCount, int top, int value) {
        SCOPED_TRACE(name);
        const Checkpoint& c = snap(name);
        const Article* a = issue_->shownIn(c);
        ASSERT_NE(a, nullptr) << "no article of the issue on screen";
        ASSERT_EQ(a->lineCount, lineCount) << "the tour no longer reaches an article of this length";
        for (int row = 11; row <= 21; ++row) {
            int line = top + row - 11;
            std::string want = line <= lineCount ? issue_->lines.at(static_cast<std::size_t>(a->firstLine + line - 1)) : "";
            want.resize(78, ' ');
            EXPECT_EQ(c.text(row, 2, 79), want) << "row " << row;
        }
        EXPECT_EQ(barValue(c), value);
    }
    static bool sameScreen(const std::string& a, const std::string& b) {
        std::string d = screenDifference(snap(a), snap(b));
        if (!d.empty()) ADD_FAILURE() << a << " and " << b << " differ at " << d;
        return d.empty();
    }

    static SampleIssue* issue_;
    static HeadlessResult* result_;
};
SampleIssue* Tour::issue_ = nullptr;
HeadlessResult* Tour::result_ = nullptr;

TEST_F(Tour, RunsToTheClosingPicture) {
    ASSERT_EQ(result_->exitCode, 0) << result_->message << result_->standardOutput;
    EXPECT_EQ(result_->standardOutput, "");
    EXPECT_FALSE(result_->scriptExhausted);
    for (int row = 23; row <= 25; ++row) EXPECT_EQ(result_->end.text(row), std::string(80, ' '));
    EXPECT_EQ(result_->end.cursorRow, 23);
    EXPECT_EQ(result_->end.cursorShape, 0x0506);
    EXPECT_TRUE(fs::exists(fs::path(EMAG_BINARY_DIR) / "tour" / "art225-scrolled.png"));
}

TEST_F(Tour, OpeningAndLetter) {
    // The title waits after 16.74 s of frame delays, the blank second and its fades.
    EXPECT_EQ(snap("title").time - snap("start").time,
              16740 * kMs + 1000 * kMs + kCapture + fade(1) + fade(35));
    EXPECT_TRUE(tookAfterKey(snap("letter").time - snap("title").time, fade(5) + fade(1)));
    for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(snap("letter").attribute(col, 11), 0x0F) << col;
        ASSERT_EQ(snap("letter-moved").attribute(col, 12), 0x0F) << col;
        ASSERT_EQ(snap("letter-moved").attribute(col, 11), 0x07) << col;
        ASSERT_EQ(snap("letter-moved").attribute(col, 13), 0x07) << col;
    }
}

TEST_F(Tour, MenuHelpAndHiddenPicture) {
    const Checkpoint& menu = snap("menu");
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(menu.text(k + 3, 56, 70), kSampleTitles[k - 1]);
    EXPECT_EQ(menu.attribute(54, 4), 0x1E);
    sameScreen("menu", "menu-after-help");
    sameScreen("menu", "menu-after-hidden");
    EXPECT_TRUE(sameDac(menu, snap("menu-after-help")));
    EXPECT_TRUE(sameDac(menu, snap("menu-after-hidden")));
    EXPECT_TRUE(tookAfterKey(snap("menu-after-help").time - snap("menu").time, kCapture + 4 * fade(5)));
    EXPECT_TRUE(tookAfterKey(snap("hidden").time - snap("menu-after-help").time,
                             kCapture + fade(40) + 3000 * kMs + fade(5)));
    EXPECT_LT(snap("menu-after-hidden").time - snap("hidden").time, 5 * kMs);  // no fade back
    sameScreen("menu", "menu-after-list1");
    EXPECT_EQ(snap("menu-section7").attribute(54, 10), 0x1E);
    EXPECT_EQ(snap("menu-section7").attribute(54, 4), 0x0B);
}

TEST_F(Tour, EverySectionsList) {
    // Each list: its section's subjects in the panel rows, the menu untouched right of it.
    const std::map<std::string, int> lists = {{"list1", 1}, {"list2", 2}, {"list3", 3}, {"list4", 4},
                                              {"list5", 5}, {"list6", 6}, {"list7", 7}};
    for (const auto& [name, section] : lists) {
        SCOPED_TRACE(name);
        const Checkpoint& c = snap(name);
        int slot = 0;
        for (const Article& a : issue_->articles) {
            if (a.section != section) continue;
            ++slot;
            std::string subject = a.subject.substr(0, 27);
            EXPECT_EQ(c.text(slot + 2, 6, 5 + static_cast<int>(subject.size())), subject) << "slot " << slot;
            EXPECT_EQ(c.attribute(6, slot + 2), slot == 1 ? 0x5F : 0x50) << "slot " << slot;
        }
        EXPECT_GE(slot, 1);
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(c.text(row, 48, 80), snap("menu").text(row, 48, 80)) << row;
    }
    // Highlight on slots 2, 8 and 10, and the panel back as it was after an article and help.
    for (int col = 6; col <= 44; ++col) {
        EXPECT_EQ(snap("list1-slot2").attribute(col, 4), 0x5F) << col;
        EXPECT_EQ(snap("list1-slot2").attribute(col, 3), 0x50) << col;
        EXPECT_EQ(snap("list5-slot8").attribute(col, 10), 0x5F) << col;
        EXPECT_EQ(snap("list5-slot10").attribute(col, 12), 0x5F) << col;
    }
    sameScreen("list1-slot2", "list1-back");
    sameScreen("list2", "list2-after-help");
}

TEST_F(Tour, ArticlesScrolledBothWays) {
    expectArticlePage("art1", 1, 1, 100);
    sameScreen("art1", "art1-keys");
    expectArticlePage("art20", 20, 1, 70);
    expectArticlePage("art20-pgdn", 20, 10, 100);
    expectArticlePage("art20-pgup", 20, 1, 55);
    expectArticlePage("art20-down", 20, 2, 60);
    expectArticlePage("art20-up", 20, 1, 55);
    expectArticlePage("art100", 100, 1, 14);
    expectArticlePage("art100-pgdn", 100, 11, 21);
    expectArticlePage("art100-down", 100, 12, 22);
    expectArticlePage("art100-up", 100, 11, 21);
    expectArticlePage("art100-pgup", 100, 1, 11);
    expectArticlePage("art15", 15, 1, 93);
    expectArticlePage("art15-down", 15, 2, 80);
    expectArticlePage("art15-up", 15, 1, 73);
    expectArticlePage("art15-pgdn", 15, 5, 100);
    expectArticlePage("art15-pgup", 15, 1, 73);
    expectArticlePage("art12", 12, 1, 100);
    expectArticlePage("art12-down", 12, 2, 100);
    sameScreen("art12-down", "art12-still");
    expectArticlePage("art12-up", 12, 1, 91);
    expectArticlePage("art225", 225, 1, 6);
    expectArticlePage("art225-scrolled", 225, 22, 14);
    expectArticlePage("art225-top", 225, 1, 4);
}

TEST_F(Tour, BarCellsJoinAcrossTheNinthDot) {
    // The stripe's first row on the picture: value 21 is two full cells and five eighths.
    const Checkpoint& c = snap("art100-pgdn");
    ASSERT_EQ(barValue(c), 21);
    ASSERT_EQ(c.rgb.size(), 720u * 400u * 3u);
    constexpr int y = 22 * 16 + 3;
    auto pixel = [&c](int x) {
        const std::uint8_t* p = &c.rgb[(static_cast<std::size_t>(y) * 720 + static_cast<std::size_t>(x)) * 3];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    const auto lit = pixel(52 * 9);  // first dot of column 53
    const auto dark = pixel(56 * 9);  // a blank cell further right
    ASSERT_NE(lit, dark);
    // Columns 53 and 54 whole, both ninth dots included, then five dots of column 55.
    for (int x = 52 * 9; x < 54 * 9 + 5; ++x) EXPECT_EQ(pixel(x), lit) << "x " << x;
    for (int x = 54 * 9 + 5; x < 55 * 9; ++x) EXPECT_EQ(pixel(x), dark) << "x " << x;
}

TEST_F(Tour, HelpOverTheArticleReader) {
    // On the first page the narrow window stays current and the frame shows below the help.
    const Checkpoint &first = snap("art225"), &helpFirst = snap("art225-help-first");
    for (int row = 22; row <= 25; ++row) EXPECT_EQ(helpFirst.text(row), first.text(row)) << row;
    sameScreen("art225", "art225-after-help-first");
    ASSERT_TRUE(snap("art225-after-help-first").console);
    EXPECT_EQ(snap("art225-after-help-first").console->windowTop, 10);
    // After a scroll the help stands on a blank screen.
    EXPECT_EQ(snap("art225-help-scrolled").text(23), std::string(80, ' '));
    sameScreen("art225-scrolled", "art225-after-help-scrolled");
    EXPECT_TRUE(sameDac(snap("art225-scrolled"), snap("art225-after-help-scrolled")));
    EXPECT_EQ(snap("art225-after-help-scrolled").console->windowTop, 0);
}

}  // namespace
