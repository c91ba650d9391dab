// The reader's stages and overlays.
#pragma once
#include <cstdint>

namespace reader {

void playOpening();      // six-frame animation, title picture, key, fade away
void showIntroLetter();  // the letter with its reading line, until Esc
void runSectionMenu();   // the menu with pop-ups, articles, help, hidden picture, until Esc
void runArticleList(int section);
void showArticle(std::int32_t articleNumber);
void showHelp();

}  // namespace reader
