// The draw operations put the issue's own picture on the visible screen, and the packed
// pictures and the template the issue tool writes into the issue's part are the ones drawn in
// the art files, as the reader finds them once the part is loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <cstring>

#include "tools/art/art.h"
#include "tools/issue/part.h"
#include "reader/images.h"
#include "reader/issue_part.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"

namespace {

using platform::Cell;

const std::filesystem::path kFixtureIssue = std::filesystem::path(EMAG_SOURCE_DIR) / "tests" / "images";
const std::filesystem::path kFixtures = kFixtureIssue / "art";

// The fixture drawings packed into the issue's part, put where the host loads it.
void loadFixturePart() {
    issue::Diagnostics d;
    issue::IssueArt art = issue::readIssueArt(kFixtureIssue, {}, d);
    ASSERT_FALSE(d.hasErrors()) << d.items().front().where << ": " << d.items().front().message;
    issue::Bytes bytes = issue::encodePart({}, art);
    std::memset(&reader::issuePart, 0, sizeof reader::issuePart);
    std::memcpy(&reader::issuePart, bytes.data(), bytes.size());
}

class DrawPicture : public ::testing::Test {
protected:
    void SetUp() override { loadFixturePart(); }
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

TEST(PopupTemplateCells, AreTheTemplateDrawing) {
    loadFixturePart();
    art::ArtSource popup = art::loadArt(kFixtures / "popup.art");
    ASSERT_EQ(popup.columns, reader::kPopupColumns);
    ASSERT_EQ(popup.rows, reader::kPopupRows);
    for (int r = 0; r < popup.rows; ++r)
        for (int c = 0; c < popup.columns; ++c) {
            const art::ArtCell& a = popup.cells[static_cast<std::size_t>(r) * popup.columns + c];
            const Cell& got = reader::issuePart.popup.cells[r][c];
            ASSERT_TRUE(got.character == a.character && got.attribute == a.attribute) << c + 1 << "," << r + 1;
        }
    EXPECT_EQ(reader::issuePart.popup.cells[14][0].character, 0xD3);  // the transparent marker survives
}

}  // namespace
