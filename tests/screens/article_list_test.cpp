// The article list pop-up: the list written into a fresh copy of the panel template, the
// transparent cells, the two slides and their waits, the highlight, and the screen it leaves.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "reader/images.h"
#include "reader/screens.h"
#include "tests/screens/screens_fixture.h"
#include "platform/video.h"

namespace {

using namespace screens_test;
using platform::Cell;

// A screen under the panel where every cell differs from its neighbours.
Cell patternCell(int column, int row) {
    return Cell{static_cast<std::uint8_t>('A' + (column * 3 + row) % 26),
                static_cast<std::uint8_t>((column + row * 5) % 0x80)};
}
void drawPattern() {
    platform::TextScreen& s = platform::screenBuffer();
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) s.cells[row - 1][col - 1] = patternCell(col, row);
}

struct Slot {
    std::string subject, author;
};
// Section 1: ten slots with the subject and author lengths the layout turns on.
const std::vector<Slot> kSection1 = {
    {std::string("Twenty-seven characters ok."), "Authorfifteen25longer-abcd"},  // 27 and 25
    {std::string(35, 'b'), "Twelve chars"},                                      // 35 and 12
    {std::string(35, 'c'), "Five!"},                                             // 35 and 5
    {"Four", "Fifteen authorX"},                                                 // author to column 47
    {"Five", "E"}, {"Six", "F"}, {"Seven", "G"}, {"Eight", "H"}, {"Nine", "I"},
    {std::string(35, 'j'), std::string(25, 'J')},  // slot 10: 35 and 25, over the bottom edge
};

class ArticleList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ScratchDir>();
        IssueWriter w;
        for (std::size_t j = 0; j < kSection1.size(); ++j) {
            std::string author = kSection1[j].author.substr(0, 25);
            int first = w.addNumberedLines("s1-" + std::to_string(j + 1), 3);
            w.addEntry(1, 3, author, "x@y", kSection1[j].subject, first);
        }
        int first = w.addNumberedLines("s3", 2);
        w.addEntry(3, 2, "Solo", "solo@y", "The only one", first);
        w.write(dir_->path);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static HeadlessResult list(int section, const Script& script) {
        return runBody(dir_->path, [section] {
            readerStartup();
            drawPattern();
            reader::loadSectionIndex(reader::sectionIndex);
            reader::runArticleList(section);
        }, script);
    }

    // The working copy as the list layout makes it from the template; `count` slots of section 1.
    static reader::PopupPanel workingCopy(int count) {
        reader::PopupPanel p = reader::issuePart.popup;
        auto put = [&p](int row, int column, const std::string& text, std::uint8_t attr) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                int index = (row - 1) * 47 + column - 1 + static_cast<int>(i);
                p.cells[index / 47][index % 47] = Cell{static_cast<std::uint8_t>(text[i]), attr};
            }
        };
        for (int j = 1; j <= count; ++j) {
            std::uint8_t attr = j == 1 ? 0x5F : 0x50;
            put(j + 2, 6, kSection1[j - 1].subject, attr);
            put(j + 2, 33, kSection1[j - 1].author.substr(0, 15), attr);
        }
        return p;
    }

    // Screen row `row` while template row `templateRow` stands on it (transparent cells show
    // the pattern), compared with a checkpoint.
    static void expectPanelRow(const Checkpoint& c, const reader::PopupPanel& p, int row, int templateRow) {
        for (int col = 1; col <= 47; ++col) {
            Cell want = p.cells[templateRow - 1][col - 1];
            if (want.character == 0xD3) want = patternCell(col, row);
            ASSERT_EQ(c.character(col, row), want.character) << "column " << col << ", row " << row;
            ASSERT_EQ(c.attribute(col, row), want.attribute) << "column " << col << ", row " << row;
        }
    }
    static void expectPatternRow(const Checkpoint& c, int row, int fromColumn = 1) {
        for (int col = fromColumn; col <= 80; ++col) {
            ASSERT_EQ(c.character(col, row), patternCell(col, row).character) << "column " << col << ", row " << row;
            ASSERT_EQ(c.attribute(col, row), patternCell(col, row).attribute) << "column " << col << ", row " << row;
        }
    }
    // Screen rows 1 to `shown` carry the panel's bottom rows, everything else the pattern.
    static void expectSlide(const Checkpoint& c, const reader::PopupPanel& p, int shown) {
        for (int row = 1; row <= 25; ++row) {
            if (row <= shown) {
                expectPanelRow(c, p, row, 15 - shown + row);
                expectPatternRow(c, row, 48);
            } else {
                expectPatternRow(c, row);
            }
        }
    }

    static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> ArticleList::dir_;

TEST_F(ArticleList, ListLayoutInTheWorkingCopy) {
    HeadlessResult r = list(1, Script().snap("open").key({"Esc"}));
    ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;
    const Checkpoint& open = at(r, "open");
    expectSlide(open, workingCopy(10), 15);

    // The cases spelled out. A 27-character subject ends at column 32, right before the author.
    EXPECT_EQ(open.text(3, 6, 32), kSection1[0].subject);
    // A 25-character author: 15 characters to column 47, the panel's edge; the next row keeps
    // its edge art.
    EXPECT_EQ(open.text(3, 33, 47), "Authorfifteen25");
    for (int col = 1; col <= 5; ++col) {
        EXPECT_EQ(open.character(col, 4), reader::issuePart.popup.cells[3][col - 1].character) << col;
        EXPECT_EQ(open.attribute(col, 4), reader::issuePart.popup.cells[3][col - 1].attribute) << col;
    }
    // A 35-character subject under a 12-character author: nothing of the subject beyond 32.
    EXPECT_EQ(open.text(4, 6, 44), std::string(27, 'b') + "Twelve chars");
    EXPECT_EQ(open.attribute(6, 4), 0x50);
    // Under a 5-character author its characters beyond the author's end stay visible.
    EXPECT_EQ(open.text(5, 6, 40), std::string(27, 'c') + "Five!" + "ccc");
    // Slot 10 over the bottom edge; its author stops at column 47, off the key-hint row 13.
    EXPECT_EQ(open.text(12, 6, 47), std::string(27, 'j') + std::string(15, 'J'));
    EXPECT_EQ(open.text(13, 1, 47).find('J'), std::string::npos);
    // Each row of the list area keeps its stripe at columns 45 and 46 where nothing was written.
    EXPECT_EQ(open.character(45, 8), 0xDB);
    EXPECT_EQ(open.attribute(45, 8), 0x05);
}

TEST_F(ArticleList, SlidesDownAndUpWithTheirWaits) {
    // The first snapshot comes at the slide's first wait, before anything is drawn; then
    // samples every 7 ms through both slides, and between them the highlight moves down twice.
    Script s;
    s.snapNow("start");
    for (int i = 0; i < 180; ++i) s.wait(7).snapNow("down" + std::to_string(i));
    s.key({"Down"}).key({"Down"}).snap("beforeEsc").key({"Esc"});
    for (int i = 0; i < 160; ++i) s.wait(7).snapNow("up" + std::to_string(i));
    HeadlessResult r = list(1, s);
    ASSERT_EQ(r.exitCode, 0) << r.message;

    reader::PopupPanel p = workingCopy(10);
    const Checkpoint& start = at(r, "start");
    for (int row = 1; row <= 25; ++row) expectPatternRow(start, row);
    // Step s is drawn after waits of 150, 140, ... ms: at 10 x (15s - s(s-1)/2) ms.
    auto downAt = [](int st) { return 10 * kMs * static_cast<emu::Nanos>(15 * st - st * (st - 1) / 2); };
    int checked = 0;
    for (const Checkpoint& c : r.checkpoints) {
        if (c.name.rfind("down", 0) != 0) continue;
        emu::Nanos e = c.time - start.time;
        if (e % (10 * kMs) == 0) continue;  // on a step's moment either side may show
        int drawn = 0;
        while (drawn < 15 && downAt(drawn + 1) < e) ++drawn;
        SCOPED_TRACE(c.name + " after " + std::to_string(e / kMs) + " ms");
        expectSlide(c, p, drawn);
        ++checked;
    }
    EXPECT_GT(checked, 150);
    const Checkpoint& beforeEsc = at(r, "beforeEsc");
    // The closing slide carries the highlight where it stands: slot 3.
    for (int col = 6; col <= 44; ++col) {
        p.cells[2][col - 1].attribute = 0x50;
        p.cells[3][col - 1].attribute = 0x50;
        p.cells[4][col - 1].attribute = 0x5F;
    }
    expectSlide(beforeEsc, p, 15);
    // Step s of the slide up is drawn and uncovered after waits of 140, 130, ... ms; then
    // template rows 16-s to 14 stand on rows 1 to s-1.
    auto upAt = [](int st) { return 10 * kMs * static_cast<emu::Nanos>((14 * 15) / 2 - (st - 1) * st / 2); };
    int upChecked = 0;
    for (const Checkpoint& c : r.checkpoints) {
        if (c.name.rfind("up", 0) != 0) continue;
        emu::Nanos e = c.time - beforeEsc.time;
        if (e % (10 * kMs) == 0) continue;
        int shown = 15;
        for (int st = 14; st >= 1; --st)
            if (upAt(st) < e) shown = st - 1;
        SCOPED_TRACE(c.name + " after " + std::to_string(e / kMs) + " ms");
        // Rows 1 to shown carry template rows 15-shown.. 14, i.e. the panel's row that ends at
        // row `shown` is template row 14.
        for (int row = 1; row <= 25; ++row) {
            if (row <= shown) {
                expectPanelRow(c, p, row, (shown == 15 ? 15 : 14) - shown + row);
                expectPatternRow(c, row, 48);
            } else {
                expectPatternRow(c, row);
            }
        }
        ++upChecked;
    }
    EXPECT_GT(upChecked, 100);
}

TEST_F(ArticleList, HighlightMovesInTheCopyAndOnScreen) {
    Script s;
    s.key({"Up"}).snap("top");
    for (int i = 0; i < 12; ++i) s.key({"Down"});
    s.snap("bottom").key({"Up"}).snap("nine").key({"Esc"});
    HeadlessResult r = list(1, s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // Up on slot 1 does nothing.
    expectSlide(at(r, "top"), workingCopy(10), 15);
    const Checkpoint& bottom = at(r, "bottom");
    for (int row = 3; row <= 12; ++row)
        for (int col = 6; col <= 44; ++col)
            ASSERT_EQ(bottom.attribute(col, row), row == 12 ? 0x5F : 0x50) << col << "," << row;
    // Characters beyond column 44 keep the attribute they were written with.
    EXPECT_EQ(bottom.attribute(45, 3), 0x5F);
    EXPECT_EQ(bottom.attribute(45, 6), 0x50);
    EXPECT_EQ(bottom.attribute(47, 12), 0x50);
    const Checkpoint& nine = at(r, "nine");
    EXPECT_EQ(nine.attribute(6, 11), 0x5F);
    EXPECT_EQ(nine.attribute(6, 12), 0x50);
    EXPECT_EQ(nine.attribute(44, 12), 0x50);
}

TEST_F(ArticleList, ArticleAndHelpLeaveThePanelAsItWas) {
    Script s;
    s.key({"Down"}).snap("before").key({"Enter"}).snap("article").key({"Esc"}).snap("afterArticle");
    s.key({"F1"}).snap("help").key({"Down"}).snap("afterHelp").key({"Up"}).snap("up").key({"Esc"});
    HeadlessResult r = list(1, s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    const Checkpoint& before = at(r, "before");
    // The highlighted slot's article: slot 2.
    EXPECT_EQ(at(r, "article").text(8, 36, 70), std::string(35, 'b'));
    EXPECT_EQ(at(r, "article").text(11, 2, 12), "s1-2 line 1");
    EXPECT_EQ(screenDifference(before, at(r, "afterArticle")), "");
    EXPECT_EQ(screenDifference(before, at(r, "afterHelp")), "");  // the Down that closed help is gone
    EXPECT_TRUE(sameDac(before, at(r, "afterHelp")));
    EXPECT_EQ(at(r, "up").attribute(6, 3), 0x5F);  // the highlight was still on slot 2
    // Back in the caller, the screen is as it was before the pop-up.
    for (int row = 1; row <= 25; ++row) expectPatternRow(r.end, row);
}

TEST_F(ArticleList, OneArticleAndNoArticle) {
    Script one;
    one.key({"Down"}).key({"Up"}).snap("one").key({"Enter"}).snap("article").key({"Esc"}).key({"Esc"});
    HeadlessResult r = list(3, one);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(at(r, "article").text(8, 36, 47), "The only one");
    EXPECT_EQ(at(r, "one").attribute(6, 3), 0x5F);

    // An empty list: Enter has no article to open and does nothing.
    Script none;
    none.snap("open").key({"Down"}).key({"Enter"}).key({"Up"}).snap("still").key({"Esc"});
    HeadlessResult e = list(2, none);
    ASSERT_EQ(e.exitCode, 0) << e.message << e.standardOutput;
    expectSlide(at(e, "open"), reader::issuePart.popup, 15);
    EXPECT_EQ(screenDifference(at(e, "open"), at(e, "still")), "");
    for (int row = 1; row <= 25; ++row) expectPatternRow(e.end, row);
}

TEST_F(ArticleList, ExtendedCodeTakesThePlaceOfTheKey) {
    // Alt-] reads 0 then 1Bh, which closes the list as Esc does.
    HeadlessResult r = list(3, Script().key({"Alt-]"}));
    EXPECT_EQ(r.exitCode, 0) << r.message;
    EXPECT_FALSE(r.scriptExhausted);
    for (int row = 1; row <= 25; ++row) expectPatternRow(r.end, row);
}

}  // namespace
