// The article list pop-up: a panel that slides down from the top edge over the menu, lists
// the section's articles by subject and author, and opens the highlighted one in the reader.
#include <cstring>

#include "platform/console.h"
#include "reader/images.h"
#include "reader/issue_part.h"
#include "reader/keys.h"
#include "reader/screens.h"
#include "reader/sequence.h"
#include "platform/video.h"

namespace reader {

using namespace platform;

namespace {

constexpr std::uint8_t kTransparent = 0xD3;  // template cells that let the screen below show
constexpr std::uint8_t kFirstSlotAttr = 0x5F;
constexpr std::uint8_t kOtherSlotAttr = 0x50;
constexpr std::uint8_t kHighlightAttr = 0x5F;
constexpr std::uint8_t kPlainAttr = 0x50;
constexpr int kSubjectColumn = 6;    // first column of a slot's subject
constexpr int kAuthorColumn = 33;    // first column of a slot's author
constexpr int kAuthorRoom = kPopupColumns - kAuthorColumn + 1;  // columns 33 to 47
constexpr int kHighlightFirst = 6;   // the highlight's 39 columns
constexpr int kHighlightLast = 44;
constexpr int kSlideSteps = 15;

// The panel's cell at template (column, row), counted on across rows: column 47+m of a row
// is column m of the next one.
Cell& panelCell(PopupPanel& panel, int column, int row) {
    int index = (row - 1) * kPopupColumns + (column - 1);
    return panel.cells[index / kPopupColumns][index % kPopupColumns];
}

// `length` characters from `column` of `row` on, in `attribute`.
void writeIntoPanel(PopupPanel& panel, int column, int row, const std::uint8_t* text, int length,
                    std::uint8_t attribute) {
    for (int i = 0; i < length; ++i) {
        Cell& cell = panelCell(panel, column + i, row);
        cell.character = text[i];
        cell.attribute = attribute;
    }
}

// Slot j's subject, then its author, into template row j+2.
void writeSlot(PopupPanel& panel, const SectionTables& tables, int slot) {
    std::uint8_t attribute = slot == 1 ? kFirstSlotAttr : kOtherSlotAttr;
    const SubjectString& subject = tables.subjects[slot - 1];
    const AuthorString& author = tables.authors[slot - 1];
    writeIntoPanel(panel, kSubjectColumn, slot + 2, subject.characters(), subject.length(), attribute);
    // The author ends at the panel's right edge: a longer one would run on into the next row.
    int authorLength = author.length() < kAuthorRoom ? author.length() : kAuthorRoom;
    writeIntoPanel(panel, kAuthorColumn, slot + 2, author.characters(), authorLength, attribute);
}

// One step s (1 to 15) of a slide: screen rows 1 to s show template rows 16-s to 15, the
// transparent cells showing the saved screen.
void drawSlideStep(const PopupPanel& panel, const TextScreen& saved, int s) {
    TextScreen& screen = screenBuffer();
    for (int i = 1; i <= s; ++i) {
        int row = s + 1 - i;
        const Cell* from = panel.cells[kPopupRows - i];
        for (int c = 1; c <= kPopupColumns; ++c) {
            screen.cells[row - 1][c - 1] =
                from[c - 1].character == kTransparent ? saved.cells[row - 1][c - 1] : from[c - 1];
        }
    }
}

// Columns 1 to 47 of rows `first` to 15 from the saved screen.
void uncoverRows(const TextScreen& saved, int first) {
    TextScreen& screen = screenBuffer();
    for (int row = first; row <= kPopupRows; ++row)
        std::memcpy(screen.cells[row - 1], saved.cells[row - 1], sizeof(Cell) * kPopupColumns);
}

// The highlight's 39 cells of template row `row`, in the working copy and on screen.
void paintHighlightRow(PopupPanel& panel, int row, std::uint8_t attribute) {
    TextScreen& screen = screenBuffer();
    for (int c = kHighlightFirst; c <= kHighlightLast; ++c) {
        panel.cells[row - 1][c - 1].attribute = attribute;
        screen.cells[row - 1][c - 1].attribute = attribute;
    }
}

}  // namespace

void runArticleList(int section) {
    const SectionTables& tables = sectionTables(sectionIndex, section);
    int count = tables.count <= kSectionSlots ? tables.count : kSectionSlots;

    auto* panel = static_cast<PopupPanel*>(obtainBlock(sizeof(PopupPanel)));
    std::memcpy(panel, &issuePart.popup, sizeof(PopupPanel));
    for (int j = 1; j <= count; ++j) writeSlot(*panel, tables, j);

    TextScreen* saved = saveScreen();
    for (int s = 1; s <= kSlideSteps; ++s) {
        delayMs(static_cast<unsigned>((16 - s) * 10));
        drawSlideStep(*panel, *saved, s);
    }
    int currentSlot = 1;

    for (;;) {
        waitForKey();
        std::uint8_t key = readKey();
        if (key == kExtendedKey) {
            // The extended code takes the place of the key, for the Enter and Esc tests too.
            key = readKey();
            if (key == kF1Scan) {
                showHelp();
            } else if (key == kDownScan && currentSlot < count) {
                paintHighlightRow(*panel, currentSlot + 3, kHighlightAttr);
                paintHighlightRow(*panel, currentSlot + 2, kPlainAttr);
                ++currentSlot;
            } else if (key == kUpScan && currentSlot > 1) {
                paintHighlightRow(*panel, currentSlot + 1, kHighlightAttr);
                paintHighlightRow(*panel, currentSlot + 2, kPlainAttr);
                --currentSlot;
            }
        }
        // A section with no article has no slot to open: Enter does nothing there.
        if (key == kEnterKey && count > 0) {
            TextScreen* underArticle = saveScreen();
            showArticle(tables.articleNumbers[currentSlot - 1]);
            restoreScreen(*underArticle);
            releaseBlock(underArticle);
        }
        if (key == kEscKey) break;
    }

    for (int s = kSlideSteps - 1; s >= 1; --s) {
        delayMs(static_cast<unsigned>(s * 10));
        drawSlideStep(*panel, *saved, s);
        uncoverRows(*saved, s);
    }
    releaseBlock(saved);
    releaseBlock(panel);
}

}  // namespace reader
