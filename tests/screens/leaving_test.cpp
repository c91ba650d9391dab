// What the reader leaves for whatever runs after it: characters 198 and 199 with the shapes
// they had before the position bar took them, after the closing picture and after an error
// stop.
#include <gtest/gtest.h>

#include <memory>

#include "platform/video.h"
#include "reader/sequence.h"
#include "tests/screens/screens_fixture.h"

namespace {

using namespace screens_test;

class Leaving : public ::testing::Test {
protected:
    // Section 1: an article that opens, and one whose lines lie past the end of "fuck.dat".
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ScratchDir>();
        IssueWriter w;
        w.addFrames();
        w.addEntry(1, 20, "Ann", "ann@example.org", "Opens", w.addNumberedLines("opens", 20));
        w.addEntry(1, 3, "Bob", "bob@example.org", "Broken", 5000);
        w.write(dir_->path);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The whole reader; `before` runs first in the same program, as a program run earlier would.
    static HeadlessResult reader(const Script& script, std::function<void()> before = {}) {
        return runBody(dir_->path, [before] {
            if (before) before();
            reader::runReader();
        }, script);
    }
    // Title, letter, the menu's first section, its first article read and left.
    static Script readFirstArticle() {
        return Script().key({"Space"}).key({"Esc"}).snap("menu").key({"Enter"}).key({"Enter"}).snap("article").key({"Esc"});
    }

    static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> Leaving::dir_;

TEST_F(Leaving, TheBarsCharactersGetTheirShapesBack) {
    std::array<std::uint8_t, 16> own{};
    for (int i = 0; i < 16; ++i) own[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x11 * i);
    struct Case {
        const char* name;
        Script script;
        bool ownShape;  // 198 carries a shape of its own before the reader starts
        int exitCode;
    } cases[] = {
        {"closing picture", readFirstArticle().key({"Esc"}).key({"Esc"}), false, 0},
        {"error stop", readFirstArticle().key({"Down"}).key({"Enter"}), false, 100},
        {"a shape set before the reader", readFirstArticle().key({"Esc"}).key({"Esc"}), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessResult r = reader(c.script, [&] {
            if (c.ownShape) platform::uploadGlyph(198, own.data());
        });
        ASSERT_EQ(r.exitCode, c.exitCode) << r.message << r.standardOutput;
        // The bar did draw with its own shapes.
        ASSERT_EQ(at(r, "article").changedGlyphs.count(199), 1u);
        if (c.ownShape) {
            ASSERT_EQ(r.end.changedGlyphs.size(), 1u);
            EXPECT_EQ(r.end.changedGlyphs.at(198), own);
        } else {
            EXPECT_TRUE(r.end.changedGlyphs.empty());
        }
        if (c.exitCode == 0) {
            // The closing picture is as it always is: cursor visible below it, full palette.
            EXPECT_EQ(r.end.cursorShape, 0x0506);
            EXPECT_TRUE(r.end.cursorVisible);
            EXPECT_EQ(r.end.cursorRow, 23);
            EXPECT_TRUE(sameDac(r.end, at(r, "menu")));
        }
    }
}

}  // namespace
