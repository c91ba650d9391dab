// The door's parts on their own: the drop file, telnet, the caller's keys in both dialects,
// and the screen as it is sent.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "host/door/door_input.h"
#include "host/door/door_screen.h"
#include "host/door/drop_file.h"
#include "host/door/telnet.h"
#include "host/terminal/screen_render.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "platform/video.h"
#include "reader/position_bar.h"
#include "tests/door/test_terminal.h"
#include "text/cp437.h"

namespace {

using namespace host::door;

std::string dropText(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// Lines 1..n of a drop file, every one "x" but those given.
std::vector<std::string> lines(int n, std::initializer_list<std::pair<int, std::string>> given) {
    std::vector<std::string> l(static_cast<std::size_t>(n), "x");
    for (const auto& [line, text] : given) l[static_cast<std::size_t>(line - 1)] = text;
    return l;
}

const std::vector<std::string> kDoor32 = {"2", "5", "38400", "Board 1.0", "12", "Real Name", "Handle", "50",
                                          "42", "1", "3"};
const std::vector<std::string> kDoorSys =
    lines(31, {{1, "COM1:"}, {4, "2"}, {10, "Real Name"}, {18, "2520"}, {19, "42"}, {20, "GR"}, {21, "24"}});
const std::vector<std::string> kDorInfo = {"Board", "Sys", "Op", "COM1", "38400 BAUD,N,8,1", "0", "Real",
                                           "Name", "Town", "1", "50", "42", "-1"};
const std::vector<std::string> kChain = lines(31, {{1, "12"}, {2, "Handle"}, {3, "Real Name"}, {14, "1"}, {16, "2520"}});

struct DropCase {
    const char* name;
    DropFormat format;
    std::vector<std::string> lines;
    int line = 0;            // the line changed: 0 for none
    std::string value;       // its new text; "<cut>" ends the file before it
    const char* error = "";  // "" when the file is good: then the fields below
    DropFile::Comm comm = DropFile::Comm::Local;
    std::string caller = "Handle";
    int seconds = 2520, node = 0;
    bool ascii = false;
};

class DropFiles : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropFiles, AreReadOrRefusedWithTheirLine) {
    const DropCase& c = GetParam();
    std::vector<std::string> l = c.lines;
    if (c.value == "<cut>") l.resize(static_cast<std::size_t>(c.line - 1));
    else if (c.line > 0) l[static_cast<std::size_t>(c.line - 1)] = c.value;
    if (std::string(c.error).empty()) {
        DropFile d = parseDropFile(dropText(l), c.format);
        EXPECT_EQ(d.comm, c.comm);
        EXPECT_EQ(d.callerName, c.caller);
        EXPECT_EQ(d.timeLeftSeconds, c.seconds);
        EXPECT_EQ(d.node, c.node);
        EXPECT_EQ(d.asciiOnly, c.ascii);
        return;
    }
    try {
        parseDropFile(dropText(l), c.format);
        ADD_FAILURE() << "accepted line " << c.line << " = " << c.value;
    } catch (const DropFileError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

using F = DropFormat;
using C = DropFile::Comm;
INSTANTIATE_TEST_SUITE_P(
    Formats, DropFiles,
    ::testing::Values(
        DropCase{"Door32", F::Door32, kDoor32, 0, "", "", C::Telnet, "Handle", 2520, 3},
        DropCase{"Door32StdioHandle", F::Door32, kDoor32, 2, "-1", "", C::Local, "Handle", 2520, 3},
        DropCase{"Door32Ascii", F::Door32, kDoor32, 10, "0", "", C::Telnet, "Handle", 2520, 3, true},
        DropCase{"Door32ShortNoHandle", F::Door32, {"0", "0", "0", "B", "1", "Real Name", "", "10", "7"}, 0, "", "",
                 C::Local, "Real Name", 420},
        DropCase{"Door32CommType", F::Door32, kDoor32, 1, "3", "line 1 (comm type): \"3\" is not a number from 0 to 2"},
        DropCase{"Door32CommWord", F::Door32, kDoor32, 1, "telnet", "line 1 (comm type): \"telnet\" is not"},
        DropCase{"Door32Handle", F::Door32, kDoor32, 2, "-2", "line 2 (socket handle): \"-2\" is not"},
        DropCase{"Door32HandleMissing", F::Door32, kDoor32, 2, "<cut>", "line 2 (socket handle): missing"},
        DropCase{"Door32Huge", F::Door32, kDoor32, 9, "99999999999999999999", "line 9 (time left): \"9999999999"},
        DropCase{"Door32TimeMissing", F::Door32, kDoor32, 9, "<cut>", "line 9 (time left): missing"},
        DropCase{"Door32Escape", F::Door32, kDoor32, 9, "\x1b]0;owned\x07", "line 9 (time left): \"\\x1B]0;owned\\x07\""},
        DropCase{"Door32Emulation", F::Door32, kDoor32, 10, "9", "line 10 (emulation): \"9\" is not"},
        DropCase{"Door32Node", F::Door32, kDoor32, 11, "node", "line 11 (node number): \"node\" is not"},
        DropCase{"DoorSys", F::DoorSys, kDoorSys, 0, "", "", C::Local, "Real Name", 2520, 2},
        DropCase{"DoorSysLocalNoGraphics", F::DoorSys, kDoorSys, 20, "NG", "", C::Local, "Real Name", 2520, 2, true},
        DropCase{"DoorSysPort", F::DoorSys, kDoorSys, 1, "LPT1:", "line 1 (port): \"LPT1:\" is not a port"},
        DropCase{"DoorSysNode", F::DoorSys, kDoorSys, 4, "-1", "line 4 (node number)"},
        DropCase{"DoorSysSeconds", F::DoorSys, kDoorSys, 18, "lots", "line 18 (seconds left): \"lots\" is not"},
        DropCase{"DoorSysGraphics", F::DoorSys, kDoorSys, 20, "RIP", "line 20 (graphics mode): \"RIP\" is not GR"},
        DropCase{"DoorSysCut", F::DoorSys, kDoorSys, 19, "<cut>", "line 20 (graphics mode): missing"},
        DropCase{"DorInfo", F::DorInfo, kDorInfo, 0, "", "", C::Local, "Real Name", 2520, 0},
        DropCase{"DorInfoAscii", F::DorInfo, kDorInfo, 10, "0", "", C::Local, "Real Name", 2520, 0, true},
        DropCase{"DorInfoPort", F::DorInfo, kDorInfo, 4, "COM", "line 4 (port): \"COM\" is not a port"},
        DropCase{"DorInfoGraphics", F::DorInfo, kDorInfo, 10, "ANSI", "line 10 (graphics): \"ANSI\" is not"},
        DropCase{"DorInfoMinutes", F::DorInfo, kDorInfo, 12, "<cut>", "line 12 (minutes left): missing"},
        DropCase{"Chain", F::Chain, kChain, 0, "", "", C::Local, "Handle", 2520, 0},
        DropCase{"ChainNoAnsiRealName", F::Chain, lines(31, {{1, "12"}, {2, ""}, {3, "Real"}, {14, "0"}, {16, "60"}}), 0,
                 "", "", C::Local, "Real", 60, 0, true},
        DropCase{"ChainUser", F::Chain, kChain, 1, "#12", "line 1 (user number): \"#12\" is not"},
        DropCase{"ChainAnsi", F::Chain, kChain, 14, "yes", "line 14 (ANSI): \"yes\" is not a number from 0 to 1"},
        DropCase{"ChainSeconds", F::Chain, kChain, 16, "-5", "line 16 (seconds left): \"-5\" is not"},
        DropCase{"ChainCut", F::Chain, kChain, 15, "<cut>", "line 16 (seconds left): missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropFile, TheNameSaysTheFormat) {
    int node = -1;
    EXPECT_EQ(dropFormatOf("/bbs/node1/door32.sys"), DropFormat::Door32);
    EXPECT_EQ(dropFormatOf("DOOR.SYS"), DropFormat::DoorSys);
    EXPECT_EQ(dropFormatOf("chain.txt"), DropFormat::Chain);
    EXPECT_EQ(dropFormatOf("DORINFO12.DEF", &node), DropFormat::DorInfo);
    EXPECT_EQ(node, 12);
    EXPECT_EQ(dropFormatOf("dorinfo.def", &node), DropFormat::DorInfo);
    EXPECT_EQ(node, 0);
    EXPECT_EQ(dropFormatOf("user.dat"), std::nullopt);
    EXPECT_THROW(parseDropFile(""), DropFileError);
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

TEST(Telnet, TakesCommandsOutOfTheDataAndReadsTheWindowSize) {
    TelnetInput t;
    std::string data, replies;
    // IAC IAC is a data byte; NOP and a window size report go; a command split across reads.
    t.feed("a" + bytes({255, 255, 255, 241}) + "b" + bytes({255, 250, 31, 0, 80, 0, 25, 255, 240}) +
               bytes({255}),
           data, replies);
    t.feed(bytes({251}), data, replies);
    t.feed(bytes({24}) + "c", data, replies);
    EXPECT_EQ(data, "a" + bytes({255}) + "bc");
    EXPECT_EQ(t.columns(), 80);
    EXPECT_EQ(t.rows(), 25);
    // WILL TERMINAL-TYPE (24) is refused once.
    EXPECT_EQ(replies, bytes({255, 254, 24}));
    EXPECT_EQ(escapeIac("x" + bytes({255}) + "y"), "x" + bytes({255, 255}) + "y");
}

TEST(Telnet, AnswersOptionsWithoutLoops) {
    TelnetInput t;
    std::string opening = t.opening();
    EXPECT_EQ(opening, bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 3, 255, 253, 0, 255, 253, 31}));
    std::string data, replies;
    // The client agrees to what was asked: nothing more to say.
    t.feed(bytes({255, 253, 1, 255, 253, 3, 255, 251, 3, 255, 251, 31}), data, replies);
    EXPECT_EQ(replies, "");
    // Asked again for what is already on: no answer; asked to stop echo: agreed once.
    t.feed(bytes({255, 253, 1, 255, 254, 1, 255, 254, 1}), data, replies);
    EXPECT_EQ(replies, bytes({255, 252, 1}));
    // An option nobody offered, asked for over and over: one refusal.
    replies.clear();
    for (int i = 0; i < 100; ++i) t.feed(bytes({255, 253, 39}), data, replies);
    EXPECT_EQ(replies, bytes({255, 252, 39}));
    // The client's own side: an option we do not take is refused once; the window size turned
    // off is agreed to once, and turned on again it is welcomed.
    replies.clear();
    t.feed(bytes({255, 251, 24, 255, 251, 24, 255, 252, 31, 255, 252, 31, 255, 251, 31}), data, replies);
    EXPECT_EQ(replies, bytes({255, 254, 24, 255, 254, 31, 255, 253, 31}));
    EXPECT_EQ(data, "");
    // Timing marks are no state: each one asked for is counted for a later answer.
    replies.clear();
    t.feed(bytes({255, 253, 6}) + "k" + bytes({255, 253, 6, 255, 254, 6}), data, replies);
    EXPECT_EQ(t.takeTimingMarks(), 2);
    EXPECT_EQ(t.takeTimingMarks(), 0);
    EXPECT_EQ(replies, "");
    EXPECT_EQ(data, "k");
    EXPECT_EQ(timingMarkReply(), bytes({255, 251, 6}));
}

struct KeyCase {
    const char* name;
    std::string bytes;
    bool cterm;
    const char* key;  // by its name; "" for none
};

class DoorKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DoorKeys, BecomeThePcKeys) {
    const KeyCase& c = GetParam();
    DoorInput in(true);
    in.setDeleteIsDel(c.cterm);
    DoorInput::Result r;
    in.feed(c.bytes, r);
    in.flush(r);
    if (std::string(c.key).empty()) {
        EXPECT_TRUE(r.keys.empty());
        return;
    }
    ASSERT_EQ(r.keys.size(), 1u);
    auto want = emu::keyStrokeByName(c.key);
    ASSERT_TRUE(want);
    EXPECT_EQ(emu::Keyboard::scanCodes(r.keys[0]), emu::Keyboard::scanCodes(*want));
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, DoorKeys,
    ::testing::Values(KeyCase{"CTermEnd", "\x1b[K", true, "End"}, KeyCase{"CTermPgUp", "\x1b[V", true, "PgUp"},
                      KeyCase{"CTermPgDn", "\x1b[U", true, "PgDn"}, KeyCase{"CTermDelete", "\x7f", true, "Del"},
                      KeyCase{"CTermBackspace", "\x08", true, "Backspace"},
                      KeyCase{"CTermF1", "\x1b[11~", true, "F1"}, KeyCase{"CTermShiftF5", "\x1b[15;2~", true, "Shift-F5"},
                      KeyCase{"CTermCtrlF10", "\x1b[21;5~", true, "Ctrl-F10"},
                      KeyCase{"CTermAltF2", "\x1b[12;3~", true, "Alt-F2"},
                      KeyCase{"VtHome", "\x1b[1~", false, "Home"}, KeyCase{"VtPgDn", "\x1b[6~", false, "PgDn"},
                      KeyCase{"VtF4", "\x1bOS", false, "F4"}, KeyCase{"VtBackspace", "\x7f", false, "Backspace"},
                      KeyCase{"VtDelete", "\x1b[3~", false, "Del"}, KeyCase{"EscAlone", "\x1b", false, "Esc"},
                      KeyCase{"EnterCr", "\r", false, "Enter"},
                      KeyCase{"EnterCrNul", std::string("\r\0", 2), false, "Enter"},
                      KeyCase{"EnterCrLf", "\r\n", false, "Enter"},
                      KeyCase{"ByteFf", "\xff\xff", false, ""}, KeyCase{"Cp437Text", "\x82\xe9", false, ""},
                      KeyCase{"TelnetCommandOnly", "\xff\xfb\x01", false, ""},
                      KeyCase{"KeyInsideTelnet", "\xff\xf1\x1b[\xff\xf1" "A", false, "Up"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoorInput, SetsTheTerminalsAnswersAside) {
    DoorInput in(true);
    DoorInput::Result r;
    in.feed("\x1b[=67;84;101;114;109;1;332c" "a" "\x1b[<0;1;2c" "\x1b[=1;46;0;0;0;0;0n", r);
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[0], "\x1b[=67;84;101;114;109;1;332c");
    EXPECT_EQ(r.reports[2], "\x1b[=1;46;0;0;0;0;0n");
    ASSERT_EQ(r.keys.size(), 1u);
}

// A card with a known screen, for what is sent.
struct Card {
    emu::Vga vga;
    void put(int column, int row, std::uint8_t code, std::uint8_t attr) {
        vga.textMemory()[(row * 80 + column) * 2] = code;
        vga.textMemory()[(row * 80 + column) * 2 + 1] = attr;
    }
};

TEST(DoorScreen, SendsOnlyChangedCellsAndNeverWrapsTheLastOne) {
    Card card;
    TerminalCaps caps;
    for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x07);
    card.put(79, 24, 'Z', 0x1E);
    DoorScreen first = composeDoorScreen(card.vga, caps);
    door_test::TestTerminal t;
    t.feed(doorScreenStart() + renderDoorScreen(nullptr, first, caps));
    EXPECT_FALSE(t.autoWrap);
    EXPECT_EQ(t.at(79, 24).code, 'Z');
    EXPECT_EQ(t.at(79, 24).attr, 0x1E);

    card.put(10, 3, 'x', 0x4F);
    DoorScreen second = composeDoorScreen(card.vga, caps);
    std::string delta = renderDoorScreen(&first, second, caps);
    EXPECT_LT(delta.size(), 40u) << delta;
    t.feed(delta);
    EXPECT_EQ(t.at(10, 3).code, 'x');
    EXPECT_EQ(t.at(10, 3).attr, 0x4F);
    EXPECT_EQ(t.at(79, 24).code, 'Z');
    EXPECT_EQ(renderDoorScreen(&second, second, caps), "");
}

// Stars going out over a row cost one erase, not a write each; a star that stays is written
// again after it.
TEST(DoorScreen, ARowWhoseCellsMostlyGoBlankIsErased) {
    Card card;
    TerminalCaps caps;
    for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x07);
    for (int c = 2; c < 80; c += 6) card.put(c, 7, '*', static_cast<std::uint8_t>(9 + c % 7));
    DoorScreen first = composeDoorScreen(card.vga, caps);
    door_test::TestTerminal t;
    t.feed(doorScreenStart() + renderDoorScreen(nullptr, first, caps));
    for (int c = 2; c < 80; c += 6)
        if (c != 50) card.put(c, 7, ' ', 0x07);
    DoorScreen second = composeDoorScreen(card.vga, caps);
    std::string delta = renderDoorScreen(&first, second, caps);
    EXPECT_NE(delta.find("\x1b[K"), std::string::npos) << delta;
    EXPECT_LT(delta.size(), 50u) << ::testing::PrintToString(delta);
    t.feed(delta);
    for (int c = 0; c < 80; ++c) EXPECT_EQ(t.at(c, 7).code, c == 50 ? '*' : ' ') << c;
}

// The card's default DAC at `level` of 63, as a fade steps it.
void setDacLevel(emu::Vga& vga, int level) {
    vga.out(0, 0x3C8, 0);
    for (int i = 0; i < 64; ++i) {
        int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21, g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21,
            b = (i & 1) * 42 + ((i >> 3) & 1) * 21;
        for (int v : {r, g, b}) vga.out(0, 0x3C9, static_cast<std::uint8_t>(v * level / 63));
    }
}

// The SGR colour numbers (0..15, 1 is red) of the first cell a terminal host's output draws.
std::pair<int, int> terminalHostColours(const std::string& out) {
    std::size_t at = out.find('m');
    std::size_t start = out.rfind('[', at) + 1;
    int fg = -1, bg = -1;
    for (std::size_t p = start; p < at;) {
        std::size_t e = std::min(out.find(';', p), at);
        int v = std::stoi(out.substr(p, e - p));
        if (v >= 30 && v <= 37) fg = v - 30;
        if (v >= 90 && v <= 97) fg = v - 90 + 8;
        if (v >= 40 && v <= 47) bg = v - 40;
        p = e + 1;
    }
    return {fg, bg};
}

// A fade to black and back on the terminal host (16 colours) and on the door for a plain
// ANSI caller: at every step both show the cell in the same colour.
TEST(DoorScreen, AFadeStepsThroughTheSameColoursAsOnTheTerminalHost) {
    for (std::uint8_t attr : {0x0F, 0x0E, 0x09, 0x1C, 0x47}) {
        Card card;
        for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x07);
        card.put(0, 0, 'A', attr);
        std::set<int> steps;
        for (int level = 63; level >= 0; --level) {
            setDacLevel(card.vga, level);
            host::terminal::RenderStyle style;
            style.colours = host::terminal::ColourDepth::Basic16;
            std::string terminalOut = host::terminal::renderFrame(nullptr, host::terminal::composeFrame(card.vga, 0), style);
            door_test::TestTerminal door;
            door.feed(renderDoorScreen(nullptr, composeDoorScreen(card.vga, {}), {}));
            if (door.at(0, 0).code != 'A') continue;  // faded into its background
            auto [fg, bg] = terminalHostColours(terminalOut.substr(terminalOut.find("\x1b[1;1H")));
            std::uint8_t shown = door.at(0, 0).attr;
            EXPECT_EQ(host::terminal::sgrColour16(shown & 15), fg) << "attribute " << int(attr) << ", level " << level;
            if (bg >= 0) {
                EXPECT_EQ(host::terminal::sgrColour((shown >> 4) & 7), bg) << int(attr) << ", level " << level;
            }
            steps.insert(fg);
        }
        EXPECT_GE(steps.size(), 2u) << int(attr);  // it did fade through colours
    }
}

// A fade steps a colour's channels one at a time: light blue here passes the edge between
// blue and dark grey back and forth. A plain caller's cell changes colour once, not at every
// frame, and once the fade is over shows the nearest standard colour.
TEST(DoorScreen, AFadeAlongTheEdgeOfTwoColoursChangesACellOnce) {
    Card card;
    for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x07);
    card.put(0, 0, 'A', 0x09);
    // 6-bit DAC levels as a fade in steps them (nearest: blue, grey, blue, grey, blue, blue,
    // grey, light blue), the last light blue itself.
    const int steps[][3] = {{11, 11, 35}, {12, 12, 36}, {12, 12, 37}, {13, 13, 39}, {13, 13, 40},
                            {13, 13, 41}, {14, 14, 42}, {14, 14, 43}, {21, 21, 63}};
    DoorComposer composer;
    TerminalCaps caps;
    std::vector<int> shown;
    for (const auto& rgb : steps) {
        card.vga.out(0, 0x3C8, 0x39);  // the DAC entry of attribute colour 9
        for (int v : rgb) card.vga.out(0, 0x3C9, static_cast<std::uint8_t>(v));
        int fg = composer.compose(card.vga, 0, caps).at(0, 0).fg;
        if (shown.empty() || shown.back() != fg) shown.push_back(fg);
    }
    EXPECT_LE(shown.size(), 3u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), 12) << "light blue";  // SGR 4 + 8

    // A fade that stops on the edge: once the DAC is at rest the cell takes the nearest.
    for (int k : {0, 1}) {
        card.vga.out(0, 0x3C8, 0x39);
        for (int v : steps[k]) card.vga.out(0, 0x3C9, static_cast<std::uint8_t>(v));
        composer.compose(card.vga, 0, caps);
    }
    EXPECT_EQ(composer.compose(card.vga, 0, caps).at(0, 0).fg, 8) << "dark grey, the nearest";
}

TEST(DoorScreen, MapsTheFadedPaletteToTheNearestStandardColours) {
    Card card;
    card.put(0, 0, 'A', 0x0F);  // white on black
    TerminalCaps plain;
    EXPECT_EQ(composeDoorScreen(card.vga, plain).at(0, 0).fg, 15);
    // The DAC at half brightness: white comes out light grey; at black, the cell is blank.
    setDacLevel(card.vga, 40);
    EXPECT_EQ(composeDoorScreen(card.vga, plain).at(0, 0).fg, 7);
    setDacLevel(card.vga, 0);
    DoorCell black = composeDoorScreen(card.vga, plain).at(0, 0);
    EXPECT_EQ(black.code, ' ');
    EXPECT_EQ(black.bg, 0);
    // A palette terminal keeps the cell and gets the colours instead, in SGR order.
    TerminalCaps palette;
    palette.palette = true;
    setDacLevel(card.vga, 63);
    for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x10);
    card.put(0, 0, 'A', 0x14);  // red on blue
    DoorScreen full = composeDoorScreen(card.vga, palette);
    EXPECT_EQ(full.at(0, 0).code, 'A');
    DoorEncoder encoder;
    door_test::TestTerminal t;
    t.feed(encoder.encode(nullptr, full, palette));
    ASSERT_TRUE(t.palette[1] && t.palette[4]);
    EXPECT_EQ(*t.palette[1], (door_test::Rgb8{0xAA, 0, 0}));  // SGR 1 is red, the card's colour 4
    EXPECT_EQ(*t.palette[4], (door_test::Rgb8{0, 0, 0xAA}));
    // Only the colours the screen shows are sent.
    EXPECT_FALSE(t.palette[2] || t.palette[7] || t.palette[15]);
    // A colour the screen takes up later comes with the cell that shows it; one that changed
    // while nobody showed it, when it shows again.
    setDacLevel(card.vga, 40);
    card.put(1, 0, 'B', 0x1E);
    DoorScreen dim = composeDoorScreen(card.vga, palette);
    t.feed(encoder.encode(&full, dim, palette));
    ASSERT_TRUE(t.palette[11]);
    EXPECT_EQ(t.palette[11]->r, (63 * 40 / 63) << 2 | (63 * 40 / 63) >> 4);
    EXPECT_EQ(t.palette[1]->r, (42 * 40 / 63) << 2 | (42 * 40 / 63) >> 4);
}

TEST(DoorScreen, StandsInForRedefinedGlyphs) {
    std::array<std::uint8_t, 16> glyph{};
    glyph.fill(0xF0);
    TerminalCaps plain, fonts;
    fonts.fonts = fonts.c0Glyphs = true;
    EXPECT_EQ(sentCode(199, glyph, false, plain), 221);  // left half block
    EXPECT_EQ(sentCode(199, glyph, false, fonts), 199);  // the terminal gets the glyph itself
    EXPECT_EQ(sentCode(255, glyph, true, fonts), ' ');   // blank, not a byte telnet doubles
}

// Every code of the code page on one screen, twice (rows 1-4 and 5-8, colour changing every
// cell), through a terminal that acts on C0 bytes as VT-style ones do, and through one that
// shows them as glyphs: each cell must show its code's glyph or the look-alike the terminal can
// show, none displaced, and no byte taken as a control.
TEST(DoorScreen, EveryCodeLandsInItsCellOnBothKindsOfTerminal) {
    Card card;
    for (int i = 0; i < 2000; ++i) card.put(i % 80, i / 80, ' ', 0x07);
    for (int i = 0; i < 512; ++i) card.put(i % 80, i / 80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(1 + i % 7));
    for (bool glyphs : {false, true}) {
        TerminalCaps caps;
        caps.c0Glyphs = caps.fonts = glyphs;
        door_test::TestTerminal t;
        t.vtControls = !glyphs;
        t.feed(escapeIac(doorScreenStart() + renderDoorScreen(nullptr, composeDoorScreen(card.vga, caps), caps)));
        EXPECT_EQ(t.controlsSeen, "") << glyphs;
        for (int i = 0; i < 512; ++i) {
            auto code = static_cast<std::uint8_t>(i);
            bool control = glyphs ? actsOnControl(code) : code < 32 || code == 127;
            std::uint8_t want = code == 255 ? ' ' : control ? text::printableStandIn(code) : code;
            ASSERT_EQ(t.at(i % 80, i / 80).code, want) << "code " << i % 256 << (glyphs ? " (glyphs)" : " (VT)");
            // A blank shows its background alone.
            ASSERT_EQ(t.at(i % 80, i / 80).attr & (want == ' ' ? 0x70 : 0xFF), (1 + i % 7) & (want == ' ' ? 0x70 : 0xFF)) << i;
        }
    }
    // The look-alikes are printable everywhere.
    for (int code = 0; code < 256; ++code) {
        std::uint8_t b = text::printableStandIn(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(b >= 32 && b != 127) << code;
    }
}

// The position bar on a font terminal, frame after frame through every width of its partial
// cell: the terminal is sent one font for all of them, each cell shows the card's glyph, and
// a code the screen shows with the ROM's glyph keeps it, even when it held one of the widths.
TEST(DoorFont, TheBarsWidthsShareOneFontAndEveryCellShowsTheCardsGlyph) {
    emu::Machine machine;
    platform::MachineBinding binding{machine};
    auto put = [&](int column, int row, std::uint8_t code, std::uint8_t attr) {
        machine.textScreen()[row * 160 + column * 2] = code;
        machine.textScreen()[row * 160 + column * 2 + 1] = attr;
    };
    for (int i = 0; i < 2000; ++i) put(i % 80, i / 80, ' ', 0x07);
    put(0, 0, 1, 0x07);  // a smiley among the text: a code the font must keep
    TerminalCaps caps;
    caps.palette = caps.fonts = caps.c0Glyphs = true;
    DoorComposer composer;
    DoorEncoder encoder;
    door_test::TestTerminal t;
    t.feed(doorScreenStart());
    std::optional<DoorScreen> shown;
    std::uint8_t full[16], part[16];
    reader::fullCellShape(full);
    platform::uploadGlyph(reader::kFullCellCode, full);
    auto frame = [&] {
        const DoorScreen& next = composer.compose(machine.vga(), machine.now(), caps);
        t.feed(encoder.encode(shown ? &*shown : nullptr, next, caps));
        shown = next;
    };
    // The glyph the terminal shows at a cell, in the font it has selected.
    auto glyphAt = [&](int column, int row) {
        const auto& rom = emu::romFont8x16();
        std::vector<std::uint8_t> font(rom.begin(), rom.end());
        if (t.fonts.count(t.selectedFont)) font = t.fonts.at(t.selectedFont);
        auto from = font.begin() + t.at(column, row).code * 16;
        return std::vector<std::uint8_t>(from, from + 16);
    };
    auto rom = [](std::uint8_t code) {
        auto from = emu::romFont8x16().begin() + code * 16;
        return std::vector<std::uint8_t>(from, from + 16);
    };
    for (int pass = 0; pass < 2; ++pass)
        for (int eighths = 0; eighths < 8; ++eighths) {
            reader::partialCellShape(eighths, part);
            platform::uploadGlyph(reader::kPartialCellCode, part);
            for (int c = 0; c < 3; ++c) put(52 + c, 22, reader::kFullCellCode, 0x0A);
            put(55, 22, reader::kPartialCellCode, 0x0A);
            frame();
            EXPECT_EQ(glyphAt(52, 22), std::vector<std::uint8_t>(full, full + 16)) << eighths;
            EXPECT_EQ(glyphAt(55, 22), std::vector<std::uint8_t>(part, part + 16)) << eighths;
            EXPECT_EQ(glyphAt(0, 0), rom(1));
        }
    EXPECT_EQ(t.fontsLoaded, 1);

    // A code that holds a width is shown as itself: the font makes room for it.
    reader::partialCellShape(3, part);
    platform::uploadGlyph(reader::kPartialCellCode, part);
    frame();
    reader::partialCellShape(5, part);
    platform::uploadGlyph(reader::kPartialCellCode, part);
    frame();
    std::uint8_t home = t.at(55, 22).code;
    ASSERT_NE(home, reader::kPartialCellCode);
    put(1, 0, home, 0x07);
    frame();
    EXPECT_EQ(t.at(1, 0).code, home);
    EXPECT_EQ(glyphAt(1, 0), rom(home));
    EXPECT_EQ(glyphAt(55, 22), std::vector<std::uint8_t>(part, part + 16));
    EXPECT_EQ(glyphAt(0, 0), rom(1));
}

// The door's cursor moves (auto-wrap off, the screen at the terminal's left edge): each the
// shortest of the forms every ANSI terminal has, landing where it should.
TEST(DoorScreen, CursorMovesTakeTheShortestForm) {
    struct Case {
        int fromColumn, fromRow, column, row;
        const char* bytes;
    } cases[] = {
        {10, 5, 10, 5, ""},  // already there
        {10, 5, 11, 5, "\x1b[C"},
        {10, 5, 8, 5, "\b\b"},
        {10, 5, 5, 5, "\x1b[5D"},
        {40, 5, 1, 5, "\r\x1b[C"},
        {40, 5, 0, 5, "\r"},
        {40, 5, 0, 6, "\r\n"},
        {40, 5, 39, 6, "\x1b[B\b"},
        {40, 10, 3, 11, "\r\n\x1b[3C"},
        {40, 5, 0, 9, "\x1b[10H"},  // no shorter than the full position
        {40, 5, 4, 2, "\x1b[3;5H"},  // up: a full position
    };
    for (const Case& c : cases) {
        std::string out;
        host::terminal::CursorTrack cursor(out, false, 0, 0, true);
        cursor.written(c.fromColumn - 1, c.fromRow);  // the cell before written: the cursor stands after it
        cursor.moveTo(c.column, c.row);
        EXPECT_EQ(out, c.bytes) << c.column << "," << c.row;
        door_test::TestTerminal t;
        t.feed(doorScreenStart() + "\x1b[" + std::to_string(c.fromRow + 1) + ";" + std::to_string(c.fromColumn + 1) +
               "H" + out + "X");
        EXPECT_EQ(t.at(c.column, c.row).code, 'X') << c.column << "," << c.row;
    }
}

}  // namespace
