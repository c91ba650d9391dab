// The section menu: seven titles beside the menu picture, a highlight moved with Up and Down,
// Enter for the section's article list, F1 for help, Alt-X for the hidden picture, Esc out.
#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "reader/images.h"
#include "reader/issue_part.h"
#include "reader/keys.h"
#include "reader/palette.h"
#include "reader/screens.h"
#include "reader/sequence.h"

namespace reader {

using namespace platform;

SectionIndex sectionIndex;

namespace {

constexpr int kTitleColumn = 56;
constexpr int kHighlightColumn = 54;
constexpr std::uint8_t kTitleAttr = 0x0B;
constexpr std::uint8_t kHighlightAttr = 0x1E;
// Stands for the key after the hidden picture, so that the Enter and Esc tests of that loop
// pass do nothing whatever key ended the picture.
constexpr std::uint8_t kNeutralKey = 0x21;

// Section k's title, 15 characters, as the issue names it.
std::string_view sectionTitle(int section) {
    return {reinterpret_cast<const char*>(issuePart.sectionTitles[section - 1]), kTitleWidth};
}

// Two spaces, the title of section k and two spaces, at the cursor in textAttr: 19 cells.
void writeHighlightCells(int section) {
    writeText("  ");
    writeText(sectionTitle(section));
    writeText("  ");
}

// The menu's row of section k.
int sectionRow(int section) { return section + 3; }

void showHiddenPicture() {
    TextScreen* saved = saveScreen();

    capturePalette();
    fadeOut(40);
    clearWindow();
    drawHiddenPicture();
    delayMs(3000);
    fadeIn(5);

    // The whole key that ends the picture, both bytes of an extended one.
    waitForKey();
    do {
        readKey();
    } while (keyPressed());

    // Back at once at full brightness, no fade.
    restoreScreen(*saved);
    releaseBlock(saved);
}

}  // namespace

void runSectionMenu() {
    fadeOut(5);
    loadSectionIndex(sectionIndex);

    setTextBackground(0);
    clearWindow();
    drawMenuPicture();
    setTextColor(11);
    for (int k = 1; k <= kSectionCount; ++k) {
        gotoXY(kTitleColumn, sectionRow(k));
        writeText(sectionTitle(k));
    }

    int currentSection = 1;
    gotoXY(kHighlightColumn, sectionRow(1));
    setTextColor(14);
    setTextBackground(1);
    writeHighlightCells(1);
    setTextBackground(0);

    fadeIn(5);

    for (;;) {
        waitForKey();
        std::uint8_t menuKey = readKey();
        if (menuKey == kExtendedKey) {
            std::uint8_t code = readKey();
            if (code == kDownScan && currentSection < kSectionCount) {
                setTextAttr(kHighlightAttr);
                gotoXY(kHighlightColumn, sectionRow(currentSection + 1));
                writeHighlightCells(currentSection + 1);
                gotoXY(kHighlightColumn, sectionRow(currentSection));
                setTextAttr(kTitleAttr);
                writeHighlightCells(currentSection);
                ++currentSection;
            } else if (code == kUpScan && currentSection > 1) {
                setTextAttr(kHighlightAttr);
                gotoXY(kHighlightColumn, sectionRow(currentSection - 1));
                writeHighlightCells(currentSection - 1);
                gotoXY(kHighlightColumn, sectionRow(currentSection));
                setTextAttr(kTitleAttr);
                writeHighlightCells(currentSection);
                --currentSection;
            } else if (code == kAltXScan) {
                showHiddenPicture();
                menuKey = kNeutralKey;
            } else if (code == kF1Scan) {
                showHelp();
            }
        }
        if (menuKey == kEnterKey) runArticleList(currentSection);
        if (menuKey == kEscKey) return;
    }
}

}  // namespace reader
