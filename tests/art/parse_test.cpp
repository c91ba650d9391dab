// The art source format: what a well-formed file gives, and that every fault names its file
// and line and says what to change.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tools/art/art.h"

namespace {

using art::ArtKind;
using art::ArtSource;

// Looks up a parsed cell by column and row, both from 1, and returns a reference that lives only
// as long as the source. The tests here pass whole art files as strings to parseArt(), whose
// second argument is just the name that messages begin with. Sound text is checked through the
// resulting cells; faulty text must throw an ArtError whose message is compared by file, line and
// wording. One table holds a single fault per entry, and a later test checks how several faults
// share one error.
const art::ArtCell& cellAt(const ArtSource& a, int column, int row) {
    return a.cells[static_cast<std::size_t>(row - 1) * a.columns + (column - 1)];
}

TEST(ArtParse, LayersGiveCharactersColoursAndLeftOutCells) {
    const char* text =
        "\xEF\xBB\xBF# a comment before the header\r\n"
        "picture closing   # trailing note\r\n"
        "\r\n"
        "size 6x4\r\n"
        "--- text\r\n"
        "A☺╙▓⌂\r\n"      // short: padded with spaces
        "#c\r\n"       // not a comment: layer lines are rows
        "↑↓→←∟\r\n"
        "--- fg\r\n"
        "F0a1c2\r\n"
        "12....\r\n"     // row 2: two cells, then left out
        "444444\r\n"     // row 4: beyond the layer's last line, all left out
        "--- bg\r\n"
        "0.79F\r\n"      // '.' is 0, 8-F blink; the short rest is 0
        "\r\n"
        "\r\n"           // blank lines past the last row are ignored
        "\r\n";
    ArtSource a = art::parseArt(text, "closing.art");
    EXPECT_EQ(a.kind, ArtKind::Picture);
    EXPECT_EQ(a.name, "closing");
    EXPECT_EQ(a.columns, 6);
    EXPECT_EQ(a.rows, 4);
    EXPECT_EQ(a.headerLine, 2);
    ASSERT_EQ(a.cells.size(), 24u);

    const std::uint8_t characters[] = {'A', 0x01, 0xD3, 0xB2, 0x7F, ' '};
    // The bg digit is the high half and the fg digit the low half. Column 3 has bg 7 and fg a,
    // giving 0x7A; column 4 has bg 9, whose top bit is blinking, giving 0x91. Column 6 lies past
    // the end of the bg row, so its background is 0.
    const std::uint8_t attributes[] = {0x0F, 0x00, 0x7A, 0x91, 0xFC, 0x02};
    for (int c = 1; c <= 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(cellAt(a, c, 1).written);
        EXPECT_EQ(cellAt(a, c, 1).character, characters[c - 1]);
        EXPECT_EQ(cellAt(a, c, 1).attribute, attributes[c - 1]);
    }
    EXPECT_EQ(cellAt(a, 1, 2).character, '#');
    EXPECT_EQ(cellAt(a, 2, 2).character, 'c');
    EXPECT_TRUE(cellAt(a, 2, 2).written);
    // The fg layer decides whether a cell is written: row 2 reads "12....", so cells 1 and 2 are
    // written and the rest are left out.
    EXPECT_FALSE(cellAt(a, 3, 2).written);
    // The five arrows and the corner sign are consecutive in code page 437, from 0x17 + 1 = 24 to
    // 0x17 + 5 = 28.
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(cellAt(a, c, 3).character, 0x17 + c) << c;  // ↑ is 24
    // The text row has five characters, yet the sixth cell is written because fg gives it a 4.
    EXPECT_EQ(cellAt(a, 6, 3).attribute, 0x04);
    for (int c = 1; c <= 6; ++c) EXPECT_FALSE(cellAt(a, c, 4).written) << c;
}

TEST(ArtParse, MissingBackgroundLayerAndTrailingRowsLeaveDefaults) {
    std::string fg;
    // All 25 fg rows are spelled out because a screen may not stop early; the text layer may, and
    // is filled with spaces.
    for (int r = 0; r < 25; ++r) fg += std::string(80, 'E') + "\n";
    ArtSource s = art::parseArt("screen\nsize 80x25\n--- text\nX\n--- fg\n" + fg, "s.art");
    EXPECT_EQ(s.kind, ArtKind::Screen);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(cellAt(s, 1, 1).character, 'X');
    EXPECT_EQ(cellAt(s, 80, 25).character, ' ');
    // With no bg layer the background is 0, so 'E' gives 0x0E in each of the 2000 cells.
    for (const art::ArtCell& c : s.cells) {
        ASSERT_TRUE(c.written);
        ASSERT_EQ(c.attribute, 0x0E);
    }
}

// One faulty file. The line counts from 1 over the whole text, header included, and must be the
// one the message gives.
struct BadArt {
    const char* what;
    std::string text;
    int line;
    const char* says;  // part of the message
};

std::string rows(int count, const std::string& row) {
    std::string out;
    for (int i = 0; i < count; ++i) out += row + "\n";
    return out;
}

class ArtParseErrors : public ::testing::TestWithParam<BadArt> {};

TEST_P(ArtParseErrors, NameFileLineAndWhatToChange) {
    const BadArt& bad = GetParam();
    try {
        art::parseArt(bad.text, "dir/bad.art");
        // Reached only if parseArt() returns without throwing.
        FAIL() << "no error for: " << bad.what;
    } catch (const art::ArtError& e) {
        std::string message = e.what();
        // rfind() with position 0 can match only at the start, so this tests for a prefix such as
        // "dir/bad.art:7: ".
        EXPECT_EQ(message.rfind("dir/bad.art:" + std::to_string(bad.line) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(bad.says), std::string::npos) << message;
    }
}

const std::string kHead = "picture p\nsize 4x2\n";  // layers start on line 3

INSTANTIATE_TEST_SUITE_P(
    Cases, ArtParseErrors,
    ::testing::Values(
        BadArt{"bad foreground digit", kHead + "--- text\nabcd\n--- fg\n7777\n77G7\n", 7, "column 3: 'G' is not a foreground colour"},
        BadArt{"bad background digit", kHead + "--- text\n--- fg\n7777\n--- bg\n00x0\n", 7, "column 3: 'x' is not a background"},
        BadArt{"left out in mid-row", kHead + "--- text\n--- fg\n7.77\n", 5, "column 3: a written cell after a left-out one (the '.' at column 2)"},
        BadArt{"space as a colour", kHead + "--- text\n--- fg\n77 7\n", 5, "column 3: ' ' is not a foreground colour"},
        BadArt{"missing fg layer", kHead + "--- text\nabcd\n", 4, "no '--- fg' layer"},
        BadArt{"missing text layer", kHead + "--- fg\n7777\n", 4, "no '--- text' layer"},
        BadArt{"character without a code page 437 form", kHead + "--- text\nab☃d\n--- fg\n", 4, "column 3: character U+2603 '☃' has no code page 437 form"},
        BadArt{"text row too wide", kHead + "--- text\nabcde\n--- fg\n", 4, "column 5: the text row is 5 characters wide but 'size' gives 4"},
        BadArt{"fg row too wide", kHead + "--- text\n--- fg\n77777\n", 5, "the fg row is 5 cells wide"},
        BadArt{"more rows than the size", kHead + "--- text\na\nb\nc\n--- fg\n", 6, "more rows than 'size' gives (2 on line 2)"},
        BadArt{"tab in the text", kHead + "--- text\na\tb\n--- fg\n", 4, "column 2: a tab character"},
        BadArt{"control character", kHead + "--- text\na\x07" "b\n--- fg\n", 4, "control character U+0007: write its code page 437 form '•'"},
        BadArt{"invalid UTF-8", kHead + "--- text\na\xC3(\n--- fg\n", 4, "column 2: the file is not valid UTF-8"},
        BadArt{"unknown layer", kHead + "--- colour\n", 3, "unknown layer 'colour'"},
        BadArt{"duplicate layer", kHead + "--- text\n--- fg\n--- text\n", 5, "a second 'text' layer (the first starts on line 3)"},
        BadArt{"unknown header line", "picture p\nsise 4x2\n", 2, "unknown line 'sise 4x2'"},
        // Bytes that would drive the user's terminal are quoted as \xNN.
        BadArt{"escape sequence in a header line", "picture p\n\x1B]0;owned\x07\n", 2, "unknown line '\\x1B]0;owned\\x07'"},
        BadArt{"C1 control in the text", kHead + "--- text\na\xC2\x9B" "b\n--- fg\n", 4, "column 2: character U+009B has no code page 437 form"},
        BadArt{"no kind line", "size 4x2\n", 1, "no kind line"},
        BadArt{"no size line", "picture p\n--- text\n", 2, "before the 'size COLUMNSxROWS' line"},
        BadArt{"size off the screen", "picture p\nsize 81x2\n", 2, "does not fit the 80x25 screen"},
        BadArt{"malformed size", "picture p\nsize 4*2\n", 2, "'size COLUMNSxROWS'"},
        BadArt{"picture without a name", "picture\nsize 4x2\n", 1, "write 'picture NAME'"},
        BadArt{"drawn line that is all comment", "picture p\ndrawn #5\n", 2, "write 'drawn name VALUE'"},
        BadArt{"screen not 80x25", "screen\nsize 80x24\n", 2, "write 'size 80x25'"},
        BadArt{"pop-up template not 47x15", "template popup\nsize 47x14\n", 2, "write 'size 47x15'"},
        BadArt{"template with a left-out cell", "template t\nsize 3x1\n--- text\n--- fg\n7.7\n", 5, "column 2: '.' (left out): a template has every cell written"},
        BadArt{"template row ending early", "template t\nsize 3x1\n--- text\n--- fg\n77\n", 5, "column 3: the fg row ends early"},
        BadArt{"screen missing rows", "screen\nsize 80x25\n--- text\n--- fg\n" + rows(24, std::string(80, '7')), 28, "stops before row 25"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique, so two descriptions must still differ once their other characters become '_'.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(ArtLoad, UnreadableFileIsAnArtErrorNamingIt) {
    // The folder does not exist either, so the open is bound to fail. The message still carries a
    // line number, 1, to keep the usual form.
    const std::filesystem::path missing = std::filesystem::path(EMAG_BINARY_DIR) / "no-such-dir" / "gone.art";
    try {
        art::loadArt(missing);
        FAIL() << "no error";
    } catch (const art::ArtError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(missing.string() + ":1: cannot read the file (No such file or directory)", 0), 0u) << e.what();
    }
}

}  // namespace

namespace {

// Every faulty header line is reported; the layers are not read after one (they have no
// meaning without a sound header), but every faulty row of sound layers is.
TEST(ArtParse, EveryFaultInOneError) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;  // the message's lines start so, in this order
    } cases[] = {
        {"header lines", "picture p\nsise 4x2\ndate 1996\nsize 4x2\n--- text\n\t\n--- fg\nZ\n",
         {"a.art:2: unknown line", "a.art:3: write the date"}},
        {"layer rows", "picture p\nsize 2x3\n--- text\n☃\n--- fg\nG\n7.7\n--- bg\nz\n",
         {"a.art:4: column 1: character U+2603", "a.art:6: column 1: 'G'", "a.art:7: column 3: the fg row is 3",
          "a.art:9: column 1: 'z' is not a background"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            art::parseArt(c.text, "a.art");
            ADD_FAILURE() << "no error";
        } catch (const art::ArtError& e) {
            std::stringstream message(e.what());
            std::vector<std::string> got;
            for (std::string line; std::getline(message, line);) got.push_back(line);
            // Requires the exact number of messages, so an extra one fails too. It must stop the
            // test on a mismatch, because the loop below indexes both lists together.
            ASSERT_EQ(got.size(), c.lines.size()) << e.what();
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].rfind(c.lines[k], 0), 0u) << got[k];
        }
    }
}

}  // namespace
