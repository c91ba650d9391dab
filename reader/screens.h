// The reader's stages and overlays.
#pragma once
#include <cstdint>

#include "reader/issue_files.h"
#include "platform/types.h"

namespace reader {

void playOpening();      // six-frame animation, title picture, key, fade away
void showIntroLetter();  // the letter with its reading line, until Esc
void runSectionMenu();   // the menu with pop-ups, articles, help, hidden picture, until Esc
void runArticleList(int section);
void showArticle(std::int32_t articleNumber);
void showHelp();

// The menu's one SectionIndex, filled when the menu is entered; the pop-up reads its tables.
extern SectionIndex sectionIndex;

// A 4000-byte heap copy of screenBuffer (the error stop 203 when the heap is exhausted), and
// copying such a copy back. The caller releases the copy with releaseBlock.
platform::TextScreen* saveScreen();
void restoreScreen(const platform::TextScreen& saved);

// Waits, polling, until a key is waiting.
void waitForKey();

}  // namespace reader
