// The screen watch: a host asks it whether to render again. It must never miss a change that
// shows, and must say "nothing" for a still screen, which is what keeps an idle host idle.
#include "machine/screen_watch.h"

#include <gtest/gtest.h>

#include <functional>

#include "machine/machine.h"

namespace {

using emu::Machine;

// A still screen: the cursor off, nothing blinking.
void stillScreen(Machine& m) { m.vga().setCursorShapeBios(0x2000); }

TEST(ScreenWatch, EveryKindOfVisibleChangeIsSeen) {
    struct Case {
        const char* what;
        std::function<void(Machine&)> change;
    };
    const Case cases[] = {
        {"a character written straight into the text buffer", [](Machine& m) { m.textScreen()[0] = 'X'; }},
        {"an attribute byte", [](Machine& m) { m.textScreen()[3999] = 0x1F; }},
        {"a DAC entry", [](Machine& m) {
             m.out(0x3C8, 0);
             for (int i = 0; i < 3; ++i) m.out(0x3C9, 0x3F);
         }},
        {"the attribute palette", [](Machine& m) {
             m.in(0x3DA);
             m.out(0x3C0, 0x01);
             m.out(0x3C0, 0x3F);
         }},
        {"a glyph in plane 2", [](Machine& m) {
             m.outWord(0x3C4, 0x0402);  // map mask: plane 2
             m.outWord(0x3C4, 0x0704);  // sequential addressing
             m.outWord(0x3CE, 0x0204);  // read plane 2
             m.outWord(0x3CE, 0x0005);
             m.outWord(0x3CE, 0x0406);  // A000h, 64 KB
             m.writeByte(0xA000, 'A' * 32, 0xFF);
         }},
        {"the cursor shown", [](Machine& m) { m.vga().setCursorShapeBios(0x0607); }},
        {"the font reloaded", [](Machine& m) { m.vga().loadRomFont(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        stillScreen(m);
        emu::ScreenWatch watch;
        EXPECT_TRUE(watch.changed(m.vga(), m.now())) << "the first look always draws";
        m.advanceBy(emu::kFrameNanos);
        EXPECT_FALSE(watch.changed(m.vga(), m.now()));
        c.change(m);
        m.advanceBy(emu::kFrameNanos);
        EXPECT_TRUE(watch.changed(m.vga(), m.now()));
        EXPECT_FALSE(watch.changed(m.vga(), m.now())) << "seen once is enough";
    }
}

TEST(ScreenWatch, PhasesCountOnlyWhenSomethingBlinks) {
    Machine m;
    stillScreen(m);
    emu::ScreenWatch watch;
    watch.changed(m.vga(), m.now());
    // A still screen stays still for a minute of frames, and has nothing due.
    for (int f = 0; f < 70 * 60; ++f) {
        m.advanceBy(emu::kFrameNanos);
        ASSERT_FALSE(watch.changed(m.vga(), m.now())) << "frame " << f;
    }
    EXPECT_EQ(emu::ScreenWatch::nextDue(m.vga(), m.now()), emu::kForever);

    // A blinking cell: the character phase (16 frames on, 16 off) shows, at the time said.
    m.textScreen()[1] = 0x87;
    watch.changed(m.vga(), m.now());
    emu::Nanos due = emu::ScreenWatch::nextDue(m.vga(), m.now());
    ASSERT_GT(due, m.now());
    EXPECT_EQ(due % (16 * emu::kFrameNanos), 0u);
    m.advanceTo(due - 1);
    EXPECT_FALSE(watch.changed(m.vga(), m.now()));
    m.advanceTo(due);
    EXPECT_TRUE(watch.changed(m.vga(), m.now()));

    // The cursor shown: its phase (8 and 8) comes first.
    m.textScreen()[1] = 0x07;
    m.vga().setCursorShapeBios(0x0607);
    watch.changed(m.vga(), m.now());
    due = emu::ScreenWatch::nextDue(m.vga(), m.now());
    EXPECT_EQ(due - m.now(), 8 * emu::kFrameNanos);
    m.advanceTo(due);
    EXPECT_TRUE(watch.changed(m.vga(), m.now()));
}

}  // namespace
