// Placeholder stages until the screens land: each does the least that lets the sequence run.
#include "screens.h"

#include "console.h"
#include "palette.h"

namespace reader {

using namespace platform;

void playOpening() {
    clearWindow();
    capturePalette();
}
void showIntroLetter() {
    while (readKey() != 27) {
    }
}
void runSectionMenu() {
    fadeOut(5);
    while (readKey() != 27) {
    }
}
void runArticleList(int) {}
void showArticle(std::int32_t) {}
void showHelp() {}

}  // namespace reader
