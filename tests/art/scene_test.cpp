// The art scene's formats: hand-written ANSI files read cell for cell, SAUCE in and out,
// .bin and XBin cells, bad files, and every shipped picture through all three and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "machine/vga.h"
#include "tools/art/scene.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The file of an art source; what the format leaves out is not the question here.
std::vector<std::uint8_t> exported(const art::ArtSource& source, formats::SceneFormat format) {
    std::vector<std::string> warnings;
    return formats::exportScene(art::drawingOf(source), format, warnings);
}

// A SAUCE record as art tools write it, with its comment block and end-of-file marker.
Bytes sauce(int dataType, int fileType, int width, int rows, std::uint8_t flags,
            const std::vector<std::string>& comments = {}) {
    Bytes out = {0x1A};
    auto field = [&](std::string v, std::size_t n, char pad) {
        v.resize(n, pad);
        out.insert(out.end(), v.begin(), v.end());
    };
    if (!comments.empty()) {
        field("COMNT", 5, ' ');
        for (const std::string& c : comments) field(c, 64, ' ');
    }
    field("SAUCE00", 7, ' ');
    field("Neon Tower", 35, ' ');
    field("vexx", 20, ' ');
    field("cathode kids", 20, ' ');
    field("19961224", 8, ' ');
    out.insert(out.end(), {0, 0, 0, 0, static_cast<std::uint8_t>(dataType), static_cast<std::uint8_t>(fileType),
                           static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(rows >> 8), 0, 0, 0, 0,
                           static_cast<std::uint8_t>(comments.size()), flags});
    field("IBM VGA50", 22, '\0');
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Probe {
    int column, row;  // from 1
    char character;   // 0: the cell is left out
    std::uint8_t attribute = 0x07;
};

struct AnsiCase {
    const char* name;
    Bytes file;
    int columns, rows;
    std::vector<Probe> probes;
    const char* warning = nullptr;  // a part of the one warning expected
};

std::string row80(char c) { return std::string(80, c); }

class AnsiImport : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiImport, CellForCell) {
    const AnsiCase& t = GetParam();
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(t.file, formats::SceneFormat::Ansi, {}, warnings);
    EXPECT_EQ(d.columns, t.columns);
    EXPECT_EQ(d.rows, t.rows);
    for (const Probe& p : t.probes) {
        SCOPED_TRACE("column " + std::to_string(p.column) + " row " + std::to_string(p.row));
        ASSERT_LE(p.row, d.rows);
        const art::ArtCell& cell = d.cells[static_cast<std::size_t>(p.row - 1) * d.columns + p.column - 1];
        if (!p.character) {
            EXPECT_FALSE(cell.written);
            continue;
        }
        EXPECT_TRUE(cell.written);
        EXPECT_EQ(cell.character, static_cast<std::uint8_t>(p.character));
        EXPECT_EQ(cell.attribute, p.attribute);
    }
    if (t.warning) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(t.warning), std::string::npos) << warnings[0];
    } else {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AnsiImport,
    ::testing::Values(
        AnsiCase{"LinesAndCellsLeftOut", bytes("AB\r\nC"), 80, 2, {{1, 1, 'A'}, {2, 1, 'B'}, {3, 1, 0}, {1, 2, 'C'}}},
        AnsiCase{"LineFeedAloneStartsTheRow", bytes("AB\nC"), 80, 2, {{1, 2, 'C'}}},
        AnsiCase{"WrapsAtColumn80", bytes(row80('x') + "y"), 80, 2, {{80, 1, 'x'}, {1, 2, 'y'}}},
        AnsiCase{"FullRowThenNewLineLeavesARow", bytes(row80('x') + "\r\ny"), 80, 3, {{1, 2, 0}, {1, 3, 'y'}}},
        AnsiCase{"ColoursInAnsiOrder", bytes("\x1b[31mR\x1b[34mB\x1b[43mY\x1b[0mN"), 80, 1,
                 {{1, 1, 'R', 0x04}, {2, 1, 'B', 0x01}, {3, 1, 'Y', 0x61}, {4, 1, 'N', 0x07}}},
        AnsiCase{"BoldBlinkAndTheirEnds", bytes("\x1b[1;32mA\x1b[5;44mB\x1b[22mC\x1b[25;39;49mD"), 80, 1,
                 {{1, 1, 'A', 0x0A}, {2, 1, 'B', 0x9A}, {3, 1, 'C', 0x92}, {4, 1, 'D', 0x07}}},
        AnsiCase{"ReverseSwapsTheColours", bytes("\x1b[34;47;7mR\x1b[27mN"), 80, 1, {{1, 1, 'R', 0x17}, {2, 1, 'N', 0x71}}},
        AnsiCase{"EmptyParametersAreDefaults", bytes("\x1b[1;;31mA\x1b[mB"), 80, 1, {{1, 1, 'A', 0x04}, {2, 1, 'B', 0x07}}},
        AnsiCase{"CursorMovement", bytes("\x1b[3;5HX\x1b[2AY\x1b[10DZ\x1b[BW\x1b[3CV"), 80, 3,
                 {{5, 3, 'X'}, {6, 1, 'Y'}, {1, 1, 'Z'}, {2, 2, 'W'}, {6, 2, 'V'}}},
        AnsiCase{"CursorStopsAtTheEdges", bytes("\x1b[200CQ\x1b[5AR\x1b[300D\x1b[BS\x1b[0;0HT"), 80, 2,
                 {{80, 1, 'Q'}, {1, 1, 'T'}, {1, 2, 'S'}}},
        AnsiCase{"PositionDefaultsToHome", bytes("ab\x1b[HX\x1b[;3fY"), 80, 1, {{1, 1, 'X'}, {2, 1, 'b'}, {3, 1, 'Y'}}},
        AnsiCase{"SaveAndRestore", bytes("A\x1b[sBC\r\n\x1b[uD"), 80, 1, {{1, 1, 'A'}, {2, 1, 'D'}, {3, 1, 'C'}}},
        AnsiCase{"EraseToTheEndOfTheLine", bytes("ABCD\x1b[3D\x1b[K"), 80, 1, {{1, 1, 'A'}, {2, 1, 0}, {4, 1, 0}}},
        AnsiCase{"EraseInColourWritesBlanks", bytes("AB\x1b[44m\x1b[2K"), 80, 1, {{1, 1, ' ', 0x17}, {80, 1, ' ', 0x17}}},
        AnsiCase{"EraseScreenGoesHome", bytes("XY\r\nZ\x1b[2JW"), 80, 1, {{1, 1, 'W'}, {2, 1, 0}}},
        AnsiCase{"EraseToTheStart", bytes("ABCD\x1b[2D\x1b[1K"), 80, 1, {{1, 1, 0}, {3, 1, 0}, {4, 1, 'D'}}},
        AnsiCase{"ControlPicturesAreCharacters", bytes("\x01\x02\x7f"), 80, 1, {{1, 1, 1}, {2, 1, 2}, {3, 1, 0x7F}}},
        AnsiCase{"TerminalModesAreIgnored", bytes("\x1b[?7hA\x1b[=7lB"), 80, 1, {{1, 1, 'A'}, {2, 1, 'B'}}},
        AnsiCase{"EndOfFileMarkerEndsThePicture", bytes("A\x1a\x42"), 80, 1, {{1, 1, 'A'}, {2, 1, 0}}},
        AnsiCase{"FileEndsInsideAnEscape", bytes("A\x1b[1;3"), 80, 1, {{1, 1, 'A'}}, "offset 1: the file ends inside an escape"},
        AnsiCase{"FileEndsAfterEscape", bytes("A\x1b"), 80, 1, {{1, 1, 'A'}}, "offset 1: the file ends inside an escape"},
        AnsiCase{"UnknownSequence", bytes("\x1b[6nA"), 80, 1, {{1, 1, 'A'}}, "offset 0: escape sequence ending in 6Eh"},
        AnsiCase{"CursorBeyondTheScreenWithoutDrawing", bytes("A\x1b[40;1H\x1b[1;1HB"), 80, 1, {{1, 1, 'B'}}},
        AnsiCase{"SauceGivesTheSize", bytes("A") + sauce(1, 1, 47, 15, 0), 47, 15, {{1, 1, 'A'}, {1, 15, 0}}},
        AnsiCase{"SauceWithComments", bytes("A") + sauce(1, 1, 80, 2, 0, {"first", "second"}), 80, 2, {{1, 1, 'A'}}},
        AnsiCase{"TabsMoveToTheNextStop", bytes("A\tB"), 80, 1, {{2, 1, 0}, {9, 1, 'B'}}},
        AnsiCase{"TabPastTheLastStopWrapsToTheNextRow", bytes(std::string(75, 'x') + "\tB"), 80, 2, {{76, 1, 0}, {1, 2, 'B'}}},
        AnsiCase{"RepeatedUnknownSequenceIsOneWarning", bytes("\x1b[6n\x1b[6nA\x1b[6n"), 80, 1, {{1, 1, 'A'}},
                 "offset 0: escape sequence ending in 6Eh is not one DOS art uses; it is ignored (3 times)"},
        AnsiCase{"PabloDrawColoursMapToTheNearest", bytes("\x1b[1;255;0;0tR\x1b[0;0;0;170tB"), 80, 1,
                 {{1, 1, 'R', 0x04}, {2, 1, 'B', 0x14}}, "2 colours beyond the 16 (24-bit or 256-colour) mapped to the nearest of 16"},
        AnsiCase{"TrueAnd256ColoursMapToTheNearest",
                 bytes("\x1b[38;2;255;255;85mY\x1b[48;2;255;255;255mW\x1b[38;5;9mX\x1b[38;5;196mZ"), 80, 1,
                 {{1, 1, 'Y', 0x0E}, {2, 1, 'W', 0x7E}, {3, 1, 'X', 0x7C}, {4, 1, 'Z', 0x74}},
                 "3 colours beyond the 16"},
        AnsiCase{"ThousandsOfColoursAreOneWarning", [] {
                     std::string s;
                     for (int i = 0; i < 1234; ++i) s += "\x1b[38;2;1;2;3m";
                     return bytes(s + "A");
                 }(), 80, 1, {{1, 1, 'A', 0x00}}, "1,234 colours beyond the 16"},
        AnsiCase{"BrightBackgroundsWithIceColours", bytes("\x1b[48;2;255;255;255mW") + sauce(1, 1, 80, 1, 0x05), 80, 1,
                 {{1, 1, 'W', 0xF7}}, "1 colour beyond the 16"}),
    [](const auto& info) { return std::string(info.param.name); });

// SAUCE's fields come in as the art file's info lines and go out again the same.
TEST(Sauce, FieldsAndCommentsTravel) {
    for (bool withComments : {false, true}) {
        SCOPED_TRACE(withComments ? "with comments" : "without comments");
        std::vector<std::string> comments;
        if (withComments) comments = {"drawn for issue five", "", "greets to the basement"};
        std::vector<std::string> warnings;
        formats::SceneDrawing d = formats::importScene(bytes("\x1b[1mA") + sauce(1, 1, 80, 2, 0x03, comments),
                                               formats::SceneFormat::Ansi, {}, warnings);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(d.info.title, "Neon Tower");
        EXPECT_EQ(d.info.author, "vexx");
        EXPECT_EQ(d.info.group, "cathode kids");
        EXPECT_EQ(d.info.date, "19961224");
        EXPECT_EQ(d.info.font, "IBM VGA50");
        EXPECT_TRUE(d.info.iceColours);
        EXPECT_EQ(d.info.dots, 8);
        EXPECT_EQ(d.info.notes, comments);

        art::ArtSource a = art::artOfDrawing(d, "tower");
        std::string text = art::writeArt(a);
        EXPECT_NE(text.find("title Neon Tower\nauthor vexx\ngroup cathode kids\ndate 19961224\nfont IBM VGA50\n"
                            "flags ice 8dot\n"),
                  std::string::npos)
            << text;
        art::ArtSource parsed = art::parseArt(text, "tower.art");
        for (formats::SceneFormat f : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
            formats::SceneDrawing back = formats::importScene(exported(parsed, f), f, {}, warnings);
            EXPECT_EQ(art::writeArt(art::artOfDrawing(back, "tower")), text);
        }
        EXPECT_TRUE(warnings.empty());
    }
}

// Padding on either side is not part of a field, so the art file's info lines read back alike.
TEST(Sauce, PaddedFieldsComeInTrimmed) {
    Bytes file = bytes("A") + sauce(1, 1, 80, 1, 0);
    const std::size_t record = file.size() - 128;
    std::copy_n("  Neon    ", 10, file.begin() + record + 7);
    std::copy_n("  IBM VGA\0", 10, file.begin() + record + 106);
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(file, formats::SceneFormat::Ansi, {}, warnings);
    EXPECT_EQ(d.info.title, "Neon");
    EXPECT_EQ(d.info.font, "IBM VGA");
    std::string text = art::writeArt(art::artOfDrawing(d, "p"));
    EXPECT_EQ(art::writeArt(art::parseArt(text, "p.art")), text);
}

// Every flag comes in as the art file's flags line and goes out the same in all three formats.
TEST(Sauce, FlagsTravelWhole) {
    struct Case {
        std::uint8_t flags;
        const char* line;  // the art file's flags line, "" for none
    } cases[] = {
        {0x00, "flags anydots"}, {0x01, "flags ice anydots"}, {0x02, "flags 8dot"}, {0x04, ""},
        {0x0C, "flags stretch"}, {0x14, "flags square"}, {0x18, "flags anydots stretch square"}, {0x13, "flags ice 8dot square"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        std::vector<std::string> warnings;
        formats::SceneDrawing d =
            formats::importScene(bytes("A") + sauce(1, 1, 80, 1, c.flags), formats::SceneFormat::Ansi, {}, warnings);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        const std::string text = art::writeArt(art::artOfDrawing(d, "p"));
        if (*c.line) EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
        else EXPECT_EQ(text.find("flags"), std::string::npos) << text;
        for (formats::SceneFormat f : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
            const Bytes file = exported(art::parseArt(text, "p.art"), f);
            EXPECT_EQ(file[file.size() - 128 + 105], c.flags) << static_cast<int>(f);
        }
    }
}

// A damaged record: cut short, or followed by stray bytes. What it holds is kept, with a warning.
TEST(Sauce, DamagedRecordIsKeptWithAWarning) {
    struct Case {
        const char* name;
        Bytes file;
        const char* warning;
    };
    const Bytes whole = bytes("A") + sauce(1, 1, 80, 1, 0x01);
    const Case cases[] = {
        {"cut short", Bytes(whole.begin(), whole.end() - 30), "offset 2: the SAUCE record is cut short (98 of its 128 bytes)"},
        {"stray bytes after it", whole + bytes("\r\n"), "offset 130: 2 bytes after the SAUCE record; they are ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        formats::SceneDrawing d = formats::importScene(c.file, formats::SceneFormat::Ansi, {}, warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
        EXPECT_EQ(d.info.title, "Neon Tower");
        EXPECT_EQ(d.columns, 80);
        EXPECT_EQ(d.cells[0].character, 'A');
        EXPECT_FALSE(d.cells[1].written);  // the record is not drawn
    }
}

TEST(Sauce, MissingCommentBlockIsAWarning) {
    Bytes file = bytes("A") + sauce(1, 1, 80, 1, 0);
    file[file.size() - 128 + 104] = 2;  // two comment lines, but no block
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(file, formats::SceneFormat::Ansi, {}, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("offset 106: SAUCE gives 2 comment lines"), std::string::npos) << warnings[0];
    EXPECT_TRUE(d.info.notes.empty());
    EXPECT_EQ(d.info.title, "Neon Tower");
}

// Larger than 80x25: refused with the offset of the first cell outside, or read whole.
TEST(TooLarge, RefusedOrReadWhole) {
    struct Case {
        const char* name;
        formats::SceneFormat format;
        Bytes file;
        std::size_t offset;  // where the refusal points
        int columns, rows;   // read whole
        const char* says = "";
    };
    Bytes bin = Bytes(80 * 26 * 2, 0x41) + sauce(5, 40, 0, 0, 0);
    Bytes wideBin = Bytes(160 * 2 * 2, 0x41) + sauce(5, 80, 0, 0, 0);
    Bytes xbin = bytes("XBIN\x1a") + Bytes{100, 0, 2, 0, 16, 0} + Bytes(200 * 2, 0x41);
    const Case cases[] = {
        {"ansi row 26", formats::SceneFormat::Ansi, bytes("A\x1b[26;3HB"), 8, 80, 26, "reaches row 26 column 3"},
        {"ansi past row 10,000", formats::SceneFormat::Ansi, bytes("A\x1b[9999;1H\n\n\nB"), 13, 80, 10002,
         "reaches row 10002 column 1"},
        {"ansi wide SAUCE", formats::SceneFormat::Ansi, bytes("A" + std::string(100, 'x')) + sauce(1, 1, 132, 1, 0), 102 + 96,
         132, 1},
        {"bin 26 rows", formats::SceneFormat::Bin, bin, 80 * 25 * 2, 80, 26},
        {"bin 160 columns", formats::SceneFormat::Bin, wideBin, wideBin.size() - 128 + 95, 160, 2},
        {"xbin 100 columns", formats::SceneFormat::XBin, xbin, 5, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        try {
            formats::importScene(c.file, c.format, {}, warnings);
            ADD_FAILURE() << "not refused";
        } catch (const formats::SceneError& e) {
            EXPECT_EQ(e.offset, c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("(--cut, --at ROW,COL) or split it into screens (--split DIR)"),
                      std::string::npos)
                << e.what();
        }
        formats::SceneDrawing d = formats::importScene(c.file, c.format, {.whole = true}, warnings);
        EXPECT_EQ(d.columns, c.columns);
        EXPECT_EQ(d.rows, c.rows);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(d.cells[0].character, 'A');
        formats::SceneDrawing part = formats::screenOf(d, d.rows - 1, 0);  // the last row, on an 80x25 screen
        EXPECT_EQ(part.rows, 1);
        EXPECT_EQ(part.columns, std::min(c.columns, 80));
        const char last = c.format == formats::SceneFormat::Ansi && c.rows > 1 ? 'B' : 'A';
        EXPECT_TRUE(std::any_of(part.cells.begin(), part.cells.end(), [&](const formats::Cell& x) {
            return x.written && x.character == last;
        }));
    }
}

// A .bin file's width: --width, else its SAUCE record's, else 160 columns, which a refusal names.
TEST(Bin, WidthFromTheOptionSauceOrTheConvention) {
    struct Case {
        const char* name;
        Bytes file;
        int width;          // --width
        int columns, rows;  // 0x0: refused
        const char* says = nullptr;
    };
    const Bytes screen(80 * 25 * 2, 0x41);
    const Case cases[] = {
        {"no SAUCE: 160 columns", screen, 0, 0, 0, "offset 0: read as 160 columns (no SAUCE record gives the width; "
                                                  "--width N gives it): the picture is 160 columns wide"},
        {"no SAUCE, --width 80", screen, 80, 80, 25},
        {"SAUCE gives 80", screen + sauce(5, 40, 0, 0, 0), 0, 80, 25},
        {"--width over SAUCE", Bytes(40 * 2, 0x41) + sauce(5, 40, 0, 0, 0), 20, 20, 2},
        {"no SAUCE, a short row", Bytes(30 * 2, 0x41), 0, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        try {
            formats::SceneDrawing d = formats::importScene(c.file, formats::SceneFormat::Bin, {.binWidth = c.width}, warnings);
            EXPECT_EQ(d.columns, c.columns);
            EXPECT_EQ(d.rows, c.rows);
            EXPECT_EQ(c.says, nullptr) << "not refused";
        } catch (const formats::SceneError& e) {
            ASSERT_NE(c.says, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
        }
    }
    // Read whole at the convention's width, the width is a warning: the picture may be garbled.
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(screen, formats::SceneFormat::Bin, {.whole = true}, warnings);
    EXPECT_EQ(d.columns, 160);
    EXPECT_EQ(d.rows, 13);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("read as 160 columns", 0), 0u) << warnings[0];
}

TEST(BadFiles, ClearMessageWithTheOffset) {
    struct Case {
        const char* name;
        formats::SceneFormat format;
        Bytes file;
        std::size_t offset;
        const char* message;
    };
    Bytes header = bytes("XBIN\x1a") + Bytes{2, 0, 1, 0, 16};
    const Case cases[] = {
        {"empty", formats::SceneFormat::Ansi, {}, 0, "the file is empty"},
        {"bin without cells", formats::SceneFormat::Bin, bytes("\x1a"), 0, "no cells"},
        {"not xbin", formats::SceneFormat::XBin, bytes("XBIM\x1a\x02\x00\x01\x00\x10\x00"), 0, "not an XBin file"},
        {"xbin header cut", formats::SceneFormat::XBin, bytes("XBIN\x1a\x50"), 6, "inside the XBin header"},
        {"xbin header cut by SAUCE", formats::SceneFormat::XBin,
         bytes("XBIN\x1a") + Bytes{2, 0, 1, 0} + sauce(6, 0, 0, 0, 0), 10, "inside the XBin header"},
        {"xbin no cells", formats::SceneFormat::XBin, bytes("XBIN\x1a") + Bytes{0, 0, 1, 0, 16, 0}, 5, "no cells"},
        {"xbin palette cut", formats::SceneFormat::XBin, header + Bytes{1} + Bytes(20, 0), 31, "inside the XBin palette"},
        {"xbin font cut", formats::SceneFormat::XBin, header + Bytes{2} + Bytes(100, 0), 111, "inside the XBin font"},
        {"xbin font height", formats::SceneFormat::XBin, bytes("XBIN\x1a") + Bytes{2, 0, 1, 0, 0, 2}, 9, "0 rows high"},
        {"xbin cells cut", formats::SceneFormat::XBin, header + Bytes{0, 'a', 7}, 13, "cell 1 of the 2"},
        {"xbin run cut", formats::SceneFormat::XBin, header + Bytes{4, 0x01, 'a', 7}, 14, "cell 1 of the 2"},
        {"ansi of endless erasures", formats::SceneFormat::Ansi,
         [] {
             std::string s;
             for (int i = 0; i < 270000; ++i) s += "\x1b[2J";
             return bytes(s);
         }(),
         (64 * formats::kMostCells / 2000) * 4, "erases more than 536,870,912 cells"},
        {"xbin long run cut", formats::SceneFormat::XBin,
         bytes("XBIN") + Bytes{20, 0, 1, 0, 16, 4, 0x13} + Bytes(2 * 10 + 1, 'a'), 33, "cell 10 of the 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        try {
            formats::importScene(c.file, c.format, {}, warnings);
            ADD_FAILURE() << "accepted";
        } catch (const formats::SceneError& e) {
            EXPECT_EQ(e.offset, c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("offset " + std::to_string(c.offset) + ": ", 0), 0u) << e.what();
        }
    }
}

// A run past the picture's last cell is cut there, as viewers do, and said.
TEST(Xbin, RunPastThePictureIsAWarning) {
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(bytes("XBIN\x1a") + Bytes{2, 0, 1, 0, 16, 4, 0xC4, 'a', 7},
                                                   formats::SceneFormat::XBin, {}, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "offset 11: a run goes 3 cells past the picture's last cell; they are ignored");
    EXPECT_EQ(d.cells[1].character, 'a');
}

TEST(Formats, TheExtensionNamesTheFormat) {
    const std::pair<const char*, std::optional<formats::SceneFormat>> cases[] = {
        {"a.ANS", formats::SceneFormat::Ansi}, {"a.asc", formats::SceneFormat::Ansi}, {"a.NFO", formats::SceneFormat::Ansi},
        {"file_id.diz", formats::SceneFormat::Ansi}, {"a.bin", formats::SceneFormat::Bin}, {"a.XB", formats::SceneFormat::XBin},
        {"a.txt", std::nullopt}, {"ans", std::nullopt},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(formats::sceneFormatOf(name), format) << name;
}

// Every kind of XBin run, its palette and its glyphs.
TEST(Xbin, RunsPaletteAndFont) {
    Bytes file = bytes("XBIN\x1a") + Bytes{8, 0, 2, 0, 16, 0x07};
    Bytes palette(formats::defaultPalette().begin(), formats::defaultPalette().end());
    palette[3] = 0x3F;  // colour 1: red
    file = file + palette;
    Bytes font(emu::romFont8x16().begin(), emu::romFont8x16().end());
    font[0xC6 * 16 + 3] ^= 0xFF;
    file = file + font;
    file = file + Bytes{0x01, 'a', 0x07, 'b', 0x1F,   // two plain cells
                        0x41, 'c', 0x01, 0x02,        // two of 'c'
                        0x82, 0x4E, 'd', 'e', 'f',    // three on 4Eh
                        0xC0, 'g', 0x70,              // one of both
                        0xC7, 0, 0};                  // eight left out
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(file, formats::SceneFormat::XBin, {}, warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(d.columns, 8);
    ASSERT_EQ(d.rows, 2);
    const std::string chars = "abccdefg";
    const std::uint8_t attrs[] = {0x07, 0x1F, 0x01, 0x02, 0x4E, 0x4E, 0x4E, 0x70};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.cells[i].character, chars[i]) << i;
        EXPECT_EQ(d.cells[i].attribute, attrs[i]) << i;
        EXPECT_FALSE(d.cells[8 + i].written) << i;
    }
    ASSERT_TRUE(d.info.palette);
    EXPECT_EQ(Bytes(d.info.palette->begin(), d.info.palette->end()), palette);
    ASSERT_EQ(d.info.glyphs.size(), 1u);
    EXPECT_EQ(d.info.glyphs.begin()->first, 0xC6);
    EXPECT_EQ(d.info.glyphs.begin()->second[3], font[0xC6 * 16 + 3]);

    // Through an art file and out again: the same cells, palette and glyph.
    art::ArtSource a = art::parseArt(art::writeArt(art::artOfDrawing(d, "x")), "x.art");
    formats::SceneDrawing again = formats::importScene(exported(a, formats::SceneFormat::XBin), formats::SceneFormat::XBin, {}, warnings);
    EXPECT_EQ(again.info.palette, d.info.palette);
    EXPECT_EQ(again.info.glyphs, d.info.glyphs);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(again.cells[i].attribute, attrs[i]) << i;
}

TEST(Xbin, ScreenOfACheckpoint) {
    std::array<std::uint8_t, 4000> screen{};
    for (int i = 0; i < 2000; ++i) {
        screen[2 * i] = static_cast<std::uint8_t>(i % 7 ? 'a' + i % 26 : 0xDB);
        screen[2 * i + 1] = static_cast<std::uint8_t>(i / 80 % 3 ? 0x1E : 0x9F);
    }
    std::array<std::uint8_t, 4096> font{};
    std::copy(emu::romFont8x16().begin(), emu::romFont8x16().end(), font.begin());
    font[0xC7 * 16] = 0x81;
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(formats::screenXbin(screen, formats::defaultPalette(), font, true),
                                           formats::SceneFormat::XBin, {}, warnings);
    ASSERT_EQ(d.columns * d.rows, 2000);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(d.cells[i].character, screen[2 * i]) << i;
        ASSERT_EQ(d.cells[i].attribute, screen[2 * i + 1]) << i;
    }
    EXPECT_TRUE(d.info.iceColours);
    EXPECT_FALSE(d.info.palette);
    ASSERT_EQ(d.info.glyphs.size(), 1u);
    EXPECT_EQ(d.info.glyphs.begin()->first, 0xC7);
}

// Every shipped art file is in the writer's form. Import(export(x)) is x, byte for byte, with
// the fields exported filled from the sample issue's values (as the reader shows them), so
// that they come back as drawing.
TEST(RoundTrip, ShippedArtThroughEveryFormat) {
    const art::ArtValues values = art::loadArtValues(fs::path(EMAG_SOURCE_DIR) / "content/issue/issue.txt");
    for (const char* folder : {"content/issue/art", "content/issue/opening"})
        for (const auto& entry : fs::directory_iterator(fs::path(EMAG_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".art") continue;
            SCOPED_TRACE(entry.path().filename().string());
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            art::ArtSource source = art::parseArt(text, entry.path().string());
            EXPECT_EQ(art::writeArt(source), text);
            art::fillFields(source, values, entry.path().string());
            source.fields.clear();
            source.drawn.clear();  // what the picture draws stays with the issue
            const std::string filled = art::writeArt(source);
            for (formats::SceneFormat f : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
                SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
                std::vector<std::string> warnings;
                formats::SceneDrawing d = formats::importScene(exported(source, f), f, {}, warnings);
                EXPECT_TRUE(warnings.empty());
                EXPECT_EQ(art::writeArt(art::artOfDrawing(d, entry.path().stem().string())), filled);
            }
        }
}

// Fields go out as one `field` line a letter, in the order of the letters' first cells, and
// a fields layer whose rows end at their last field cell.
TEST(Writer, FieldsInTheirOneForm) {
    const std::string text =
        "picture p\nsize 6x3\nfield z number:2\nfield a name:upper\n--- text\nab\n\ncd\n--- fg\n777777\n"
        "777777\n777777\n--- fields\n..zz\n.\naa.zz\n";
    EXPECT_EQ(art::writeArt(art::parseArt(text, "p.art")), text);
    const std::string loose =
        "picture p\nsize 6x3\nfield a name:upper\nfield z number:2  # the number\n--- text\nab\n\ncd\n--- fg\n"
        "777777\n777777\n777777\n--- fields\n  zz..\n\naa zz\n\n";
    EXPECT_EQ(art::writeArt(art::parseArt(loose, "p.art")), text);
}

// Any row goes into an art file and comes back: one that would read as a layer line is
// written with a '\' in front, one that starts with '\'s and "---" with one more.
TEST(Import, EveryRowReadsBackAsItWas) {
    struct Case {
        const char* row;
        const char* written;  // the row's line in the text layer
    } cases[] = {
        {"--- fg", "\\--- fg"},
        {"---", "\\---"},
        {"--- by a group \xB0 ---->>", "\\--- by a group \u2591 ---->>"},
        {"\\--- x", "\\\\--- x"},
        {"\\\\---", "\\\\\\---"},
        {"---x", "---x"},
        {"\\x---", "\\x---"},
        {"-- -", "-- -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<std::string> warnings;
        art::ArtSource a =
            art::artOfDrawing(formats::importScene(bytes(c.row), formats::SceneFormat::Ansi, {}, warnings), "p");
        const std::string text = art::writeArt(a);
        EXPECT_NE(text.find("--- text\n" + std::string(c.written) + "\n"), std::string::npos) << text;
        art::ArtSource back = art::parseArt(text, "p.art");
        ASSERT_EQ(back.cells.size(), a.cells.size());
        for (std::size_t k = 0; k < a.cells.size(); ++k) EXPECT_EQ(back.cells[k].character, a.cells[k].character) << k;
        EXPECT_EQ(art::writeArt(back), text);
    }
}

TEST(Export, WhatAnsiCannotHold) {
    art::ArtSource a = art::parseArt("picture p\nsize 3x1\n--- text\nA→B\n--- fg\n777\n", "p.art");
    EXPECT_THROW(exported(a, formats::SceneFormat::Ansi), formats::ExportError);
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(exported(a, formats::SceneFormat::Bin), formats::SceneFormat::Bin, {}, warnings);
    EXPECT_EQ(d.cells[1].character, 0x1A);
}

}  // namespace
