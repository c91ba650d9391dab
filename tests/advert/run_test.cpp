// The advertisement's run on the headless host: picture, marquee, timing, music, exit.
#include <gtest/gtest.h>

#include <cstring>

#include "host/headless.h"
#include "platform/machine_binding.h"
#include "advert/run.h"
#include "platform/video.h"

namespace {

using namespace host;

const ProgramInfo kAdvert{"ADVERT", &advert::runAdvert};

constexpr int kLoadWrites = 214 + 3;  // chip reset, then 01h, 08h, BDh
constexpr int kSilenceWrites = 214;

// The machine's frame count at time t, counted from the first retrace.
long frameAt(emu::Nanos t) {
    const emu::Nanos first = emu::Vga::nextRetraceStart(0);
    return t < first ? -1 : static_cast<long>((t - first) / emu::kFrameNanos);
}

std::string creditText() {
    return std::string(advert::kCreditLine, std::strchr(advert::kCreditLine, '$'));
}

// The message window starting at index s.
std::string window(int s) {
    return std::string(reinterpret_cast<const char*>(advert::kMarqueeText) + s, advert::kMarqueeWidth);
}

// The marquee start S of a row caught mid-frame: the first columns show window S, the rest
// still window S - 1. Returns -1 when the row is no such mix.
int marqueeStart(const Checkpoint& c) {
    std::string row = c.text(advert::kMarqueeRow);
    for (int s = 0; s + advert::kMarqueeWidth <= advert::kMarqueeBytes; ++s) {
        std::string now = window(s), before = window(s == 0 ? 0 : s - 1);
        for (int split = 1; split <= advert::kMarqueeWidth; ++split)
            if (row.compare(0, split, now, 0, split) == 0 && row.compare(split, std::string::npos, before, split) == 0)
                return s;
    }
    return -1;
}

// A screen and palette of the caller's, to see them come back: text on rows 1-25, a few
// DAC entries changed, the cursor on row `cursorRow`, and a redefined glyph.
void prepareMachine(emu::Machine& m, int cursorRow) {
    std::uint8_t* text = m.textScreen();
    for (int row = 2; row <= 25; ++row) {
        std::string line = "row " + std::to_string(row) + " of the caller's screen";
        for (std::size_t i = 0; i < line.size(); ++i) {
            text[(row - 1) * 160 + static_cast<int>(i) * 2] = static_cast<std::uint8_t>(line[i]);
            text[(row - 1) * 160 + static_cast<int>(i) * 2 + 1] = static_cast<std::uint8_t>(0x10 + row % 16);
        }
    }
    m.out(0x3C8, 1);
    for (std::uint8_t v : {42, 10, 0, 63, 63, 1}) m.out(0x3C9, v);
    m.vga().setCursorPosition(0, cursorRow - 1);
    platform::MachineBinding bind(m);
    const std::uint8_t box[16] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
    platform::uploadGlyph(0xDB, box);
}

struct AdRun {
    HeadlessResult result;
    std::array<std::uint8_t, 4000> screenBefore{};
    std::array<std::uint8_t, 768> dacBefore{};
};

AdRun runAdvert(const Script& script, int cursorRow = 2, std::initializer_list<std::uint8_t> heldCodes = {}) {
    AdRun run;
    HeadlessOptions options;
    options.renderPictures = false;
    run.result = runHeadless(kAdvert, {}, script, options, [&](emu::Machine& m) {
        prepareMachine(m, cursorRow);
        for (std::uint8_t code : heldCodes) m.keyboard().pushScanCode(m.now(), code);
        std::copy_n(m.textScreen(), 4000, run.screenBefore.begin());
        run.dacBefore = m.vga().dacTable();
    });
    return run;
}

TEST(AdvertRun, ShowsThePictureScrollsTheMarqueeAndGivesTheScreenBack) {
    Script s;
    s.wait(3000).snap("first").wait(1000).snap("second").key({"Space"});
    AdRun run = runAdvert(s);
    const HeadlessResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(r.standardOutput, creditText());
    ASSERT_EQ(creditText().size(), 39u);
    EXPECT_EQ(creditText().substr(0, 2), "\r\n");
    EXPECT_EQ(creditText().substr(37), "\r\n");

    const Checkpoint* first = r.find("first");
    const Checkpoint* second = r.find("second");
    ASSERT_TRUE(first && second);
    // The picture everywhere but the marquee row, which has the gradient's colours.
    for (int row = 1; row <= 25; ++row) {
        if (row == advert::kMarqueeRow) continue;
        ASSERT_TRUE(std::equal(first->screen.begin() + (row - 1) * 160, first->screen.begin() + row * 160,
                               advert::kAdPicture + (row - 1) * 160))
            << "row " << row;
    }
    for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(first->attribute(column, advert::kMarqueeRow), advert::kMarqueeGradient[column - 1]) << column;
    EXPECT_EQ(first->attribute(10, advert::kMarqueeRow), 0x0F);
    // Palette fully in; the cursor hidden by a start line below the end line.
    EXPECT_EQ(first->dac, run.dacBefore);
    EXPECT_EQ(first->cursorShape, 0x0800);

    // One character a frame.
    int s1 = marqueeStart(*first), s2 = marqueeStart(*second);
    ASSERT_GE(s1, 0) << first->text(advert::kMarqueeRow);
    ASSERT_GE(s2, 0) << second->text(advert::kMarqueeRow);
    EXPECT_EQ(s2 - s1, frameAt(second->time) - frameAt(first->time));

    // The screen, palette and font as they were, with the credit printed below the old
    // cursor (row 2) in the cells' own colours.
    std::array<std::uint8_t, 4000> expected = run.screenBefore;
    const std::string credit = creditText().substr(2, 35);
    for (std::size_t i = 0; i < credit.size(); ++i) expected[2 * 160 + i * 2] = static_cast<std::uint8_t>(credit[i]);
    EXPECT_EQ(r.end.text(3, 1, 35), credit);
    EXPECT_EQ(r.end.screen, expected);
    EXPECT_EQ(r.end.dac, run.dacBefore);
    EXPECT_TRUE(r.end.changedGlyphs.empty()) << "the 8x16 set stays loaded";
    EXPECT_EQ(r.end.cursorShape, 0x0808);
    EXPECT_EQ(r.end.cursorRow, 4);
}

// The window runs over the NUL after the message, which shows as character 0, and S goes
// back to 0 when it reaches the NUL: one cycle is 80 + 595 = 675 frames.
TEST(AdvertRun, TheMarqueeShowsItsNulAndStartsOverEvery675Frames) {
    constexpr int kCycle = 675;
    ASSERT_EQ(advert::kMarqueeText[kCycle], 0);
    Script s;
    s.wait(3000).snap("early").wait(8000).snap("nul").wait(2000).snap("again").key({"Space"});
    AdRun run = runAdvert(s);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.message;
    const Checkpoint* early = run.result.find("early");
    const Checkpoint* nul = run.result.find("nul");
    const Checkpoint* again = run.result.find("again");
    ASSERT_TRUE(early && nul && again);
    int s0 = marqueeStart(*early), s1 = marqueeStart(*nul), s2 = marqueeStart(*again);
    ASSERT_GE(s0, 0);
    ASSERT_GE(s1, 0) << nul->text(advert::kMarqueeRow);
    ASSERT_GE(s2, 0) << again->text(advert::kMarqueeRow);
    EXPECT_EQ(s1, s0 + frameAt(nul->time) - frameAt(early->time));
    ASSERT_GT(s1, kCycle - advert::kMarqueeWidth);
    ASSERT_LT(s1, kCycle);
    EXPECT_NE(nul->text(advert::kMarqueeRow).find('\0'), std::string::npos);
    EXPECT_EQ(s2, (s0 + frameAt(again->time) - frameAt(early->time)) % kCycle);
}

TEST(AdvertRun, MusicPlaysOneTickAFrameFromTheFirstMarqueeFrame) {
    Script s;
    s.wait(8000).key({"Space"});
    AdRun run = runAdvert(s);
    const auto& w = run.result.fmWrites;
    ASSERT_GT(w.size(), static_cast<std::size_t>(kLoadWrites + kSilenceWrites));
    for (int i = 0; i < 214; ++i) ASSERT_EQ(w[static_cast<std::size_t>(i)].reg, 0x20 + i);
    EXPECT_EQ(w[kLoadWrites - 1].reg, 0xBD);
    // The chip is silenced last: 20h to F5h, all 0.
    for (int i = 0; i < kSilenceWrites; ++i) {
        const emu::FmWrite& x = w[w.size() - kSilenceWrites + static_cast<std::size_t>(i)];
        ASSERT_EQ(x.reg, 0x20 + i);
        ASSERT_EQ(x.value, 0);
    }
    // Two fades of 64 frames before the marquee; its first frame's tick plays line 0.
    long start = frameAt(w[0].time);
    long firstTick = frameAt(w[kLoadWrites].time);
    EXPECT_GE(firstTick - start, 128);
    EXPECT_LE(firstTick - start, 131);
    // The tune uses no effects, so only line ticks write: every 8th frame at speed 8, and
    // every line of the opening pattern has something on it.
    std::vector<long> frames;
    for (std::size_t i = kLoadWrites; i < w.size() - kSilenceWrites; ++i)
        if (frames.empty() || frames.back() != frameAt(w[i].time)) frames.push_back(frameAt(w[i].time));
    ASSERT_GT(frames.size(), 40u);
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i] - frames[i - 1], 8) << i;
}

TEST(AdvertRun, AKeyHeldAtTheStartEndsTheRunAfterTheFirstCharacter) {
    Script s;
    s.wait(60000);
    AdRun run = runAdvert(s, 2, {0x39});
    const HeadlessResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.message;
    // No music tick: the chip was set up and silenced, nothing else.
    EXPECT_EQ(r.fmWrites.size(), static_cast<std::size_t>(kLoadWrites + kSilenceWrites));
    // Four fades of 64 frames and nothing between them.
    long frames = frameAt(r.end.time) - frameAt(r.fmWrites.front().time);
    EXPECT_GE(frames, 256);
    EXPECT_LE(frames, 258);
    EXPECT_EQ(r.end.dac, run.dacBefore);
    EXPECT_EQ(r.standardOutput, creditText());
}

TEST(AdvertRun, KeyReleasesGoOnAndAnyKeyPressEndsTheRun) {
    struct Case {
        const char* key;
        emu::Nanos within;  // from the press to the silencing of the chip
    } cases[] = {
        // The make code is in the port at once: the loop ends at the next character.
        {"Space", emu::kMillisecond},
        // E0h first, which does not end it; 48h comes a millisecond later, while the loop
        // waits for the retrace, and ends the next frame's first character.
        {"Up", emu::kFrameNanos + emu::kMillisecond},
    };
    for (const Case& c : cases) {
        Script s;
        s.wait(2000).snap("pressed").key({c.key});
        AdRun run = runAdvert(s, 2, {0xB9});  // a release waiting in the controller
        const HeadlessResult& r = run.result;
        ASSERT_EQ(r.exitCode, 0) << r.message;
        const Checkpoint* pressed = r.find("pressed");
        ASSERT_TRUE(pressed);
        // The release did not end it: the music played up to the key.
        ASSERT_GT(r.fmWrites.size(), static_cast<std::size_t>(kLoadWrites + kSilenceWrites));
        EXPECT_GT(frameAt(pressed->time), 131) << c.key;  // past the two fades
        const emu::FmWrite& silence = r.fmWrites[r.fmWrites.size() - kSilenceWrites];
        EXPECT_GE(silence.time, pressed->time) << c.key;
        EXPECT_LT(silence.time - pressed->time, c.within) << c.key;
    }
}

TEST(AdvertRun, TheCreditScrollsTheScreenWhenTheCursorIsOnTheLastRow) {
    Script s;
    s.wait(500).key({"Esc"});
    AdRun run = runAdvert(s, 25);
    const HeadlessResult& r = run.result;
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(r.end.text(23, 1, 6), "row 25");
    EXPECT_EQ(r.end.text(24, 1, 35), creditText().substr(2, 35));
    EXPECT_EQ(r.end.text(25), std::string(80, ' '));
    EXPECT_EQ(r.end.text(1, 1, 6), "row 3 ");
}

}  // namespace
