// unpackImage: the code table, the failure rules, and that packing then unpacking gives back
// exactly the drawn cells and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tools/art/art.h"
#include "reader/images.h"

namespace {

using platform::Cell;
using platform::TextScreen;
using Bytes = std::vector<std::uint8_t>;

// Every comparison starts from a screen full of this cell, so a cell the decoder should have
// skipped shows up as a change, just as a wrongly drawn one does.
constexpr Cell kMarker{'~', 0x4E};  // what the screen holds before drawing

TextScreen markedScreen() {
    TextScreen s;
    for (auto& row : s.cells)
        for (Cell& c : row) c = kMarker;
    return s;
}

// Treats the screen as one run of 2000 cells, row after row: index 81 is the second cell of the
// second row, since 81 = 1 * 80 + 1. The index must lie within 0 to 1999.
Cell& at(TextScreen& s, int index) { return (&s.cells[0][0])[index]; }

bool sameCell(const Cell& a, const Cell& b) { return a.character == b.character && a.attribute == b.attribute; }

// Decodes from a buffer of exactly `length` bytes, so that reading past the length is caught
// by the address sanitizer as well as by its effect.
void unpackExact(const Bytes& stream, TextScreen& target, std::size_t length) {
    // For a length above 0 the block ends with the last byte given. Passing the vector's own
    // storage would leave the bytes after a shorter length readable, and a decoder that ran on
    // into them would go unnoticed by the sanitizer.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length ? length : 1]);
    std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
    // The decoder takes a 16-bit length, so a stream must stay within 65535 bytes for the cast to
    // keep its value.
    reader::unpackImage(exact.get(), static_cast<std::uint16_t>(length), target);
}

// Stops after five differences, since one slipped position could otherwise report almost the whole
// screen. ADD_FAILURE does not end the test, so the cases that follow still run.
void expectScreen(const TextScreen& actual, const TextScreen& expected) {
    int faults = 0;
    for (int i = 0; i < 2000 && faults < 5; ++i) {
        const Cell& a = (&actual.cells[0][0])[i];
        const Cell& e = (&expected.cells[0][0])[i];
        if (!sameCell(a, e)) {
            ++faults;
            // The position is printed as column and row counted from 1: index 85 gives (6,2). The
            // int casts make the bytes print as numbers instead of characters.
            ADD_FAILURE() << "cell (" << i % 80 + 1 << "," << i / 80 + 1 << "): got " << int(a.character) << "/"
                          << int(a.attribute) << ", want " << int(e.character) << "/" << int(e.attribute);
        }
    }
}

struct DecodeCase {
    const char* what;
    Bytes stream;
    std::function<void(TextScreen&)> expect;  // changes the marked screen into the expected one
    // Zero is a real length in the first case, so the default has to be negative.
    int length = -1;                          // bytes given to the decoder; -1: the whole stream
};

// Each case names just the cells that change on the marked screen. The attribute starts at 0x00:
// the run of 256 blanks sets no colour and expects that value.
TEST(UnpackImage, FollowsTheCodeTable) {
    std::vector<DecodeCase> cases = {
        {"length 0 draws nothing", {4, 'x'}, [](TextScreen&) {}, 0},
        {"a blank run of 256 covers three rows and 16 cells",
         {25, 255},
         [](TextScreen& s) {
             // The count byte holds one less than the run: 255 gives 256 cells, which is 3 * 80 +
             // 16.
             for (int i = 0; i < 256; ++i) at(s, i) = {' ', 0x00};
         }},
        {"row code after a short row keeps the rest of the row",
         {7, 26, 9, 'a', 24, 'b'},
         [](TextScreen& s) {
             for (int i = 0; i < 10; ++i) at(s, i) = {'a', 0x07};
             // Code 24 moves on to index 80, the start of the next row; cells 10 to 79 are passed
             // over and must keep the marker.
             at(s, 80) = {'b', 0x07};
         }},
        {"row code counts from the row start, not from the position",
         {7, 26, 99, 'a', 24, 'b', 'c'},
         [](TextScreen& s) {
             for (int i = 0; i < 100; ++i) at(s, i) = {'a', 0x07};
             // The run of 100 has already wrapped to index 99 in the second row, but the row start
             // is still 0. Code 24 adds 80 to that and lands on 80, not 160, so 'b' and 'c'
             // overwrite two cells of the run.
             at(s, 80) = {'b', 0x07};
             at(s, 81) = {'c', 0x07};
         }},
        {"codes 28 to 31 do nothing",
         {4, 17, 'a', 28, 29, 30, 31, 'b'},
         [](TextScreen& s) {
             at(s, 0) = {'a', 0x14};
             at(s, 1) = {'b', 0x14};
         }},
        {"two blink toggles cancel",
         {27, 'a', 27, 27, 'b', 27, 'c'},
         [](TextScreen& s) {
             // Code 27 flips bit 7: on for 'a', off and on again before 'b', off for 'c'.
             at(s, 0) = {'a', 0x80};
             at(s, 1) = {'b', 0x80};
             at(s, 2) = {'c', 0x00};
         }},
        {"colour codes keep the other fields",
         {27, 3, 'a', 21, 'b', 14, 'c', 16, 'd'},
         [](TextScreen& s) {
             at(s, 0) = {'a', 0x83};
             // 21 - 16 = 5 goes into bits 4 to 6 and turns 0x83 into 0xD3. Then 14 replaces the
             // low four bits, giving 0xDE, and 16 clears the background but keeps blink, giving
             // 0x8E.
             at(s, 1) = {'b', 0xD3};
             at(s, 2) = {'c', 0xDE};
             at(s, 3) = {'d', 0x8E};
         }},
        {"a character run places any character",
         {15, 26, 2, 1, 26, 0, 24, 26, 0, 0, 26, 0, 255},
         [](TextScreen& s) {
             for (int i = 0; i < 3; ++i) at(s, i) = {1, 0x0F};
             // As the operand of a run, 24 is a character and not the row code; the count 0 draws
             // it once.
             at(s, 3) = {24, 0x0F};
             at(s, 4) = {0, 0x0F};
             at(s, 5) = {255, 0x0F};
         }},
        {"cells past the 2000th are dropped",
         [] {
             // The parentheses matter: they make 24 bytes of value 24, where braces would make a
             // vector of two bytes.
             Bytes b(24, 24);  // row start at row 25
             // The run asks for 256 cells from index 1920 and 80 of them fit. The row code, 'q'
             // and the blank run after it fall past the end too and must leave no trace.
             for (int v : {9, 26, 255, int{'z'}, 24, int{'q'}, 25, 10}) b.push_back(static_cast<std::uint8_t>(v));
             return b;
         }(),
         [](TextScreen& s) {
             for (int i = 1920; i < 2000; ++i) at(s, i) = {'z', 0x09};
         }},
        {"a blank run cut after its code draws nothing", {7, 'a', 25}, [](TextScreen& s) { at(s, 0) = {'a', 7}; }},
        {"a character run cut after its count draws nothing",
         {7, 'a', 26, 5},
         [](TextScreen& s) { at(s, 0) = {'a', 7}; }},
        {"a character run cut after its code draws nothing", {7, 'a', 26}, [](TextScreen& s) { at(s, 0) = {'a', 7}; }},
        {"the length ends the stream before its operands",
         {7, 'a', 25, 5, 'b'},
         [](TextScreen& s) { at(s, 0) = {'a', 7}; },
         3},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TextScreen actual = markedScreen();
        unpackExact(c.stream, actual, c.length < 0 ? c.stream.size() : static_cast<std::size_t>(c.length));
        TextScreen expected = markedScreen();
        c.expect(expected);
        expectScreen(actual, expected);
    }
}

// What unpacking `picture` must give on the marked screen: its written cells, the marker elsewhere.
TextScreen drawnBy(const art::ArtSource& picture) {
    // The expected screen is built from the drawing alone, without packer or decoder, so a mistake
    // the two share cannot cancel out.
    TextScreen s = markedScreen();
    for (int r = 0; r < picture.rows; ++r)
        for (int c = 0; c < picture.columns; ++c) {
            const art::ArtCell& cell = picture.cells[static_cast<std::size_t>(r) * picture.columns + c];
            // An unwritten cell is not a blank: it leaves the marker standing, while a written
            // space replaces it.
            if (cell.written) s.cells[r][c] = {cell.character, cell.attribute};
        }
    return s;
}

void expectRoundTrip(const art::ArtSource& picture) {
    Bytes stream = art::packPicture(picture);
    TextScreen actual = markedScreen();
    unpackExact(stream, actual, stream.size());
    expectScreen(actual, drawnBy(picture));
}

TEST(PackThenUnpack, GivesBackExactlyTheWrittenCells) {
    struct Case {
        const char* what;
        const char* art;
    };
    // Characters 24 to 31 have the same values as codes, so the packer has to send them as
    // operands of a character run, even when they occur once.
    const Case cases[] = {
        {"runs of blocks and blanks",
         "picture p\nsize 80x2\n--- text\n"
         "████████████████████████████████████████████████████████████████████████████████\n"
         "  a   b    ░░░░▒▒▓▓▓▓▓            \n--- fg\n"
         "1111111111111111111111111111111111111111111111111111111111111111111111111111111F\n"
         "77777777777777777777777777777777\n"},
        {"characters below 32 and the code bytes 24-31",
         "picture p\nsize 12x1\n--- text\n☺☻↑↓→←∟↔▲▼↑↑\n--- fg\nEEEEEEEEEEEE\n--- bg\n111111111111\n"},
        {"blink and attribute changes on every cell",
         "picture p\nsize 8x2\n--- text\nabcdefgh\nAAAAAAAA\n--- fg\n01234567\n89ABCDEF\n--- bg\n8F07.9E1\n88880000\n"},
        {"short rows and left-out rows",
         "picture p\nsize 80x6\n--- text\nrow one\n\nrow three is longer\nnot drawn\nfive\n--- fg\n"
         "7777777\n\n7777777777777777777777777\n\nFFFF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRoundTrip(art::parseArt(c.art, "case.art"));
    }
}

TEST(PackThenUnpack, EveryCharacterAndAttribute) {
    art::ArtSource p{art::ArtKind::Picture, "all", 80, 25, {}};
    // Multiplying by 7 changes the attribute at every cell, and i / 256 shifts it each time the
    // characters start over, so a character meets new attributes: cell 44 has attribute 52, cell
    // 300 has character 44 again with 53.
    for (int i = 0; i < 2000; ++i)
        p.cells.push_back({static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i * 7 + i / 256) % 256), true});
    expectRoundTrip(p);
}

TEST(PackThenUnpack, RandomPictures) {
    // The fixed seed gives the same pictures on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(386);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        int columns = 1 + static_cast<int>(random() % 80), rows = 1 + static_cast<int>(random() % 25);
        art::ArtSource p{art::ArtKind::Picture, "r", columns, rows, {}};
        p.cells.resize(static_cast<std::size_t>(columns) * rows);
        for (int r = 0; r < rows; ++r) {
            // About one row in five is left out entirely; the others are written from the left up
            // to a random column, which may also be 0.
            int written = random() % 5 == 0 ? 0 : static_cast<int>(random() % (columns + 1));
            std::uint8_t character = static_cast<std::uint8_t>(random());
            std::uint8_t attribute = static_cast<std::uint8_t>(random());
            for (int c = 0; c < written; ++c) {
                // Mostly repeats, so that runs of every kind appear.
                if (random() % 3 == 0) character = static_cast<std::uint8_t>(random() % 5 ? random() % 40 : random());
                if (random() % 4 == 0) attribute = static_cast<std::uint8_t>(random());
                // Character and attribute carry over from the cell before unless redrawn above.
                // Four in five new characters come from 0 to 39, which crowds in the values that
                // double as codes.
                p.cells[static_cast<std::size_t>(r) * columns + c] = {character, attribute, true};
            }
        }
        expectRoundTrip(p);
    }
}

TEST(PackThenUnpack, TheReadersOwnArt) {
    const std::filesystem::path dir = std::filesystem::path(EMAG_SOURCE_DIR) / "content" / "issue" / "art";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".art") continue;
        art::ArtSource a = art::loadArt(entry.path());
        // The folder may also hold art of another kind, which is not packed as a picture stream.
        if (a.kind != art::ArtKind::Picture) continue;
        SCOPED_TRACE(entry.path().string());
        expectRoundTrip(a);
    }
}

}  // namespace
