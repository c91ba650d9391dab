// The article reader: the first page, the scroll rules, the header, the bounds on what the
// index and text records claim, help on the first and on a scrolled page.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "reader/screens.h"
#include "tests/screens/screens_fixture.h"

namespace {

using namespace screens_test;

// One issue for the whole suite: numbered articles of the lengths the rules turn on, and
// entries that stretch the formats.
class ArticleReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ScratchDir>();
        IssueWriter w;
        for (int n : {1, 11, 12, 13, 15, 20, 100, 225}) {
            int first = w.addNumberedLines("n" + std::to_string(n), n);
            byLength_[n] = w.addEntry(1, n, "Ann", "ann@example.org", "Length " + std::to_string(n), first);
        }
        // Counts the buffer has no room for, and none at all: 230 lines stand in the file.
        int many = w.addNumberedLines("over", 230);
        over_ = w.addEntry(2, 300, "Ann", "ann@example.org", "Over", many);
        none_ = w.addEntry(2, 0, "Ann", "ann@example.org", "None", many);
        negative_ = w.addEntry(2, -3, "Ann", "ann@example.org", "Negative", many);
        // Header fields of 1, 3 and full capacity, and length bytes beyond the capacity.
        int two = w.addLines({"first", "second"});
        short_ = w.addEntry(3, 2, "A", "abc", "xyz", two);
        std::string author25 = "Abcdefghijklmnopqrstuvwxy";
        full_ = w.addEntry(3, 2, author25, std::string(40, 'e'), std::string(35, 's'), two);
        claims_ = w.addEntry(3, 2, author25, std::string(40, 'e'), std::string(35, 's'), two, {200, 255, 99});
        int wide = w.addLines({std::string(78, 'w'), "after"}, 250);
        wideLine_ = w.addEntry(3, 2, "Ann", "a@b", "Wide", wide);
        w.write(dir_->path);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Opens article `number` and runs `script` against it.
    static HeadlessResult open(int number, const Script& script) {
        return runBody(dir_->path, [number] {
            readerStartup();
            reader::showArticle(number);
        }, script);
    }

    // Rows 11 to 21 show lines top.. of an article whose lines read "<tag> line i", up to
    // `last`, and blanks below; columns 1 and 80 stay blank.
    static void expectPage(const Checkpoint& c, const std::string& tag, int top, int last) {
        for (int row = 11; row <= 21; ++row) {
            int line = top + row - 11;
            std::string want = line <= last ? IssueWriter::numberedLine(tag, line) : "";
            want.resize(78, ' ');
            EXPECT_EQ(c.text(row, 2, 79), want) << "row " << row;
            EXPECT_EQ(c.character(1, row), ' ') << "row " << row;
            EXPECT_EQ(c.character(80, row), ' ') << "row " << row;
            if (line <= last) {
                EXPECT_EQ(c.attribute(2, row), 0x07) << "row " << row;
            }
        }
    }

    static std::unique_ptr<ScratchDir> dir_;
    static std::map<int, int> byLength_;
    static int over_, none_, negative_, short_, full_, claims_, wideLine_;
};
std::unique_ptr<ScratchDir> ArticleReader::dir_;
std::map<int, int> ArticleReader::byLength_;
int ArticleReader::over_, ArticleReader::none_, ArticleReader::negative_, ArticleReader::short_, ArticleReader::full_,
    ArticleReader::claims_, ArticleReader::wideLine_;

struct ScrollCase {
    int lines;
    std::vector<const char*> keys;
    int topLine, barValue;
};

TEST_F(ArticleReader, ScrollRules) {
    const std::vector<ScrollCase> cases = {
        {1, {}, 1, 100},
        {1, {"Down", "PgDn", "Up", "PgUp"}, 1, 100},
        {11, {}, 1, 100},
        {11, {"Down", "PgDn"}, 1, 100},
        {12, {"PgDn"}, 1, 100},  // PgDn needs two lines below row 21
        {12, {"Down"}, 2, 100},
        {12, {"Down", "Down", "PgDn"}, 2, 100},
        {12, {"Down", "Up"}, 1, 91},
        {13, {"PgDn"}, 3, 100},
        {13, {"Down", "PgDn"}, 2, 92},  // one line below row 21: PgDn does nothing
        {13, {"Down", "PgDn", "Down"}, 3, 100},
        {15, {}, 1, 93},
        {15, {"Down"}, 2, 80},
        {15, {"Down", "Up"}, 1, 73},
        {20, {"PgDn"}, 10, 100},  // nine steps, stopping at the end
        {20, {"Down", "Down", "Down", "Down", "PgUp"}, 1, 55},  // four steps from line 5
        {20, {"PgDn", "PgUp"}, 1, 55},
        {100, {}, 1, 14},
        {100, {"PgDn"}, 11, 21},  // ten steps
        {100, {"PgDn", "PgDn", "Down"}, 22, 32},
        {100, {"PgDn", "PgDn", "PgUp"}, 11, 21},
        {100, {"PgDn", "Up", "PgUp"}, 1, 11},
        {225, {}, 1, 6},
        {225, {"Down"}, 2, 5},
    };
    for (const ScrollCase& c : cases) {
        std::string keys;
        for (const char* k : c.keys) keys += std::string(" ") + k;
        SCOPED_TRACE(std::to_string(c.lines) + " lines:" + keys);
        Script s;
        for (const char* k : c.keys) s.key({k});
        s.snap("page").key({"Esc"});
        HeadlessResult r = open(byLength_.at(c.lines), s);
        ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;
        const Checkpoint& page = at(r, "page");
        expectPage(page, "n" + std::to_string(c.lines), c.topLine, c.lines);
        EXPECT_EQ(barValue(page), c.barValue);
        // The first page keeps the narrow window; any scroll step leaves the whole screen.
        ASSERT_TRUE(page.console);
        bool scrolled = c.topLine != 1 || c.barValue != (c.lines < 15 ? 100 : 1400 / c.lines);
        if (!scrolled) {
            EXPECT_EQ(page.console->windowLeft, 1);
            EXPECT_EQ(page.console->windowTop, 10);
            EXPECT_EQ(page.console->windowRight, 79);
            EXPECT_EQ(page.console->windowBottom, 20);
        } else {
            EXPECT_EQ(page.console->windowLeft, 0);
            EXPECT_EQ(page.console->windowTop, 0);
            EXPECT_EQ(page.console->windowRight, 79);
            EXPECT_EQ(page.console->windowBottom, 24);
        }
        // Esc leaves with the whole screen as window.
        ASSERT_TRUE(r.end.console);
        EXPECT_EQ(r.end.console->windowTop, 0);
        EXPECT_EQ(r.end.console->windowBottom, 24);
    }
}

TEST_F(ArticleReader, LongPageDownsStopAtTheLastLine) {
    Script s;
    for (int i = 0; i < 25; ++i) s.key({"PgDn"});
    s.snap("end").key({"Down"}).snap("still");
    for (int i = 0; i < 25; ++i) s.key({"PgUp"});
    s.snap("top").key({"Esc"});
    HeadlessResult r = open(byLength_.at(225), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    expectPage(at(r, "end"), "n225", 215, 225);
    EXPECT_EQ(barValue(at(r, "end")), 100);
    EXPECT_EQ(screenDifference(at(r, "end"), at(r, "still")), "");
    expectPage(at(r, "top"), "n225", 1, 225);
    EXPECT_EQ(barValue(at(r, "top")), 4);
}

TEST_F(ArticleReader, CountsBeyondTheBufferAreHeldToIt) {
    // 300 claimed lines: read, shown and scrolled as the 225 the buffer holds.
    Script s;
    s.snap("first");
    for (int i = 0; i < 30; ++i) s.key({"PgDn"});
    s.snap("end").key({"Esc"});
    HeadlessResult r = open(over_, s);
    ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;
    expectPage(at(r, "first"), "over", 1, 225);
    EXPECT_EQ(barValue(at(r, "first")), 6);
    expectPage(at(r, "end"), "over", 215, 225);
    EXPECT_EQ(barValue(at(r, "end")), 100);
}

TEST_F(ArticleReader, NoLinesShowNothingAndNeverScroll) {
    for (int number : {none_, negative_}) {
        Script s;
        s.key({"Down"}).key({"PgDn"}).key({"Up"}).key({"PgUp"}).snap("page").key({"F1"}).key({"Esc"}).snap("back").key(
            {"Esc"});
        HeadlessResult r = open(number, s);
        ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;
        expectPage(at(r, "page"), "none", 1, 0);
        EXPECT_EQ(barValue(at(r, "page")), 100);
        EXPECT_EQ(screenDifference(at(r, "page"), at(r, "back")), "");
    }
}

TEST_F(ArticleReader, HeaderFieldsAndTheirColours) {
    HeadlessResult r = open(short_, Script().snap("s").key({"Esc"}));
    const Checkpoint& s = at(r, "s");
    EXPECT_EQ(s.character(6, 8), 'A');
    EXPECT_EQ(s.attribute(6, 8), 0x0A);
    EXPECT_EQ(s.text(8, 36, 38), "xyz");
    EXPECT_EQ(s.attribute(36, 8), 0x0A);
    EXPECT_EQ(s.attribute(37, 8), 0x02);
    EXPECT_EQ(s.attribute(38, 8), 0x03);
    EXPECT_EQ(s.text(9, 9, 11), "abc");
    EXPECT_EQ(s.text(11, 2, 6), "first");
    EXPECT_EQ(s.text(12, 2, 7), "second");

    HeadlessResult f = open(full_, Script().snap("f").key({"Esc"}));
    const Checkpoint& full = at(f, "f");
    EXPECT_EQ(full.text(8, 6, 30), "Abcdefghijklmnopqrstuvwxy");  // over the frame's art in 27 to 29
    EXPECT_EQ(full.text(8, 36, 70), std::string(35, 's'));
    EXPECT_EQ(full.text(9, 9, 48), std::string(40, 'e'));
    for (int col = 9; col <= 48; ++col)
        EXPECT_EQ(full.attribute(col, 9), col == 9 ? 0x0A : col == 10 ? 0x02 : col == 11 ? 0x03 : 0x08) << col;

    // Length bytes above the capacities show the whole field and nothing beyond it.
    HeadlessResult c = open(claims_, Script().snap("c").key({"Esc"}));
    EXPECT_EQ(screenDifference(at(c, "c"), full), "");
}

TEST_F(ArticleReader, LineLengthByteAboveItsCapacity) {
    HeadlessResult r = open(wideLine_, Script().snap("s").key({"Esc"}));
    const Checkpoint& s = at(r, "s");
    EXPECT_EQ(s.text(11, 2, 79), std::string(78, 'w'));
    EXPECT_EQ(s.character(80, 11), ' ');
    // The record's 78 characters and nothing of the next record's bytes.
    std::string second = "after";
    second.resize(78, '~');
    EXPECT_EQ(s.text(12, 2, 79), second);
}

TEST_F(ArticleReader, UnknownKeysChangeNothingAndExtendedEscLeaves) {
    Script s;
    s.key({"Down"}).snap("before");
    s.key({"Enter"}).key({"a"}).key({"F2"}).key({"Left"}).key({"Home"}).snap("after");
    s.key({"Alt-]"});  // extended code 1Bh
    HeadlessResult r = open(byLength_.at(100), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_FALSE(r.scriptExhausted);
    EXPECT_EQ(screenDifference(at(r, "before"), at(r, "after")), "");
}

TEST_F(ArticleReader, HelpOnTheFirstPageKeepsTheNarrowWindow) {
    Script s;
    s.snap("before").key({"F1"}).snap("help").key({"Esc"}).snap("after").key({"Esc"});
    HeadlessResult r = open(byLength_.at(100), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint &before = at(r, "before"), &help = at(r, "help"), &after = at(r, "after");
    // The help cleared only the text window: rows 22 to 25 still show the frame and the bar.
    for (int row = 22; row <= 25; ++row) EXPECT_EQ(help.text(row), before.text(row)) << row;
    EXPECT_EQ(help.character(53, 23), 198);
    EXPECT_EQ(screenDifference(before, after), "");
    EXPECT_TRUE(sameDac(before, after));
    EXPECT_EQ(after.console->windowTop, 10);
    EXPECT_EQ(after.console->windowLeft, 1);
    EXPECT_EQ(after.console->textAttr, before.console->textAttr);
    EXPECT_EQ(help.time - before.time, kCapture + 2 * fade(5));
    EXPECT_EQ(after.time - help.time, 2 * fade(5));
}

TEST_F(ArticleReader, HelpOnAScrolledPage) {
    Script s;
    s.key({"PgDn"}).key({"Down"}).snap("before").key({"F1"}).snap("help").key({"F1"}).snap("after");
    s.key({"Up"}).snap("up").key({"Esc"});
    HeadlessResult r = open(byLength_.at(100), s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint &before = at(r, "before"), &help = at(r, "help"), &after = at(r, "after");
    // The whole screen was cleared under the help picture.
    EXPECT_EQ(help.text(23), std::string(80, ' '));
    EXPECT_EQ(screenDifference(before, after), "");
    EXPECT_TRUE(sameDac(before, after));
    EXPECT_EQ(after.console->windowTop, 0);
    // topLine survived the help: one line up shows lines 11 to 21.
    expectPage(at(r, "up"), "n100", 11, 100);
}

}  // namespace
