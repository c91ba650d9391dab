// The packed stream: its fixed rules hold for every picture, runs are used where they save
// bytes, and the pictures in content/issue/art are well formed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "tools/art/art.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the tests a picture of the wanted size in which no cell is written, stored row by row.
// Tests mark cells in it with put(), hand it to packPicture() and check the bytes, either against
// an exact stream or through expectStreamRules(), which the shipped pictures go through as well.
// The tests depend on a default ArtCell counting as left out: "nothing written" and the gap case
// mean something only because of that.
art::ArtSource blankPicture(int columns, int rows) {
    art::ArtSource p{art::ArtKind::Picture, "p", columns, rows, {}};
    p.cells.assign(static_cast<std::size_t>(columns) * rows, art::ArtCell{});
    return p;
}

// Column and row count from 1, so in an 80-column picture (1, 3) lands at index 160. The index is
// not checked; callers must stay inside the picture.
void put(art::ArtSource& p, int column, int row, std::uint8_t character, std::uint8_t attribute) {
    p.cells[static_cast<std::size_t>(row - 1) * p.columns + (column - 1)] = {character, attribute, true};
}

// The rules every stream keeps: it opens with a foreground and a background code, each
// element is complete, no code is one that does nothing, and exactly 100 row codes stand in
// it, all of them after the last drawing element beyond `rows`.
void expectStreamRules(const Bytes& s, int rows) {
    // Two colour codes and 100 row codes make 102 the smallest possible stream. A failed ASSERT
    // here leaves only this helper, and the caller carries on.
    ASSERT_GE(s.size(), 102u);
    ASSERT_LE(s.size(), 0xFFFFu);
    EXPECT_LE(s[0], 15) << "first byte must be a foreground code";
    EXPECT_TRUE(s[1] >= 16 && s[1] <= 23) << "second byte must be a background code";
    int rowCodes = 0;
    std::size_t lastDrawing = 0;
    // The index jumps over the operands of each element, so an operand that happens to equal a
    // code is not counted as one: in 26, 1, 24 the 24 is a character, not a row code.
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint8_t code = s[i];
        if (code == art::kNextRow) {
            ++rowCodes;
            continue;
        }
        ASSERT_FALSE(code >= 28 && code <= 31) << "idle code at " << i;
        if (code == art::kBlankRun) i += 1;
        if (code == art::kCharRun) i += 2;
        // Must come before lastDrawing is set: an index past the end would make the unsigned
        // subtraction below wrap around.
        ASSERT_LT(i, s.size()) << "element cut by the end of the stream";
        lastDrawing = i;
    }
    EXPECT_EQ(rowCodes, 100);
    // After the picture's last row, only row codes.
    std::size_t trailing = s.size() - 1 - lastDrawing;
    EXPECT_GE(trailing, static_cast<std::size_t>(100 - rows));
}

TEST(PackPicture, ExactStreamsUseTheCheapestForms) {
    struct Case {
        const char* what;
        art::ArtSource picture;
        Bytes start;   // the stream up to its trailing row codes
        int trailing;  // row codes at the end
    };
    std::vector<Case> cases;
    {
        // 0x1F splits into foreground 0x0F and background 0x10 + 1. A run stores its length minus
        // one, hence 79 for 80 cells.
        auto p = blankPicture(80, 1);
        for (int c = 1; c <= 80; ++c) put(p, c, 1, 0xDB, 0x1F);
        cases.push_back({"one run of a whole row", p, {0x0F, 0x11, 26, 79, 0xDB}, 100});
    }
    {
        // Two blanks stay as they are because a blank run also takes two bytes; three become 25,
        // 2. Four equal letters shrink to the three bytes 26, 3, 'b'.
        auto p = blankPicture(10, 1);
        const std::uint8_t row[] = {' ', ' ', 'a', ' ', ' ', ' ', 'b', 'b', 'b', 'b'};
        for (int c = 1; c <= 10; ++c) put(p, c, 1, row[c - 1], 0x07);
        cases.push_back({"blanks and letters", p, {0x07, 0x10, ' ', ' ', 'a', 25, 2, 26, 3, 'b'}, 100});
    }
    {
        // Bytes below 32 are codes in the stream, so such a character needs a run even when it
        // stands alone: 1 becomes 26, 0, 1.
        auto p = blankPicture(6, 1);
        const std::uint8_t row[] = {1, 24, 24, 31, 'x', 'x'};
        for (int c = 1; c <= 6; ++c) put(p, c, 1, row[c - 1], 0x07);
        cases.push_back({"characters below 32", p, {0x07, 0x10, 26, 0, 1, 26, 1, 24, 26, 0, 31, 'x', 'x'}, 100});
    }
    {
        // Only what changes is written. Code 27 flips blinking, so it appears once to start it for
        // 'a' and again to end it for 'b'; then 0x4C needs just a background code and 0x43 just a
        // foreground code.
        auto p = blankPicture(5, 1);
        put(p, 1, 1, 'a', 0x9C);  // blinking light red on blue
        put(p, 2, 1, 'b', 0x1C);
        put(p, 3, 1, 'c', 0x4C);
        put(p, 4, 1, 'd', 0x43);
        cases.push_back({"attribute changes", p, {0x0C, 0x11, 27, 'a', 27, 'b', 0x14, 'c', 0x03, 'd'}, 100});
    }
    {
        // The left-out row 2 costs one row code. Two codes lead to row 3, which leaves 98 of the
        // 100 for the end.
        auto p = blankPicture(80, 3);
        put(p, 1, 1, 'a', 0x07);
        put(p, 1, 3, 'c', 0x07);
        cases.push_back({"short and left-out rows", p, {0x07, 0x10, 'a', 24, 24, 'c'}, 98});
    }
    cases.push_back({"nothing written", blankPicture(80, 25), {0x07, 0x10}, 100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = art::packPicture(c.picture);
        expectStreamRules(s, c.picture.rows);
        Bytes expected = c.start;
        expected.insert(expected.end(), static_cast<std::size_t>(c.trailing), art::kNextRow);
        EXPECT_EQ(s, expected);
    }
}

TEST(PackPicture, RandomPicturesKeepTheRules) {
    std::mt19937 random(1995);
    for (int round = 0; round < 50; ++round) {
        int columns = 1 + static_cast<int>(random() % 80), rows = 1 + static_cast<int>(random() % 25);
        auto p = blankPicture(columns, rows);
        for (int r = 1; r <= rows; ++r) {
            // Each row is written from column 1 without gaps, since packPicture() refuses a gap; 0
            // leaves the whole row out. Three characters in four come from 30 to 32, which makes
            // runs, blanks and characters below 32 frequent.
            int written = static_cast<int>(random() % (columns + 1));
            for (int c = 1; c <= written; ++c)
                put(p, c, r, static_cast<std::uint8_t>(random() % 4 ? random() % 3 + 30 : random() % 256),
                    static_cast<std::uint8_t>(random() % 3 ? 0x1E : random() % 256));
        }
        Bytes s = art::packPicture(p);
        SCOPED_TRACE(round);
        expectStreamRules(s, rows);
    }
}

TEST(PackPicture, RefusesWhatTheStreamCannotSay) {
    // Column 2 is left out between two written cells of row 2.
    auto gap = blankPicture(3, 2);
    put(gap, 1, 2, 'a', 7);
    put(gap, 3, 2, 'c', 7);
    EXPECT_THROW(art::packPicture(gap), art::ArtError);
    auto tall = blankPicture(80, 26);
    EXPECT_THROW(art::packPicture(tall), art::ArtError);
    auto wrongCells = blankPicture(4, 4);
    wrongCells.cells.pop_back();
    EXPECT_THROW(art::packPicture(wrongCells), art::ArtError);
}

// Every art file in content/issue/art parses; every picture packs within the rules.
TEST(ContentArt, EveryFileParsesAndEveryPicturePacks) {
    const std::filesystem::path dir = std::filesystem::path(EMAG_SOURCE_DIR) / "content" / "issue" / "art";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".art") continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        art::ArtSource a = art::loadArt(entry.path());
        if (a.kind == art::ArtKind::Picture) expectStreamRules(art::packPicture(a), a.rows);
    }
    // Without this the test would pass on a folder that holds no art files.
    EXPECT_GT(files, 0);
}

TEST(ContentArt, ClosingPictureWritesRowsOneToTwentyTwoOnly) {
    art::ArtSource a = art::loadArt(std::filesystem::path(EMAG_SOURCE_DIR) / "content/issue/art/closing.art");
    ASSERT_EQ(a.kind, art::ArtKind::Picture);
    EXPECT_EQ(a.name, "closing");
    // The loop below indexes with a fixed width of 80, so the width has to be settled first.
    ASSERT_EQ(a.columns, 80);
    ASSERT_LE(a.rows, 25);
    for (int r = 1; r <= a.rows; ++r)
        for (int c = 1; c <= 80; ++c)
            EXPECT_EQ(a.cells[static_cast<std::size_t>(r - 1) * 80 + (c - 1)].written, r <= 22) << c << "," << r;
    Bytes s = art::packPicture(a);
    EXPECT_LT(s.size(), 4000u) << "the closing picture packs to more than a raw screen";
}

}  // namespace
