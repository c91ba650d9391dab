// Our exports rendered by an independent renderer, Debian's ansilove: every shipped picture
// and opening frame as .ans, .bin and .xb, against our card's picture of the same cells.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "machine/vga.h"
#include "tools/art/scene.h"

namespace {

// The file of an art source; what the format leaves out is not the question here.
std::vector<std::uint8_t> exported(const art::ArtSource& source, formats::SceneFormat format) {
    std::vector<std::string> warnings;
    return formats::exportScene(art::drawingOf(source), format, warnings);
}

namespace fs = std::filesystem;

// The characters that console-data's fonts draw otherwise than ansilove's code page 437
// font, so our card shows them otherwise: ₧ ƒ Σ Φ Θ ⌡ ⁿ.
const std::set<int> kKnownDifferentGlyphs = {0x9E, 0x9F, 0xE4, 0xE8, 0xE9, 0xF5, 0xFC};

bool haveAnsilove() { return std::system("command -v ansilove >/dev/null 2>&1") == 0; }

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Image readPng(const fs::path& file) {
    // libpng's simplified reader: no setjmp, RGB out whatever the file holds.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return Image{};
    png.format = PNG_FORMAT_RGB;
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return Image{};
    }
    return image;
}

// Our card's picture of the cells: 9-dot text mode, iCE colours (attribute bit 7 a bright
// background), no cursor. Left-out cells are character 0 on black.
Image ourPicture(const art::ArtSource& source) {
    emu::Vga vga;
    vga.in(0, 0x3DA);  // the attribute controller's flip-flop to its index state
    vga.out(0, 0x3C0, 0x30);
    vga.out(0, 0x3C0, 0x04);  // mode control: line graphics on, blink off
    vga.out(0, 0x3D4, 0x0A);
    vga.out(0, 0x3D5, 0x20);  // cursor off
    std::uint8_t* text = vga.textMemory();
    for (int r = 0; r < source.rows; ++r)
        for (int c = 0; c < source.columns; ++c) {
            const art::ArtCell& cell = source.cells[static_cast<std::size_t>(r) * source.columns + c];
            text[(r * 80 + c) * 2] = cell.written ? cell.character : 0;
            text[(r * 80 + c) * 2 + 1] = cell.written ? cell.attribute : 0;
        }
    Image image{emu::kPixelWidth, emu::kPixelHeight, vga.render(0)};
    return image;
}

// Whether cell (column, row) is drawn alike, over `dots` columns of each cell; `theirs` may
// show it `down` rows and `across` columns further on.
bool sameCell(const Image& ours, const Image& theirs, int column, int row, int dots, int down = 0, int across = 0) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < dots; ++x) {
            const std::uint8_t* a = ours.at(column * 9 + x, row * 16 + y);
            const std::uint8_t* b = theirs.at((column + across) * dots + x, (row + down) * 16 + y);
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
        }
    return true;
}

class Ansilove : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveAnsilove()) GTEST_SKIP() << "ansilove is not installed (Debian package ansilove)";
        dir_ = fs::path(EMAG_BINARY_DIR) / "tests" / "ansilove_work";
        fs::create_directories(dir_);
    }

    // Writes the bytes, renders them with ansilove and reads the picture back.
    Image render(const std::string& name, const std::vector<std::uint8_t>& bytes, int dots,
                 const std::string& width = "-c 80") {
        fs::path in = dir_ / name, out = dir_ / (name + ".png");
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
        fs::remove(out);
        std::string command = "ansilove -q -i -f 80x25 " + width + " -b " + std::to_string(dots) + " -o " + out.string() + " " +
                              in.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readPng(out);
    }

    fs::path dir_;
};

std::vector<fs::path> shippedArt() {
    std::vector<fs::path> files;
    for (const char* folder : {"content/issue/art", "content/issue/opening"})
        for (const auto& entry : fs::directory_iterator(fs::path(EMAG_SOURCE_DIR) / folder))
            if (entry.path().extension() == ".art") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every character in white on black, drawn by both: the glyphs where the two fonts differ.
TEST_F(Ansilove, FontsDifferOnlyInTheKnownGlyphs) {
    art::ArtSource all{art::ArtKind::Picture, "all", 80, 4, {}};
    for (int i = 0; i < 320; ++i) all.cells.push_back({static_cast<std::uint8_t>(i % 256), 0x0F, i < 256});
    std::vector<std::uint8_t> bin = exported(all, formats::SceneFormat::Bin);
    Image theirs = render("charset.bin", bin, 9);
    ASSERT_EQ(theirs.width, 720);
    ASSERT_GE(theirs.height, 64);
    Image ours = ourPicture(all);
    std::set<int> different;
    for (int code = 0; code < 256; ++code)
        if (!sameCell(ours, theirs, code % 80, code / 80, 9)) different.insert(code);
    std::string list;
    for (int code : different) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " %02Xh", code);
        list += buf;
    }
    EXPECT_EQ(different, kKnownDifferentGlyphs) << "glyphs drawn differently:" << list;
}

TEST_F(Ansilove, ShippedPicturesLookAlike) {
    struct Format {
        formats::SceneFormat format;
        const char* extension;
        int dots;          // ansilove draws XBin 8 dots wide whatever it is asked
        bool ownFont;      // the file carries our card's font
    };
    const Format formats[] = {{formats::SceneFormat::Ansi, ".ans", 9, false},
                              {formats::SceneFormat::Bin, ".bin", 9, false},
                              {formats::SceneFormat::XBin, ".xb", 8, true}};
    const art::ArtValues values = art::loadArtValues(fs::path(EMAG_SOURCE_DIR) / "content/issue/issue.txt");
    for (const fs::path& file : shippedArt()) {
        art::ArtSource source = art::loadArt(file);
        art::fillFields(source, values, file.string());  // exported as the reader shows it
        const Image ours = ourPicture(source);
        for (const Format& f : formats) {
            const std::string name = file.stem().string() + f.extension;
            SCOPED_TRACE(name);
            std::vector<std::uint8_t> bytes = exported(source, f.format);
            Image theirs = render(name, bytes, f.dots);
            ASSERT_GT(theirs.height, 0) << "ansilove drew nothing";
            ASSERT_EQ(theirs.width % f.dots, 0);
            ASSERT_GE(theirs.width / f.dots, source.columns);
            const int rows = std::min(source.rows, theirs.height / 16);
            // Rows past ansilove's picture are rows the file leaves out.
            for (int r = rows; r < source.rows; ++r)
                for (int c = 0; c < source.columns; ++c)
                    ASSERT_FALSE(source.cells[static_cast<std::size_t>(r) * source.columns + c].written) << "row " << r + 1;
            // Cells of the glyphs the fonts draw differently: alike once read back through our importer.
            std::vector<std::string> warnings;
            formats::SceneDrawing back = formats::importScene(bytes, f.format, {}, warnings);
            int compared = 0, differing = 0;
            std::string first;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < source.columns; ++c) {
                    const art::ArtCell& cell = source.cells[static_cast<std::size_t>(r) * source.columns + c];
                    if (!f.ownFont && cell.written && kKnownDifferentGlyphs.count(cell.character)) {
                        const art::ArtCell& read = back.cells.at(static_cast<std::size_t>(r) * back.columns + c);
                        EXPECT_TRUE(read.written && read.character == cell.character && read.attribute == cell.attribute)
                            << "row " << r + 1 << " column " << c + 1;
                        continue;
                    }
                    ++compared;
                    if (!sameCell(ours, theirs, c, r, f.dots)) {
                        if (!differing++) first = "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1);
                    }
                }
            EXPECT_EQ(differing, 0) << differing << " of " << compared << " cells differ, the first at " << first;
        }
    }
}

// A picture narrower than 80 columns has as many rows whether the reader wraps at column
// 80 or at the width SAUCE gives.
TEST_F(Ansilove, NarrowPictureKeepsItsRowsAtTheSauceWidth) {
    const art::ArtSource popup = art::loadArt(fs::path(EMAG_SOURCE_DIR) / "content" / "issue" / "art" / "popup.art");
    const std::vector<std::uint8_t> ans = exported(popup, formats::SceneFormat::Ansi);
    EXPECT_EQ(render("popup-80.ans", ans, 9).height, 15 * 16);
    Image sauceWidth = render("popup-sauce.ans", ans, 9, "-S");
    EXPECT_EQ(sauceWidth.width, 47 * 9);
    EXPECT_EQ(sauceWidth.height, 15 * 16);
}

// A tall BBS screen and a .bin of the convention's 160 columns, read whole and cut into
// 80x25 screens: each screen shows what ansilove draws of the whole file at its place.
TEST_F(Ansilove, ScreensOfALargePictureLookAlike) {
    std::string tall;
    for (int r = 0; r < 60; ++r) {
        tall += "\x1b[0;" + std::to_string(30 + r % 8) + ";" + std::to_string(40 + (r / 8) % 8) + (r % 3 ? "m" : ";1m");
        for (int c = 0; c < 79; ++c) tall += static_cast<char>(0xB0 + (r * 7 + c) % 48);
        tall += "\r\n";
    }
    std::vector<std::uint8_t> wide;
    for (int i = 0; i < 160 * 30; ++i) {
        wide.push_back(static_cast<std::uint8_t>(32 + (i * 7) % 200));
        wide.push_back(static_cast<std::uint8_t>(1 + i % 254));
    }
    struct Case {
        const char* name;
        formats::SceneFormat format;
        std::vector<std::uint8_t> bytes;
        const char* width;  // ansilove's
        int columns, rows;  // the whole picture
    } cases[] = {
        {"tall.ans", formats::SceneFormat::Ansi, std::vector<std::uint8_t>(tall.begin(), tall.end()), "-c 80", 80, 60},
        {"wide.bin", formats::SceneFormat::Bin, wide, "-c 160", 160, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image theirs = render(c.name, c.bytes, 9, c.width);
        ASSERT_EQ(theirs.width, c.columns * 9);
        ASSERT_GE(theirs.height, c.rows * 16);
        std::vector<std::string> warnings;
        const formats::SceneDrawing whole = formats::importScene(c.bytes, c.format, {.whole = true}, warnings);
        ASSERT_EQ(whole.columns, c.columns);
        ASSERT_EQ(whole.rows, c.rows);
        int compared = 0;
        for (int down = 0; down < whole.rows; down += 25)
            for (int across = 0; across < whole.columns; across += 80) {
                const art::ArtSource screen = art::artOfDrawing(formats::screenOf(whole, down, across), "s");
                const Image ours = ourPicture(screen);
                for (int r = 0; r < screen.rows; ++r)
                    for (int col = 0; col < screen.columns; ++col) {
                        const art::ArtCell& cell = screen.cells[static_cast<std::size_t>(r) * screen.columns + col];
                        if (!cell.written || kKnownDifferentGlyphs.count(cell.character)) continue;
                        ++compared;
                        ASSERT_TRUE(sameCell(ours, theirs, col, r, 9, down, across))
                            << "row " << down + r + 1 << " column " << across + col + 1;
                    }
            }
        EXPECT_GT(compared, c.columns * c.rows * 9 / 10);
    }
}

// Colours beyond the 16 that are the card's own: drawn as ansilove draws them, so the
// foreground and background of each form are the right way round.
TEST_F(Ansilove, TrueColoursOfTheCardLookAlike) {
    const std::string file = "\x1b[1;170;0;0t\x1b[0;0;0;170tAB\x1b[1;255;255;85t\x1b[0;0;170;170tCD";
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    const Image theirs = render("true.ans", bytes, 9);
    std::vector<std::string> warnings;
    const art::ArtSource art = art::artOfDrawing(formats::importScene(bytes, formats::SceneFormat::Ansi, {}, warnings), "t");
    const Image ours = ourPicture(art);
    ASSERT_GE(theirs.height, 16);
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(sameCell(ours, theirs, c, 0, 9)) << "column " << c + 1;
}

}  // namespace
