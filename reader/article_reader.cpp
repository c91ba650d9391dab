// The article reader: the reader frame with the article's author, subject and mail address,
// the reading-position bar, and the text in rows 11 to 21, moved a line or a page at a time.
#include "platform/console.h"
#include "reader/images.h"
#include "reader/keys.h"
#include "reader/position_bar.h"
#include "reader/screens.h"
#include "reader/sequence.h"

namespace reader {

using namespace platform;

namespace {

constexpr int kPageLines = 11;  // text rows 11 to 21

// One open article.
struct OpenArticle {
    ArticleEntry entry;
    ArticleBuffer* lines;
    int lineCount;  // the entry's count, held to what the buffer holds
    int topLine;
};

// Foreground of character i (from 1) of a header field.
int headerColour(int i) {
    switch (i) {
        case 1: return 10;
        case 2: return 2;
        case 3: return 3;
        default: return 8;
    }
}

template <int Capacity>
void writeHeaderField(const LenString<Capacity>& text) {
    for (int i = 1; i <= text.length(); ++i) {
        setTextColor(headerColour(i));
        writeChar(text.character(i));
    }
}

void writeArticleLine(const ArticleLine& line, bool lineBreak) {
    setTextColor(7);
    for (int i = 1; i <= line.length(); ++i) writeChar(line.character(i));
    if (lineBreak) newLine();
}

// Line `number` of the open article; every caller stays within 1..lineCount, which the
// buffer holds, and a number outside it writes nothing.
void writeLine(const OpenArticle& article, int number, bool lineBreak) {
    const ArticleLine* line = articleLine(*article.lines, number);
    if (line && number <= article.lineCount) writeArticleLine(*line, lineBreak);
}

void scrollDownOneLine(OpenArticle& article) {
    setWindow(2, 11, 79, 21);
    deleteLine();
    setWindow(1, 1, 80, 25);
    gotoXY(2, 21);
    ++article.topLine;
    writeLine(article, article.topLine + 10, false);
    drawPositionBar(static_cast<std::int16_t>(scrolledPositionValue(article.topLine, article.lineCount)));
}

void scrollUpOneLine(OpenArticle& article) {
    setWindow(2, 11, 79, 21);
    insertLine();
    --article.topLine;
    writeLine(article, article.topLine, false);
    setWindow(1, 1, 80, 25);
    drawPositionBar(static_cast<std::int16_t>(scrolledPositionValue(article.topLine, article.lineCount)));
}

void writeFirstPage(const OpenArticle& article) {
    int c = article.lineCount < kPageLines ? article.lineCount : kPageLines;
    for (int i = 1; i <= c - 1; ++i) writeLine(article, i, true);
    if (c >= 1) writeLine(article, c, false);  // no break: an 11-line page ends on row 21
}

}  // namespace

void showArticle(std::int32_t articleNumber) {
    OpenArticle article;
    article.entry = readIndexEntry(articleNumber);
    article.lines = readArticleLines(article.entry.firstLine, article.entry.lineCount);
    // A count above what the buffer holds is read, shown and scrolled as the buffer's 225 lines.
    article.lineCount = article.entry.lineCount > kMaxArticleLines ? kMaxArticleLines : article.entry.lineCount;

    clearWindow();
    drawReaderFrame();
    gotoXY(6, 8);
    writeHeaderField(article.entry.author);
    gotoXY(36, 8);
    writeHeaderField(article.entry.subject);
    gotoXY(9, 9);
    writeHeaderField(article.entry.email);
    drawPositionBar(static_cast<std::int16_t>(openingPositionValue(article.lineCount)));

    setWindow(2, 11, 80, 21);
    article.topLine = 1;
    writeFirstPage(article);

    std::uint8_t key;
    do {
        waitForKey();
        key = readKey();
        if (key == kExtendedKey) {
            key = readKey();
            if (key == kUpScan && article.topLine > 1) {
                scrollUpOneLine(article);
            } else if (key == kDownScan && article.topLine + 10 < article.lineCount) {
                scrollDownOneLine(article);
            } else if (key == kPgUpScan && article.topLine > 1) {
                int steps = 10;
                do {
                    scrollUpOneLine(article);
                    --steps;
                } while (steps != 0 && article.topLine != 1);
            } else if (key == kPgDnScan && article.topLine + 11 < article.lineCount) {
                // Two lines at least below row 21.
                int steps = 0;
                do {
                    scrollDownOneLine(article);
                    ++steps;
                } while (steps != 10 && article.topLine + 10 != article.lineCount);
            } else if (key == kF1Scan) {
                showHelp();
            }
        }
    } while (key != kEscKey);

    setWindow(1, 1, 80, 25);
    releaseBlock(article.lines);
}

}  // namespace reader
