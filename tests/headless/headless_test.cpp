/*
 * Checks the script language that drives a run without a window, and the runner that plays such
 * scripts against a program. The parser tests feed in text and compare the steps, or the start of
 * the error message, with its source name and line number. The run tests each hand a tiny program,
 * written against the platform layer, to runHeadless along with a Script built in code, then
 * compare the exit code, standard output, captured screens and files it leaves. Times come from
 * the run's own clock, so they can be checked as lower bounds or for exact equality.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/dos_services.h"
#include "host/headless.h"
#include "platform/ports.h"
#include "platform/video.h"

#include <fstream>
#include <iterator>

#include "files/exit_status.h"
#include "formats/scene.h"
#include "tests/support/test_support.h"

namespace {

using namespace host;

TEST(ScriptParser, ReadsCommandsAndComments) {
    Script s = parseScript("# tour\nkey Enter Down  # two keys\n\ntype F1 Esc\nwait 12.5\nsnap menu\nsnap now x-1\n", "t");
    ASSERT_EQ(s.steps.size(), 5u);
    EXPECT_EQ(s.steps[0].kind, ScriptStep::Key);
    EXPECT_EQ(s.steps[0].keys.size(), 2u);
    EXPECT_EQ(s.steps[0].line, 2);
    EXPECT_EQ(s.steps[1].kind, ScriptStep::Type);
    EXPECT_DOUBLE_EQ(s.steps[2].milliseconds, 12.5);
    EXPECT_EQ(s.steps[3].kind, ScriptStep::Snap);
    EXPECT_EQ(s.steps[4].kind, ScriptStep::SnapNow);
    // Here "now" is a keyword and not the name: it selects SnapNow, and the word after it names
    // the snap.
    EXPECT_EQ(s.steps[4].name, "x-1");
}

TEST(ScriptParser, LinesEndInLfCrLfOrALoneCr) {
    for (const char* text : {"key Enter\nwait 5\n\nbogus\n", "key Enter\r\nwait 5\r\n\r\nbogus\r\n", "key Enter\rwait 5\r\rbogus\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        try {
            parseScript(text, "t");
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("t:4: unknown command \"bogus\"", 0), 0u) << e.what();
        }
        // The first 'b' in the text is that of "bogus", so the cut leaves just the two good
        // commands and the blank line.
        Script s = parseScript(std::string(text).substr(0, std::string(text).find('b')), "t");
        ASSERT_EQ(s.steps.size(), 2u);
        EXPECT_EQ(s.steps[1].line, 2);
    }
}

TEST(ScriptParser, ErrorsNameTheLine) {
    // Each message is only the beginning of what is thrown. 1e400 is beyond the range of a double,
    // so it is refused like a negative wait. The name "end" is refused too: a run writes its final
    // state under that name, as end.png and end.screen.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"key\n", "t:1: needs at least one key name"},
        {"\nkey Enter Bogus\n", "t:2: unknown key \"Bogus\""},
        {"wait\n", "t:1: wait takes one number"},
        {"wait -3\n", "t:1: wait needs milliseconds"},
        {"wait 1e400\n", "t:1: wait needs milliseconds"},
        {"snap\n", "t:1: snap takes one name"},
        {"snap ../x\n", "t:1: snap name \"../x\""},
        {"snap end\n", "t:1: snap name \"end\""},
        {"jump 3\n", "t:1: unknown command \"jump\""},
        // Bytes that are no printable text show as \xNN: a NUL would cut the message short.
        {"key Enter\x01\n", "t:1: unknown key \"Enter\\x01\" (use"},
        {"ju\x1B[2Jmp\n", "t:1: unknown command \"ju\\x1B[2Jmp\" (use"},
    };
    for (const auto& c : cases) {
        try {
            parseScript(c.text, "t");
            ADD_FAILURE() << c.text;
        } catch (const ScriptError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // An absurdly long bad word is cut short in the message.
    try {
        // The message keeps the first 40 characters and gives the full length instead of the rest.
        parseScript("key " + std::string(100000, 'Q') + "\n", "t");
        ADD_FAILURE() << "a long key name";
    } catch (const ScriptError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("t:1: unknown key \"" + std::string(40, 'Q') + "\"... (100000 bytes) (use", 0), 0u)
            << std::string(e.what()).substr(0, 200);
    }
    try {
        // The length is passed because a string built from the bare literal would stop at the NUL;
        // the nine bytes include it and the newline.
        parseScript(std::string("snap a\0b\n", 9), "t");
        ADD_FAILURE() << "NUL in a snap name";
    } catch (const ScriptError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("t:1: snap name \"a\\x00b\" must", 0), 0u) << e.what();
    }
}

TEST(ScriptParser, ScriptThatCannotBeReadIsAnError) {
    // A folder opens as a stream but reads as nothing: it is no empty script.
    auto dir = test_support::freshTestDir("headless");
    for (const auto& path : {dir, dir / "missing.script"}) EXPECT_THROW(loadScript(path), ScriptError) << path;
    std::filesystem::remove_all(dir);
}

// A small program: echoes keys to the screen until Esc, with a delay between polls.
void echoProgram() {
    platform::consoleStartup();
    platform::setBreakCheck(false);
    platform::clearWindow();
    for (;;) {
        while (!platform::keyPressed()) {
        }
        std::uint8_t k = platform::readKey();
        if (k == 27) break;
        // A zero byte announces an extended key, whose code is the next byte read. Its last digit
        // is echoed, so Down, code 80, shows as 0.
        if (k == 0) k = static_cast<std::uint8_t>('0' + platform::readKey() % 10);
        platform::writeChar(k);
        // The delay gives each echoed key a known cost in time, which the tests on checkpoint
        // times rely on.
        platform::delayMs(100);
    }
    platform::dosWriteStdout("bye\r\n");
    // Neither 0 nor the status of a used-up script, so a 7 proves the program reached its own end.
    platform::dosExit(7);
}

const ProgramInfo kEcho{"ECHO", &echoProgram};

TEST(HeadlessRun, KeysFireAtKeyWaitsAndSnapsCapture) {
    Script s;
    s.key({"a", "b"}).snap("ab").key({"F1"}).wait(250).snapNow("later").key({"Esc"});
    HeadlessResult r = runHeadless(kEcho, {}, s);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.standardOutput, "bye\r\n");
    const Checkpoint* ab = r.find("ab");
    ASSERT_NE(ab, nullptr);
    // The blank third cell shows that the snap was taken after b was echoed and before F1 was
    // delivered.
    EXPECT_EQ(ab->text(1, 1, 3), "ab ");
    ASSERT_NE(r.find("later"), nullptr);
    EXPECT_EQ(r.find("later")->text(1, 1, 3), "ab9");  // F1 = 3Bh = 59
    EXPECT_GE(r.find("later")->time - ab->time, 250 * emu::kMillisecond);
    EXPECT_EQ(r.end.text(1, 1, 3), "ab9");
    EXPECT_TRUE(r.end.console.has_value());
}

TEST(HeadlessRun, TypedKeysQueueAtOnce) {
    Script s;
    s.type({"x", "y", "z"}).snap("typed").key({"Esc"});
    HeadlessResult r = runHeadless(kEcho, {}, s);
    ASSERT_NE(r.find("typed"), nullptr);
    // The snap comes only once the queued keys are used up and the program waits again, so all
    // three letters are on the screen.
    EXPECT_EQ(r.find("typed")->text(1, 1, 3), "xyz");
    // Three keys, each followed by 100 ms of delay.
    EXPECT_GE(r.find("typed")->time, 300 * emu::kMillisecond);
}

TEST(HeadlessRun, ScriptRunningOutEndsWith124) {
    Script s;
    // There is no Esc, so the program would poll for ever; the runner has to end it when no steps
    // are left.
    s.key({"q"});
    HeadlessResult r = runHeadless(kEcho, {}, s);
    EXPECT_EQ(r.exitCode, exit_status::kScriptUsedUp);
    EXPECT_TRUE(r.scriptExhausted);
    EXPECT_NE(r.message.find("script"), std::string::npos);
    EXPECT_EQ(r.end.text(1, 1, 1), "q");
}

TEST(HeadlessRun, SameEveryRun) {
    Script s;
    // Down echoes as 0, so both runs should end showing a0bc, at the same moment.
    s.type({"a", "Down", "b"}).wait(1000).key({"c", "Esc"});
    HeadlessResult a = runHeadless(kEcho, {}, s), b = runHeadless(kEcho, {}, s);
    EXPECT_EQ(a.end.time, b.end.time);
    EXPECT_EQ(a.end.screen, b.end.screen);
}

TEST(HeadlessRun, WritesCheckpointFiles) {
    auto dir = test_support::freshTestDir("headless");
    Script s;
    s.key({"a"}).snap("one").key({"Esc"});
    HeadlessOptions o;
    o.outDir = dir;
    HeadlessResult r = runHeadless(kEcho, {}, s, o);
    EXPECT_EQ(r.exitCode, 7);
    for (const char* f : {"one.png", "one.screen", "end.png", "end.screen"}) EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    // 80 columns by 25 rows, with a character byte and an attribute byte per cell: 80 * 25 * 2 =
    // 4000.
    EXPECT_EQ(std::filesystem::file_size(dir / "end.screen"), 4000u);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Plays one note on the FM chip for half a second.
void beepProgram() {
    const std::uint8_t writes[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF0},
                                      {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
    // The order matters: the write to B0h starts the note, so it comes last, after the registers
    // that shape it.
    for (const auto& w : writes) platform::writeOpl(w[0], w[1]);
    platform::delayMs(500);
    // Differs from the earlier 0x31 only in bit 0x20, the key-on bit, so the note is released at
    // the same pitch.
    platform::writeOpl(0xB0, 0x11);
}

TEST(HeadlessRun, SoundOfTheRunGoesToWavAndTheLogToCheckpoints) {
    auto dir = test_support::freshTestDir("headless");
    HeadlessOptions o;
    o.outDir = dir;
    o.wavPath = dir / "run.wav";
    HeadlessResult r = runHeadless({"BEEP", &beepProgram}, {}, {}, o);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    // Ten writes from the table and the one that releases the note.
    EXPECT_EQ(r.fmWrites.size(), 11u);
    ASSERT_TRUE(std::filesystem::exists(dir / "run.wav")) << r.message;
    // Half a second at about 49.7 kHz, 16-bit mono, after a 44-byte header.
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(dir / "run.wav") - 44) / 2, 0.5 * 49716, 400);
    std::ifstream log(dir / "end.fm");
    std::string first;
    std::getline(log, first);
    while (!first.empty() && first[0] == '#') std::getline(log, first);
    // After the lines starting with #, the first entry must be the program's first write, value
    // 01h to register 20h.
    EXPECT_NE(first.find(" 20 01"), std::string::npos) << first;
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Polls the keyboard controller with interrupts off until a key goes down, as the
// advertisement's marquee does, then reads the keys the BIOS got through the console.
void portPollProgram() {
    // With interrupts off the BIOS cannot take the key while the loop watches the port. A value of
    // 80h or more is no key going down, so the loop ends at the first lower one; turning
    // interrupts on again lets the BIOS have that same key.
    platform::disableInterrupts();
    while (platform::readKeyboardPort() >= 0x80) platform::waitRetrace();
    platform::enableInterrupts();
    platform::consoleStartup();
    platform::setBreakCheck(false);
    while (!platform::keyPressed()) {
    }
    std::string got;
    // An extended key arrives as two bytes, so reading goes on while more are pending: Alt-X gives
    // "0 45 ", Esc just "27 ".
    do got += std::to_string(platform::readKey()) + " ";
    while (platform::keyPressed());
    platform::dosWriteStdout(got);
}

TEST(HeadlessRun, KeyEndingAPortPollIsPassedOnToTheBios) {
    struct Case {
        const char* key;
        const char* bytes;
    } cases[] = {{"Esc", "27 "}, {"Alt-X", "0 45 "}, {"Down", "0 80 "}};
    for (const auto& c : cases) {
        Script s;
        // The wait lets the program spend some time polling the port with no key down before the
        // key arrives.
        s.wait(50).key({c.key});
        HeadlessResult r = runHeadless({"POLL", &portPollProgram}, {}, s);
        EXPECT_EQ(r.exitCode, 0) << c.key << ": " << r.message;
        EXPECT_EQ(r.standardOutput, c.bytes) << c.key;
    }
}

}  // namespace

namespace {

// Writes a cell, reshapes its glyph and recolours colour 1, then waits for a key.
void glyphAndColourProgram() {
    platform::writeText("Hi");
    // A hollow box, unlike any H, so the reshaped glyph can be told from the ordinary one.
    const std::uint8_t rows[16] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81,
                                   0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
    platform::uploadGlyph('H', rows);
    platform::writeDac(1, 0x3F, 0x10, 0x00);  // colour 1 is DAC entry 1
    // Holds the program at a key wait, where "shown" is captured with the new glyph and colour in
    // force; the scripted "a" then lets it finish.
    platform::readKey();
}

TEST(HeadlessRun, XbinCheckpointsCarryTheMomentsPaletteAndGlyphs) {
    auto dir = test_support::freshTestDir("headless");
    Script s;
    s.snap("shown").key({"a"});
    HeadlessOptions o;
    o.outDir = dir;
    o.xbin = true;
    HeadlessResult r = runHeadless({"GLYPH", &glyphAndColourProgram}, {}, s, o);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    ASSERT_TRUE(std::filesystem::exists(dir / "end.xb"));
    std::ifstream in(dir / "shown.xb", std::ios::binary);
    std::vector<std::uint8_t> xb{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> warnings;
    formats::SceneDrawing d = formats::importScene(xb, formats::SceneFormat::XBin, {}, warnings);
    ASSERT_EQ(d.columns, 80);
    ASSERT_EQ(d.rows, 25);
    const auto& screen = r.find("shown")->screen;
    for (int i = 0; i < 2000; ++i) {
        // A cell with both bytes zero comes back as not written. A zero character with some other
        // attribute comes back as a space that keeps its attribute.
        if (screen[2 * i] == 0 && screen[2 * i + 1] == 0) {
            EXPECT_FALSE(d.cells[i].written) << i;
            continue;
        }
        EXPECT_EQ(d.cells[i].character, screen[2 * i] ? screen[2 * i] : ' ') << i;
        EXPECT_EQ(d.cells[i].attribute, screen[2 * i + 1]) << i;
    }
    ASSERT_TRUE(d.info.palette);
    // The palette holds three bytes per colour, so colour 1 starts at index 3: red 3Fh, then green
    // 10h, just as they were written to the DAC.
    EXPECT_EQ((*d.info.palette)[3], 0x3F);
    EXPECT_EQ((*d.info.palette)[4], 0x10);
    ASSERT_EQ(d.info.glyphs.count('H'), 1u);
    EXPECT_EQ(d.info.glyphs.at('H')[1], 0x81);
    // Only the reshaped glyph is reported; the i of "Hi", left as it was, is not.
    EXPECT_EQ(d.info.glyphs.size(), 1u);
    EXPECT_FALSE(d.info.iceColours);  // the card blinks
    std::filesystem::remove_all(dir);
}

}  // namespace
