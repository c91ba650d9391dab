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
        AnsiCase{"TabsMoveToTheNextStop", bytes("A\tB"), 80, 1, {{2, 1, 0}, {9, 1, 'B'}}}),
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
            formats::SceneDrawing back = formats::importScene(formats::exportScene(art::drawingOf(parsed), f), f, {}, warnings);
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

// Larger than 80x25: refused with the offset of the first cell outside, or cut with a warning.
TEST(TooLarge, RefusedOrCut) {
    struct Case {
        const char* name;
        formats::SceneFormat format;
        Bytes file;
        std::size_t offset;  // where the refusal points
    };
    Bytes bin(80 * 26 * 2, 0x41);
    Bytes wideBin = Bytes(160 * 2 * 2, 0x41) + sauce(5, 80, 0, 0, 0);
    Bytes xbin = bytes("XBIN\x1a") + Bytes{100, 0, 2, 0, 16, 0} + Bytes(200 * 2, 0x41);
    const Case cases[] = {
        {"ansi row 26", formats::SceneFormat::Ansi, bytes("A\x1b[26;3HB"), 8},
        {"ansi wide SAUCE", formats::SceneFormat::Ansi, bytes("A" + std::string(100, 'x')) + sauce(1, 1, 132, 1, 0), 102 + 96},
        {"bin 26 rows", formats::SceneFormat::Bin, bin, 80 * 25 * 2},
        {"bin 160 columns", formats::SceneFormat::Bin, wideBin, wideBin.size() - 128 + 95},
        {"xbin 100 columns", formats::SceneFormat::XBin, xbin, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        try {
            formats::importScene(c.file, c.format, {}, warnings);
            ADD_FAILURE() << "not refused";
        } catch (const formats::SceneError& e) {
            EXPECT_EQ(e.offset, c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find("--cut"), std::string::npos) << e.what();
        }
        warnings.clear();
        formats::SceneDrawing d = formats::importScene(c.file, c.format, {true}, warnings);
        EXPECT_LE(d.columns, 80);
        EXPECT_LE(d.rows, 25);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("cut to fit 80x25"), std::string::npos) << warnings[0];
        EXPECT_EQ(d.cells[0].character, 'A');
    }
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
        {"xbin run cut", formats::SceneFormat::XBin, header + Bytes{4, 0x01, 'a', 7}, 14, "cell 0 of the 2"},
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
    formats::SceneDrawing again = formats::importScene(formats::exportScene(art::drawingOf(a), formats::SceneFormat::XBin), formats::SceneFormat::XBin, {}, warnings);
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
            const std::string filled = art::writeArt(source);
            for (formats::SceneFormat f : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
                SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
                std::vector<std::string> warnings;
                formats::SceneDrawing d = formats::importScene(formats::exportScene(art::drawingOf(source), f), f, {}, warnings);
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

// The art format reads a row "---" or "--- ..." as a layer line, so such a row is refused.
TEST(Import, RowThatReadsAsALayerLineIsRefused) {
    for (const char* file : {"--- fg", "---", "x\r\n---   "}) {
        SCOPED_TRACE(file);
        std::vector<std::string> warnings;
        art::ArtSource a = art::artOfDrawing(formats::importScene(bytes(file), formats::SceneFormat::Ansi, {}, warnings), "p");
        EXPECT_THROW(art::writeArt(a), art::ArtError);
    }
    std::vector<std::string> warnings;
    art::ArtSource fine = art::artOfDrawing(formats::importScene(bytes("---x -- - ---"), formats::SceneFormat::Ansi, {}, warnings), "p");
    EXPECT_EQ(art::parseArt(art::writeArt(fine), "p.art").cells[3].character, 'x');
}

TEST(Export, WhatAnsiCannotHold) {
    art::ArtSource a = art::parseArt("picture p\nsize 3x1\n--- text\nA→B\n--- fg\n777\n", "p.art");
    EXPECT_THROW(formats::exportScene(art::drawingOf(a), formats::SceneFormat::Ansi), formats::ExportError);
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(formats::exportScene(art::drawingOf(a), formats::SceneFormat::Bin), formats::SceneFormat::Bin, {}, warnings);
    EXPECT_EQ(d.cells[1].character, 0x1A);
}

}  // namespace
