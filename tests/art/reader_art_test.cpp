// The reader's own pictures and pop-up template honour the areas the screens rely on: what
// each picture writes, what it leaves out for the program's own text, and the cells the
// program draws into.
#include <gtest/gtest.h>

#include <string>

#include "tools/art/art.h"

namespace {

// Loads a shipped art file by its bare name and gives the tests its cells by screen position. Each
// test loads what it needs, shares nothing with the others, and compares cells with fixed
// coordinates, characters and attributes. Moving something in an art file therefore means changing
// the numbers here along with whatever draws into that place.
struct ReaderArt : ::testing::Test {
    static art::ArtSource load(const std::string& name) {
        return art::loadArt(std::string(EMAG_SOURCE_DIR) + "/content/issue/art/" + name + ".art");
    }
    // 1-based column and row, as on the screen.
    static const art::ArtCell& at(const art::ArtSource& a, int column, int row) {
        // The checked at() throws if a picture has fewer rows than a test expects, so the test
        // fails instead of reading past the cells.
        return a.cells.at(static_cast<std::size_t>((row - 1) * a.columns + (column - 1)));
    }
    // The mask 0x70 keeps only the background bits, so foreground and blinking do not matter: 0x08
    // passes and 0x17 does not.
    static bool blankOnBlack(const art::ArtCell& c) { return c.written && c.character == ' ' && (c.attribute & 0x70) == 0; }
};

// A rectangle with both ends included, counted from 1, in which every cell must have the same
// written state.
struct Area {
    const char* picture;
    int firstRow, lastRow, firstColumn, lastColumn;
    bool written;
};

TEST_F(ReaderArt, EachPictureWritesAndLeavesOutItsAreas) {
    // Cells in no rectangle are not checked. Of the menu's columns 54 to 80, for instance, only
    // rows 4 to 10 have to be left out.
    const Area areas[] = {
        {"title", 1, 24, 1, 80, true},          {"title", 25, 25, 1, 80, false},
        {"letter", 1, 1, 1, 80, false},         {"letter", 2, 9, 1, 80, true},
        {"letter", 10, 10, 1, 80, false},       {"letter", 11, 20, 1, 80, true},
        {"letter", 21, 21, 1, 80, false},       {"letter", 22, 22, 1, 1, true},
        {"letter", 23, 25, 1, 80, false},       {"menu", 1, 25, 1, 53, true},
        {"menu", 4, 10, 54, 80, false},         {"hidden", 1, 23, 1, 80, true},
        {"hidden", 24, 25, 1, 80, false},       {"reader_frame", 1, 10, 1, 79, true},
        {"reader_frame", 11, 21, 1, 80, false}, {"reader_frame", 22, 24, 1, 79, true},
        {"reader_frame", 25, 25, 1, 80, false}, {"help", 1, 21, 1, 80, true},
        {"help", 22, 25, 1, 80, false},
    };
    for (const Area& area : areas) {
        art::ArtSource a = load(area.picture);
        for (int r = area.firstRow; r <= area.lastRow; ++r)
            for (int c = area.firstColumn; c <= area.lastColumn; ++c)
                ASSERT_EQ(at(a, c, r).written, area.written) << area.picture << " (" << c << "," << r << ")";
    }
}

TEST_F(ReaderArt, NoPictureUsesTheBarGlyphsAndOnlyTheHiddenOneBlinks) {
    for (const char* name : {"title", "letter", "menu", "hidden", "reader_frame", "help", "closing", "popup"}) {
        art::ArtSource a = load(name);
        bool blinks = false;
        for (const art::ArtCell& c : a.cells) {
            // The glyph check covers left-out cells too, while blinking counts only in written
            // ones.
            EXPECT_NE(c.character, 198) << name;
            EXPECT_NE(c.character, 199) << name;
            if (c.written && (c.attribute & 0x80)) blinks = true;
        }
        // Works both ways: "hidden" must have a blinking cell, and no other picture may.
        EXPECT_EQ(blinks, std::string(name) == "hidden") << name;
    }
}

TEST_F(ReaderArt, LetterTextRowsAreLightGreyWithTwoEmptyRows) {
    art::ArtSource a = load("letter");
    for (int r = 11; r <= 20; ++r)
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(at(a, c, r).attribute, 0x07) << "(" << c << "," << r << ")";
            // The two rows that must hold nothing but spaces.
            if (r == 13 || r == 19) {
                ASSERT_EQ(at(a, c, r).character, ' ') << "(" << c << "," << r << ")";
            }
        }
}

TEST_F(ReaderArt, ReaderFrameLeavesTheFieldsBlankAndCarriesTheStatusRow) {
    art::ArtSource a = load("reader_frame");
    for (int c = 5; c <= 78; ++c)
        if (c < 27 || c == 30 || c > 34) {
            EXPECT_TRUE(blankOnBlack(at(a, c, 8))) << "(" << c << ",8)";
        }
    for (int c = 8; c <= 51; ++c) EXPECT_TRUE(blankOnBlack(at(a, c, 9))) << "(" << c << ",9)";
    for (int c = 27; c <= 29; ++c) EXPECT_EQ(at(a, c, 8).attribute & 0x70, 0) << "(" << c << ",8)";
    // In code page 437, 31 and 30 are the down and up triangles and 17 is the left one.
    EXPECT_EQ(at(a, 3, 23).character, 31);
    EXPECT_EQ(at(a, 4, 23).character, 30);
    EXPECT_EQ(at(a, 70, 23).character, 17);
    for (int c = 52; c <= 66; ++c) {
        EXPECT_EQ(at(a, c, 23).character, ' ') << c;
        EXPECT_EQ(at(a, c, 23).attribute, 0x08) << c;
    }
}

TEST_F(ReaderArt, PopupTemplateHasTheListAreaStripeAndTransparentOutline) {
    art::ArtSource a = load("popup");
    ASSERT_EQ(a.kind, art::ArtKind::Template);
    // Indexed by row from 1 to 15; element 0 stays unused.
    int transparent[16] = {};
    for (int r = 1; r <= 15; ++r)
        for (int c = 1; c <= 47; ++c) {
            const art::ArtCell& cell = at(a, c, r);
            // Cells holding 0xD3 are counted as transparent, and their attribute is not looked at.
            if (cell.character == 0xD3) {
                ++transparent[r];
            } else if (r <= 2) {
                EXPECT_TRUE(cell.attribute == 0x05 || cell.attribute == 0x5D) << "(" << c << "," << r << ")";
            }
        }
    // With the count of 2 expected for row 1, these two checks fix exactly where its transparent
    // cells are.
    EXPECT_EQ(at(a, 7, 1).character, 0xD3);
    EXPECT_EQ(at(a, 8, 1).character, 0xD3);
    for (int r = 1; r <= 15; ++r) {
        int expected = r == 1 ? 2 : r == 13 ? 1 : r == 14 ? 15 : r == 15 ? 33 : 0;
        EXPECT_EQ(transparent[r], expected) << "row " << r;
    }
    for (int r = 3; r <= 9; ++r) {
        for (int c = 6; c <= 44; ++c) {
            // This corner cell belongs to the stripe and is checked after the loop.
            if (r == 9 && c == 44) continue;
            EXPECT_EQ(at(a, c, r).character, ' ') << "(" << c << "," << r << ")";
            // Foreground and background are both colour 5.
            EXPECT_EQ(at(a, c, r).attribute, 0x55) << "(" << c << "," << r << ")";
        }
        // A full block shows only its foreground, so 0xDB with 0x05 looks the same as a space with
        // 0x55; the test still tells the two apart.
        EXPECT_EQ(at(a, 45, r).character, 0xDB);
        EXPECT_EQ(at(a, 45, r).attribute, 0x05);
        EXPECT_EQ(at(a, 46, r).character, ' ');
        EXPECT_EQ(at(a, 46, r).attribute, 0x55);
    }
    EXPECT_EQ(at(a, 44, 9).character, 0xDB);
    EXPECT_EQ(at(a, 44, 9).attribute, 0x05);
}

}  // namespace
