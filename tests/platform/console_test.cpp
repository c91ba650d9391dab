#include <gtest/gtest.h>

#include "platform/console.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"

namespace {

using namespace platform;

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        // Fill the screen with a pattern so moved and blanked cells are told apart.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) screenBuffer().cells[r][c] = Cell{static_cast<std::uint8_t>('A' + r), 0x1E};
        consoleStartup();
    }
    Cell at(int column, int row) { return screenBuffer().cells[row - 1][column - 1]; }
    int cursorColumn() { return m.vga().cursorColumn() + 1; }
    int cursorRow() { return m.vga().cursorRow() + 1; }

    emu::Machine m;
    MachineBinding bind{m};
};

TEST_F(Console, StartupTakesAttributeUnderCursorWithoutBlink) {
    emu::Machine other;
    MachineBinding b(other);
    other.textScreen()[160 + 1] = 0x9E;  // the cell under the cursor (row 2, column 1)
    consoleStartup();
    EXPECT_EQ(textAttr(), 0x1E);
    const ConsoleState* s = consoleState(other);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->windowRight, 79);
    EXPECT_EQ(s->windowBottom, 24);
}

TEST_F(Console, ColoursSetTheirBitsOnly) {
    struct Case {
        std::uint8_t before;
        void (*op)();
        std::uint8_t after;
    } cases[] = {
        {0x17, [] { setTextColor(14); }, 0x1E},
        {0x17, [] { setTextColor(16 + 10); }, 0x9A},  // 16 and up: blink on
        {0x9A, [] { setTextColor(3); }, 0x13},        // below 16: blink off
        {0x9A, [] { setTextBackground(9); }, 0x9A},   // background is taken mod 8
        {0x8F, [] { setTextBackground(4); }, 0xCF},
    };
    for (const auto& c : cases) {
        setTextAttr(c.before);
        c.op();
        EXPECT_EQ(textAttr(), c.after) << std::hex << int(c.before);
    }
}

TEST_F(Console, OutputWrapsAndScrollsInsideWindow) {
    setWindow(5, 3, 8, 4);  // 4 columns, 2 rows
    setTextAttr(0x07);
    clearWindow();
    writeText("abcdefghij");
    // "abcd" / "efgh" filled, then "ij" scrolled the window: rows show efgh / ij..
    EXPECT_EQ(at(5, 3).character, 'e');
    EXPECT_EQ(at(8, 3).character, 'h');
    EXPECT_EQ(at(5, 4).character, 'i');
    EXPECT_EQ(at(6, 4).character, 'j');
    EXPECT_EQ(at(7, 4).character, ' ');
    EXPECT_EQ(at(7, 4).attribute, 0x07);
    EXPECT_EQ(cursorColumn(), 7);
    EXPECT_EQ(cursorRow(), 4);
    // Outside the window nothing moved.
    EXPECT_EQ(at(4, 3).character, 'C');
    EXPECT_EQ(at(9, 4).character, 'D');
    EXPECT_EQ(at(5, 5).character, 'E');
}

TEST_F(Console, ControlCodes) {
    setTextAttr(0x07);
    clearWindow();
    writeText("ab\b");
    EXPECT_EQ(cursorColumn(), 2);
    writeChar(8);
    writeChar(8);  // stays at column 1
    EXPECT_EQ(cursorColumn(), 1);
    writeText("xyz\r");
    EXPECT_EQ(cursorColumn(), 1);
    writeChar(10);
    EXPECT_EQ(cursorRow(), 2);
    EXPECT_EQ(cursorColumn(), 1);  // 10 only moves down
    auto beeps = m.beeps();
    writeChar(7);
    EXPECT_EQ(m.beeps(), beeps + 1);
    EXPECT_EQ(at(1, 1).character, 'x');
    EXPECT_EQ(at(1, 2).character, ' ');  // 7 and 10 show nothing
    gotoXY(1, 25);
    writeChar(10);  // at the bottom: the screen scrolls
    EXPECT_EQ(at(1, 1).character, ' ');
    EXPECT_EQ(cursorRow(), 25);
}

TEST_F(Console, InsertAndDeleteLineInNarrowWindow) {
    setWindow(2, 11, 79, 21);
    setTextAttr(0x07);
    gotoXY(1, 1);
    deleteLine();
    EXPECT_EQ(at(2, 11).character, 'L');   // row 12 moved up
    EXPECT_EQ(at(79, 20).character, 'U');  // row 21 moved up
    EXPECT_EQ(at(2, 21).character, ' ');   // new blank bottom row
    EXPECT_EQ(at(2, 21).attribute, 0x07);
    EXPECT_EQ(at(1, 11).character, 'K');   // columns 1 and 80 untouched
    EXPECT_EQ(at(80, 11).character, 'K');
    EXPECT_EQ(at(2, 22).character, 'V');   // below the window untouched
    insertLine();
    EXPECT_EQ(at(2, 11).character, ' ');
    EXPECT_EQ(at(2, 12).character, 'L');
    EXPECT_EQ(at(2, 21).character, 'U');   // row 20 moved down, the old bottom row is lost
    EXPECT_EQ(cursorRow(), 11);            // cursor stays
}

TEST_F(Console, WindowAndGotoBounds) {
    setWindow(10, 5, 20, 8);
    EXPECT_EQ(cursorColumn(), 10);
    EXPECT_EQ(cursorRow(), 5);
    gotoXY(3, 2);
    EXPECT_EQ(whereX(), 3);
    EXPECT_EQ(cursorColumn(), 12);
    gotoXY(12, 1);  // outside: ignored
    EXPECT_EQ(whereX(), 3);
    setWindow(30, 5, 20, 8);  // invalid: ignored
    EXPECT_EQ(consoleState(m)->windowLeft, 9);
    setWindow(1, 1, 81, 25);
    EXPECT_EQ(consoleState(m)->windowRight, 19);
}

TEST_F(Console, KeysReadAsBytesWithExtendedSecond) {
    struct Case {
        const char* key;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"Esc", {27}}, {"Enter", {13}}, {"F1", {0, 0x3B}}, {"PgDn", {0, 0x51}}, {"Alt-X", {0, 0x2D}},
        {"Ctrl-C", {3}}, {"Ctrl-Break", {3}}, {"z", {'z'}},
    };
    setBreakCheck(false);
    for (const auto& c : cases) {
        m.keyboard().press(m.now(), *emu::keyStrokeByName(c.key));
        for (std::uint8_t expected : c.bytes) {
            // The controller hands over one byte a millisecond: repeated polls wait for it.
            bool pressed = false;
            for (int poll = 0; poll < 8 && !pressed; ++poll) pressed = keyPressed();
            ASSERT_TRUE(pressed) << c.key;
            EXPECT_EQ(readKey(), expected) << c.key;
        }
        while (m.keyboard().hasQueuedInput()) m.advanceBy(emu::kMillisecond), m.serviceInterrupts();
        EXPECT_FALSE(keyPressed()) << c.key;
    }
}

TEST_F(Console, BreakCheckOnEndsTheProgram) {
    m.keyboard().press(m.now(), *emu::keyStrokeByName("Ctrl-Break"));
    EXPECT_THROW(readKey(), emu::ProgramExit);
}

TEST_F(Console, DelayTakesMachineTime) {
    auto t = m.now();
    delayMs(35);
    EXPECT_EQ(m.now() - t, 35 * emu::kMillisecond);
    delayMs(0);
    EXPECT_EQ(m.now() - t, 35 * emu::kMillisecond);
}

}  // namespace
