// The draw operations put their own picture on the visible screen, and the packed pictures
// and the template that artpack writes are the ones drawn in the art files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/art/art.h"
#include "reader/images.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"

namespace {

using platform::Cell;

const std::filesystem::path kFixtures = std::filesystem::path(EMAG_SOURCE_DIR) / "tests" / "images" / "art";

// The machine is declared before the binding because members are built in that order and the
// binding is constructed from the machine. They are destroyed the other way round.
class DrawPicture : public ::testing::Test {
protected:
    emu::Machine machine;
    platform::MachineBinding binding{machine};
};

// The whole screen is filled with a marker cell before each picture. A cell that the operation
// misses keeps the marker, and a cell it should have left alone loses it, so both kinds of error
// are found.
TEST_F(DrawPicture, EachOperationDrawsItsOwnPictureOnTheScreen) {
    struct Case {
        const char* art;
        void (*draw)();
    };
    const Case cases[] = {
        {"title", reader::drawTitlePicture},   {"letter", reader::drawLetterPicture},
        {"menu", reader::drawMenuPicture},     {"hidden", reader::drawHiddenPicture},
        {"reader_frame", reader::drawReaderFrame}, {"help", reader::drawHelpPicture},
        {"closing", reader::drawClosingPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.art);
        art::ArtSource picture = art::loadArt(kFixtures / (std::string(c.art) + ".art"));
        platform::TextScreen& screen = platform::screenBuffer();
        for (auto& row : screen.cells)
            for (Cell& cell : row) cell = {'~', 0x4E};
        c.draw();
        for (int r = 0; r < 25; ++r)
            for (int col = 0; col < 80; ++col) {
                // The marker is expected unless the art file covers this position and has the cell
                // written. Cells are stored row by row at the picture's own width: in a picture 40
                // columns wide, row 2, column 5 is index 85.
                Cell want{'~', 0x4E};
                if (r < picture.rows && col < picture.columns) {
                    const art::ArtCell& a = picture.cells[static_cast<std::size_t>(r) * picture.columns + col];
                    if (a.written) want = {a.character, a.attribute};
                }
                const Cell& got = screen.cells[r][col];
                ASSERT_TRUE(got.character == want.character && got.attribute == want.attribute)
                    << "cell (" << col + 1 << "," << r + 1 << ")";
            }
    }
}

// Unlike the pictures, the template is compared in every cell, with no regard to whether the art
// file marks it as written. The sizes are checked first, since the loops index the template by the
// size of the art file.
TEST(PopupTemplateCells, AreTheTemplateDrawing) {
    art::ArtSource popup = art::loadArt(kFixtures / "popup.art");
    ASSERT_EQ(popup.columns, reader::kPopupColumns);
    ASSERT_EQ(popup.rows, reader::kPopupRows);
    for (int r = 0; r < popup.rows; ++r)
        for (int c = 0; c < popup.columns; ++c) {
            const art::ArtCell& a = popup.cells[static_cast<std::size_t>(r) * popup.columns + c];
            const Cell& got = reader::PopupTemplate.cells[r][c];
            ASSERT_TRUE(got.character == a.character && got.attribute == a.attribute) << c + 1 << "," << r + 1;
        }
    EXPECT_EQ(reader::PopupTemplate.cells[14][0].character, 0xD3);  // the transparent marker survives
}

}  // namespace
