/*
 * Follows a key from its name to the word a program reads from the BIOS. A press queues scan
 * codes, which appear at port 60h as machine time advances, and servicing interrupts lets the
 * handler turn them into buffered words. The tests move the clock by hand, and some keep
 * interrupts off to watch the controller without the handler.
 */
#include <gtest/gtest.h>

#include "machine/machine.h"

namespace {

using emu::Machine;

// Feeds a key through the controller and the BIOS handler; returns the buffer words.
std::vector<std::uint16_t> typeKeys(Machine& m, const std::vector<std::string>& names) {
    // Every key is queued at the same machine time, before any byte is serviced.
    for (const auto& n : names) {
        auto k = emu::keyStrokeByName(n);
        EXPECT_TRUE(k) << n;
        if (k) m.keyboard().press(m.now(), *k);
    }
    // Each turn jumps to the moment the next byte is due, then lets the handler take it.
    while (m.keyboard().hasQueuedInput()) {
        m.advanceTo(m.keyboard().nextByteTime(m.now()));
        m.serviceInterrupts();
    }
    // biosRead() removes what it returns, so the buffer is empty afterwards.
    std::vector<std::uint16_t> words;
    while (auto w = m.keyboard().biosRead()) words.push_back(*w);
    return words;
}

TEST(BiosKeyboard, WordsForTheProgramsKeys) {
    struct Case {
        const char* name;
        // Scan code in the high byte, ASCII in the low: "a" is 1Eh and 61h. Keys without a
        // character, such as F1, have 0 there.
        std::uint16_t word;
    } cases[] = {
        {"Esc", 0x011B},   {"Enter", 0x1C0D}, {"F1", 0x3B00},     {"Up", 0x4800},    {"Down", 0x5000},
        {"PgUp", 0x4900},  {"PgDn", 0x5100},  {"Alt-X", 0x2D00},  {"Ctrl-C", 0x2E03}, {"Ctrl-Break", 0x0000},
        {"a", 0x1E61},     {"A", 0x1E41},     {"Space", 0x3920},  {"!", 0x0221},     {"Left", 0x4B00},
    };
    for (const auto& c : cases) {
        // A new machine for each key keeps modifier state and leftover words from carrying over.
        Machine m;
        auto words = typeKeys(m, {c.name});
        ASSERT_EQ(words.size(), 1u) << c.name;
        EXPECT_EQ(words[0], c.word) << c.name;
    }
}

TEST(BiosKeyboard, ExtendedKeysSendE0Prefix) {
    auto bytes = emu::Keyboard::scanCodes(*emu::keyStrokeByName("Up"));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
    // A release is the press code plus 80h, so 2Dh gives ADh. Alt goes down first and comes up
    // last, around the X.
    auto altx = emu::Keyboard::scanCodes(*emu::keyStrokeByName("Alt-X"));
    EXPECT_EQ(altx, (std::vector<std::uint8_t>{0x38, 0x2D, 0xAD, 0xB8}));
}

TEST(BiosKeyboard, RingHoldsFifteenAndDropsTheRest) {
    Machine m;
    // Nothing is read until all 17 are typed, so 15 fill the ring and 2 are dropped.
    std::vector<std::string> keys(17, "a");
    auto words = typeKeys(m, keys);
    EXPECT_EQ(words.size(), 15u);
    EXPECT_EQ(m.keyboard().droppedKeys(), 2);
}

TEST(KeyboardController, BytesStayInThePortWhileInterruptsAreOff) {
    Machine m;
    m.setInterruptsEnabled(false);
    m.keyboard().press(m.now(), *emu::keyStrokeByName("Space"));
    EXPECT_EQ(m.in(0x60), 0x39);
    EXPECT_EQ(m.in(0x60), 0x39);  // the register keeps its byte
    m.advanceBy(2 * emu::kMillisecond);
    EXPECT_EQ(m.in(0x60), 0xB9);  // the release loads after a while
    std::uint16_t w;
    EXPECT_FALSE(m.keyboard().biosPeek(&w));
}

TEST(KeyboardController, HandlerTakesBytesWhenInterruptsComeBack) {
    Machine m;
    m.setInterruptsEnabled(false);
    m.keyboard().press(m.now(), *emu::keyStrokeByName("Esc"));
    m.advanceBy(5 * emu::kMillisecond);
    m.setInterruptsEnabled(true);
    while (m.keyboard().hasQueuedInput()) {
        m.advanceTo(m.keyboard().nextByteTime(m.now()));
        m.serviceInterrupts();
    }
    std::uint16_t w = 0;
    ASSERT_TRUE(m.keyboard().biosPeek(&w));
    EXPECT_EQ(w, 0x011B);
}

TEST(KeyboardController, KeyReadAtThePortStillReachesTheHandler) {
    // A program polls port 60h with interrupts off until a key goes down, then turns them
    // back on: the raised IRQ 1 is still waiting, so the BIOS gets the whole key.
    struct Case {
        const char* name;
        std::uint16_t word;
    } cases[] = {{"Esc", 0x011B}, {"Up", 0x4800}, {"Alt-X", 0x2D00}};
    for (const auto& c : cases) {
        Machine m;
        m.setInterruptsEnabled(false);
        // The poll below waits for a byte under 80h. For Up it passes over E0h and stops at 48h;
        // for Alt-X it stops at Alt's own 38h.
        m.keyboard().press(m.now(), *emu::keyStrokeByName(c.name));
        while (m.in(0x60) >= 0x80) m.advanceBy(100 * emu::kMicrosecond);
        m.setInterruptsEnabled(true);
        while (m.keyboard().hasQueuedInput()) {
            m.advanceTo(m.keyboard().nextByteTime(m.now()));
            m.serviceInterrupts();
        }
        std::uint16_t w = 0;
        ASSERT_TRUE(m.keyboard().biosPeek(&w)) << c.name;
        EXPECT_EQ(w, c.word) << c.name;
        // Exactly one word: the byte already polled is neither lost nor handled twice.
        EXPECT_EQ(m.keyboard().biosBufferedCount(), 1) << c.name;
    }
}

TEST(KeyNames, UnknownNamesAreRefused) {
    for (const char* bad : {"", "Foo", "F13", "Alt-", "ab"}) EXPECT_FALSE(emu::keyStrokeByName(bad)) << bad;
}

}  // namespace
