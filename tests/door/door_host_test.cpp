// The door host end to end over a socket pair: a small program in a forked child (or the
// reader itself) and the test terminal at the caller's end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include "files/exit_status.h"
#include "platform/console.h"
#include "platform/video.h"
#include "reader/palette.h"
#include "tests/door/session.h"

namespace {

namespace fs = std::filesystem;
using namespace door_test;
using Clock = std::chrono::steady_clock;

// Column and row count from 1. A cell is two bytes, the character and then its attribute, and a
// row is 160 bytes: column 1 of row 2 starts at byte 160, column 80 of row 25 at 3998. Nothing is
// clipped, so text going past column 80 carries on into the next row, and callers must keep it
// within the screen.
void putText(int column, int row, const std::string& s, std::uint8_t attr) {
    auto* cells = reinterpret_cast<std::uint8_t*>(&platform::screenBuffer());
    for (std::size_t i = 0; i < s.size(); ++i) {
        cells[(row - 1) * 160 + (column - 1 + static_cast<int>(i)) * 2] = static_cast<std::uint8_t>(s[i]);
        cells[(row - 1) * 160 + (column - 1 + static_cast<int>(i)) * 2 + 1] = attr;
    }
}

// Takes the same 1-based positions as putText and turns them into the terminal's 0-based ones. It
// reads characters alone, so colours need their own check.
std::string shown(const TestTerminal& t, int column, int row, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(t.at(column - 1 + i, row - 1).code);
    return s;
}

// Colour 1's DAC entry (index 1) set to known values, one step per key.
constexpr std::uint8_t kSteps[][3] = {{63, 0, 31}, {20, 40, 60}, {0, 0, 0}, {1, 2, 3}};

// Each pass reads the whole DAC block, changes just bytes 3 to 5 (index 1, three bytes a colour)
// and writes it back, so the other colours stay as they were. The wait for a key holds a step
// until the test has seen it; after the fourth key the program returns.
void paletteSteps() {
    platform::consoleStartup();
    putText(1, 1, "STEP", 0x1F);
    for (const auto& step : kSteps) {
        std::uint8_t dac[768];
        platform::readDacBlock(dac);
        std::copy(step, step + 3, dac + 3);
        platform::writeDacBlock(dac);
        platform::readKey();
    }
}

// Widens a 6-bit DAC level to 8 bits by repeating its top bits at the bottom, so both ends of the
// range are exact: 63 gives 252 | 3 = 255, 0 stays 0, and 20 gives 80 | 1 = 81.
int eightBits(int six) { return six << 2 | six >> 4; }

TEST(DoorHost, APaletteTerminalGetsTheDacsColours) {
    Session s = Session::fork(&paletteSteps, {});
    for (const auto& step : kSteps) {
        Rgb8 want{eightBits(step[0]), eightBits(step[1]), eightBits(step[2])};
        // The card's colour 1 (blue) is SGR colour 4.
        ASSERT_TRUE(s.until([&] { return s.term.palette[4] && *s.term.palette[4] == want; }, 5000))
            << "step " << int(step[0]) << "," << int(step[1]) << "," << int(step[2]);
        EXPECT_EQ(shown(s.term, 1, 1, 4), "STEP");
        // Lets the child go on to the next colour. Sent before the check above, it could let a
        // step be replaced unseen.
        s.send("x");
    }
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
}

// Counts for three seconds of machine time, then waits for a key.
void countThenWait() {
    platform::consoleStartup();
    // 301 passes of 10 ms make about 3 s. The letters and the attribute change with i, so the
    // filled rows differ from one pass to the next; the attribute runs from 1 to 15 and is never
    // black on black.
    for (int i = 0; i <= 300; ++i) {
        putText(1, 1, std::to_string(i) + "    ", 0x0F);
        // Enough to fill a tiny socket buffer many times over.
        for (int row = 3; row <= 24; ++row) putText(1, row, std::string(79, static_cast<char>('a' + (i + row) % 26)), static_cast<std::uint8_t>(1 + i % 15));
        platform::delayMs(10);
    }
    putText(1, 2, "DONE", 0x0F);
    platform::readKey();
}

TEST(DoorHost, ASlowCallerDoesNotSlowTheMachine) {
    Session s = Session::fork(&countThenWait, {}, 2048);
    s.pump(300);  // the questions answered, the first screens in
    // The caller stops reading; the machine keeps its own time meanwhile, so once the caller
    // reads again the newest screen comes soon, not the frames it missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // By now about 2.8 s of the 3 s count have gone by, so a machine that kept its own time is
    // nearly done when reading starts again.
    auto resumed = Clock::now();
    // Waits for the last number and DONE together, so an older frame cannot pass. The 10 s here
    // catch a screen that never comes; the tighter limit below catches one that comes late.
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 2, 4) == "DONE" && shown(s.term, 1, 1, 3) == "300"; }, 10000));
    EXPECT_LT(Clock::now() - resumed, std::chrono::milliseconds(2000));  // a held machine needs 3 s more
    s.send("x");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
}

// Reads no key, so the tests that use it can cut it short during a fade or let it run into the
// idle limit.
void longFade() {
    platform::consoleStartup();
    putText(1, 1, "FADING", 0x0F);
    reader::capturePalette();
    reader::fadeOut(40);
    reader::fadeIn(40);
}

TEST(DoorHost, AHangUpMidFadeEndsTheRunWithinASecondAndLeavesNothing) {
    // The process number in the name keeps test runs going on at the same time out of each other's
    // folder.
    fs::path dir = fs::temp_directory_path() / ("door-hangup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Session s = Session::fork(&longFade, {}, 0, dir.string());
    // Waits for a red level of colour 7 strictly between 0 and 0xAA. Its full level is 42 of 63,
    // which widens to 168 | 2 = 170 = 0xAA, so a value in between shows that the fade is under way
    // when the line drops.
    ASSERT_TRUE(s.until(
        [&] {
            const auto& p = s.term.palette[7];
            return p && p->r > 0 && p->r < 0xAA;
        },
        5000));
    s.hangUp();
    EXPECT_EQ(s.wait(1000), exit_status::kHangUp);
    EXPECT_NE(s.errors().find("hung up"), std::string::npos) << s.errors();
    // Must come after the wait, when the child can write no more, and before the folder is
    // removed.
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(DoorHost, AStoppingSignalSaysGoodbyeAndGivesThePaletteBack) {
    Session s = Session::fork(&longFade, {});
    // Once colour 7 has been redefined there is something to give back; without this wait the
    // check for an empty palette entry below could pass with nothing restored.
    ASSERT_TRUE(s.until([&] { return s.term.palette[7].has_value(); }, 5000));
    kill(s.pid(), SIGTERM);
    // The usual shell convention for an end by signal: 128 + 15 = 143.
    EXPECT_EQ(s.wait(2000), 128 + SIGTERM);
    s.pump(200);  // the last words, still in the socket
    EXPECT_FALSE(s.term.palette[7].has_value());  // OSC 104: the terminal's own palette again
    EXPECT_EQ(shown(s.term, 1, 1, 28), "The board is closing this do");
    EXPECT_NE(s.errors().find("stopped by signal 15"), std::string::npos) << s.errors();
}

TEST(DoorHost, AnIdleCallerGetsAGoodbyeAndIsLetGo) {
    host::DoorOptions options;
    // The test sends no key and longFade reads none, so one second is enough to trigger the limit
    // and the 4 s wait below leaves ample room.
    options.idleLimit = std::chrono::seconds(1);
    Session s = Session::fork(&longFade, options);
    // Being let go for idleness counts as an ordinary end, so the status is 0, unlike a hang-up.
    EXPECT_EQ(s.wait(4000), 0);
    s.pump(200);
    EXPECT_EQ(shown(s.term, 1, 1, 29), "No key for 1 second. Goodbye!");
    // The end of the connection may have been noticed during the pump above; if not, one more pump
    // has to report it.
    EXPECT_TRUE(s.closed || !s.pump(200));  // the connection is closed
    EXPECT_NE(s.errors().find("idle for 1 second, disconnected"), std::string::npos) << s.errors();
}

// Drops each key that is not q, so stray input leaves the program running and a test ends it when
// it chooses.
void untilQ() {
    platform::consoleStartup();
    putText(1, 1, "READY", 0x0F);
    while (platform::readKey() != 'q') {
    }
}

TEST(DoorHost, AMegabyteOfNoiseIsTakenApartWithoutHarm) {
    Session s = Session::fork(&untilQ, {});
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 1, 5) == "READY"; }, 5000));
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(17);
    // Telnet commands and terminal sequences, many cut off midway: \xff\xfa\x1f opens a window
    // size sub-negotiation that \xff\xf0 ends, and \x1b[ starts a control sequence with no final
    // letter. The zero byte is built by length, since a "\0" literal would give an empty string.
    const std::string pieces[] = {"\xff", "\xff\xff", "\xff\xfa\x1f", "\xff\xf0", "\xff\xfd", "\xff\xfb\x01",
                                  "\x1b", "\x1b[", "\x1b[1;", "\x1bO", std::string(1, '\0'), "\r",
                                  "\x1b[=67;84;c", "\x1b[999999999999~", "\x1b[<0;1c", "\x7f", "a"};
    std::string noise;
    while (noise.size() < (1u << 20)) {
        const std::string& p = pieces[random() % std::size(pieces)];
        if (p == "a") noise += static_cast<char>(random() % 256 == 'q' ? 'p' : random() % 256);
        else noise += p;
    }
    // Goes out in 64 KiB parts, with the door's output read in between, so neither side sits
    // waiting on a full socket. substr shortens the last part by itself.
    for (std::size_t at = 0; at < noise.size(); at += 65536) {
        s.send(noise.substr(at, 65536));
        s.pump(5);
    }
    // Whatever state the noise left, the end of a sub-negotiation and a wait settle it.
    s.send("\xff\xf0");
    s.pump(300);
    // A first q can still be swallowed as the end of an unfinished sequence, so up to three are
    // sent, stopping once the door has closed the line.
    for (int i = 0; i < 3 && !s.closed; ++i) {
        s.send("q");
        s.pump(300);
    }
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
}

// --- the program binary with drop files --------------------------------------------------------

struct DropRun {
    int status;
    std::string errors;
    TestTerminal term;
};

// A directory is walked in no particular order; sorting makes two listings comparable with ==.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

DropRun runWithDrop(const std::string& dropText, const std::string& program = "reader") {
    // Taken before the run, so files already in the folder do not count against the door.
    const auto before = listing(issueFolder());
    fs::path drop = fs::temp_directory_path() / ("door32-" + std::to_string(getpid()) + ".sys");
    { std::ofstream(drop, std::ios::binary) << dropText; }
    Session s = Session::exec({binary(program), "--door", drop.string()}, issueFolder());
    s.answer = Answer::Nothing;
    // Gives the door 1.5 s to refuse or say goodbye by itself; the hang-up after it ends a door
    // that would otherwise run on.
    s.pump(1500);
    s.hangUp();
    // Braced values are evaluated from left to right, so the wait is over before the errors and
    // the screen are copied out. Swapping the fields would break that order.
    DropRun r{s.wait(5000), s.errors(), s.term};
    fs::remove(drop);
    EXPECT_EQ(listing(issueFolder()), before);  // nothing written where the door runs
    return r;
}

TEST(DoorHost, ADropFileThatCannotBeUsedIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"2\r\n0\r\n38400\r\nBoard\r\n", "drop file line 9 (time left): missing"},
        {"2\r\n0\r\n1\r\nB\r\n1\r\nN\r\nH\r\n5\r\n-7\r\n1\r\n1\r\n", "line 9 (time left): \"-7\" is not"},
        {"1\r\nCOM1\r\n1\r\nB\r\n1\r\nN\r\nH\r\n5\r\n30\r\n1\r\n2\r\n", "serial line (comm type 1)"},
        {"2\r\n63\r\n1\r\nB\r\n1\r\nN\r\nH\r\n5\r\n30\r\n1\r\n2\r\n", "socket handle 63 of the drop file (line 2) is not an open socket"},
    };
    for (const Case& c : cases) {
        DropRun r = runWithDrop(c.text);
        EXPECT_EQ(r.status, exit_status::kBadData) << c.text;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_EQ(r.term.bytes, 0u);  // the caller was sent nothing
    }
}

TEST(DoorHost, NoTimeLeftSaysGoodbyeAndTheLogLineQuotesTheCaller) {
    // The socket is the door's standard input, descriptor 0.
    DropRun r = runWithDrop("2\r\n0\r\n38400\r\nBoard\r\n7\r\nReal\r\n\x1b[2JEvil\r\n10\r\n0\r\n1\r\n3\r\n");
    EXPECT_EQ(r.status, 0);
    // The goodbye's column is not fixed here, so the whole top row is joined and searched.
    std::string text;
    for (int c = 0; c < 80; ++c) text += static_cast<char>(r.term.at(c, 0).code);
    EXPECT_NE(text.find("no time left"), std::string::npos) << text;
    EXPECT_NE(r.errors.find("node 3 \"\\x1B[2JEvil\": no time left, sent back to the board after 0 s; ANSI"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find('\x1b'), std::string::npos);
}

TEST(DoorHost, TheAdvertRunsAsADoorWithoutSound) {
    Session s = Session::exec({binary("advert"), "--telnet"}, issueFolder());
    // The marquee moves: row 24 keeps changing.
    ASSERT_TRUE(s.until([&] { return s.term.bytes > 20000; }, 10000));
    // Row 24 is remembered after more than 20000 bytes, when the screen has been drawn, so the
    // change waited for next is movement and not the first drawing.
    std::string first = shown(s.term, 1, 24, 80);
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 24, 80) != first; }, 5000));
    s.send(" ");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
}


// --- how a call starts, what it shows and how it ends ------------------------------------------

std::string row(const TestTerminal& t, int r) { return shown(t, 1, r, 80); }

TEST(DoorHost, TheFirstScreenDoesNotWaitForTheTerminalAndALateAnswerUpgradesTheCall) {
    // Started before the fork, so the 400 ms below include starting the child as well as the
    // door's wait for an answer.
    auto start = Clock::now();
    Session s = Session::fork(&untilQ, {});
    s.answer = Answer::Nothing;  // a slow link: the answer comes long after the first screen
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 1, 5) == "READY"; }, 5000));
    // The door gives a terminal a moment to say what it is, not half a second.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
    // Until the terminal has said what it is, no palette sequence may be sent to it.
    EXPECT_TRUE(s.term.paletteHistory.empty());
    s.answer = Answer::CTerm;
    // The late answer, sent by hand: 67;84;101;114;109 are the ASCII codes of "CTerm", the name
    // the log line must show at the end.
    s.send("\x1b[=67;84;101;114;109;1;332c");
    // Palette and font: the screen shows no redefined glyph, so the terminal's own font.
    ASSERT_TRUE(s.until([&] { return s.term.palette[7].has_value() && s.term.fontSelections > 0; }, 5000));
    EXPECT_EQ(s.term.selectedFont, 0);
    EXPECT_EQ(shown(s.term, 1, 1, 5), "READY");  // drawn again, in its own colours
    s.send("q");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
    EXPECT_NE(s.errors().find("; CTerm, "), std::string::npos) << s.errors();
}

// Marks rows 1, 2 and 25, so a screen moved up by one row can be told from one cut off at the
// bottom.
void topMiddleBottom() {
    platform::consoleStartup();
    putText(1, 1, "TOP", 0x0F);
    putText(1, 2, "SECOND", 0x0F);
    putText(1, 25, "BOTTOM", 0x0F);
    while (platform::readKey() != 'q') {
    }
}

TEST(DoorHost, AShortWindowIsToldAndGetsTheScreenWithoutItsTopRow) {
    Session s = Session::fork(&topMiddleBottom, {});
    // The length is given because the text holds zero bytes, which would end a plain literal at
    // the fourth byte. The sizes are two bytes each, high byte first: 00 50 is 80 columns, 00 18
    // is 24 rows.
    s.send(std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9));  // window size 80x24
    ASSERT_TRUE(s.until([&] { return row(s.term, 1).find("24 rows") != std::string::npos; }, 5000)) << row(s.term, 1);
    // The notice comes first and the screen replaces it: row 25 lands on row 24 and row 2 on row
    // 1, so TOP has no place left.
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 24, 6) == "BOTTOM"; }, 5000));
    EXPECT_EQ(shown(s.term, 1, 1, 6), "SECOND");
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(s.term, r).find("TOP"), std::string::npos) << r;
    s.send("q");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
    s.pump(200);
    // A character or line feed too many on the last row would scroll the window and shift the
    // picture. The cursor row below counts from 0, so 23 is row 24.
    EXPECT_EQ(s.term.scrolls, 0);
    EXPECT_EQ(s.term.row, 23);  // the end: the cursor on the window's last row
    EXPECT_NE(s.errors().find("window 80x24"), std::string::npos) << s.errors();
}

TEST(DoorHost, StdioRunsOnABoardsTerminalWithoutTelnet) {
    host::DoorOptions options;
    options.stdio = true;
    Session s = Session::forkVia(Line::Pty, &untilQ, options);
    s.answer = Answer::Nothing;
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 1, 5) == "READY"; }, 5000));
    // A board's own terminal does not speak telnet and would show negotiation bytes as rubbish.
    EXPECT_TRUE(s.term.telnetCommands.empty());
    s.send("q");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
}

TEST(DoorHost, ADoor32FileWithHandleMinusOneRunsOnTheBoardsTerminal) {
    fs::path drop = fs::temp_directory_path() / ("door32-pty-" + std::to_string(getpid()) + ".sys");
    { std::ofstream(drop, std::ios::binary) << "2\r\n-1\r\n38400\r\nB\r\n1\r\nN\r\nH\r\n5\r\n30\r\n1\r\n4\r\n"; }
    Session s = Session::execVia(Line::Pty, {binary("reader"), "--door", drop.string()}, issueFolder());
    s.answer = Answer::Nothing;
    // Here the reader itself runs and not a small test program, so a count of bytes stands for
    // "the screen has started" instead of a known text.
    EXPECT_TRUE(s.until([&] { return s.term.bytes > 1000; }, 5000));
    EXPECT_TRUE(s.term.telnetCommands.empty());
    s.hangUp();
    EXPECT_EQ(s.wait(5000), exit_status::kHangUp) << s.errors();
    EXPECT_NE(s.errors().find("node 4 \"H\": hung up after "), std::string::npos) << s.errors();
    fs::remove(drop);
}

TEST(DoorHost, TelnetOnATerminalIsRefusedNamingStdio) {
    Session s = Session::execVia(Line::Pty, {binary("reader"), "--telnet"}, issueFolder());
    EXPECT_EQ(s.wait(5000), 64);
    EXPECT_NE(s.errors().find("--stdio"), std::string::npos) << s.errors();
    // The refusal goes to the error output alone; the terminal gets not a byte.
    EXPECT_EQ(s.term.bytes, 0u);
}

TEST(DoorHost, TheLogLineNamesAnIpv4CallerAsIpv4) {
    Session s = Session::forkVia(Line::Tcp, &untilQ, {});
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 1, 5) == "READY"; }, 5000));
    s.send("q");
    EXPECT_EQ(s.wait(5000), 0);
    std::string log = s.errors();
    EXPECT_NE(log.find(" from 127.0.0.1: left with status 0 after "), std::string::npos) << log;
    EXPECT_EQ(log.find("::ffff"), std::string::npos) << log;
    EXPECT_NE(log.find(" frames dropped"), std::string::npos) << log;
}

void codePageText() {
    platform::consoleStartup();
    // In code page 437, 0x82 is an e with an acute accent, 0xC4 a horizontal line and 0x10 a
    // triangle pointing right. The spaces after the escapes also stop them from taking in more hex
    // digits.
    putText(1, 1, "caf\x82 \xC4\xC4 \x10", 0x0F);
    while (platform::readKey() != 'q') {
    }
}

TEST(DoorHost, AnAsciiCallerGetsAsciiStandIns) {
    fs::path drop = fs::temp_directory_path() / ("door32-ascii-" + std::to_string(getpid()) + ".sys");
    { std::ofstream(drop, std::ios::binary) << "2\r\n0\r\n38400\r\nB\r\n1\r\nN\r\nH\r\n5\r\n30\r\n0\r\n1\r\n"; }
    host::DoorOptions options;
    options.dropFile = drop;
    Session s = Session::fork(&codePageText, options);
    s.answer = Answer::Nothing;
    ASSERT_TRUE(s.until([&] { return shown(s.term, 1, 1, 4) == "cafe"; }, 5000)) << shown(s.term, 1, 1, 10);
    EXPECT_EQ(shown(s.term, 1, 1, 9), "cafe -- >");
    s.send("q");
    EXPECT_EQ(s.wait(5000), 0) << s.errors();
    fs::remove(drop);
}

}  // namespace
