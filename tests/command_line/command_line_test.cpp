// The program binaries' command line: what each line asks for, and the one message for each
// way a line is wrong, from parseHostCommandLine alone (no host is started).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"

namespace {

using host::HostCommandLine;
using host::HostMode;

// The command line as one line of text, only what was set.
std::string described(const HostCommandLine& c) {
    // The mode's number is the index here, so the names must stand in the order of HostMode's
    // values, and a mode numbered past the last name would read beyond the array.
    const char* modes[] = {"auto", "window", "terminal", "headless", "door"};
    std::string s = std::string("mode=") + modes[static_cast<int>(c.mode)];
    // Tests whether a value is there, not whether it has text: an option set to an empty string
    // still shows as "out=", while an unset one leaves no trace.
    auto text = [&](const char* name, const std::optional<std::string>& v) {
        if (v) s += std::string(" ") + name + "=" + *v;
    };
    if (c.stdio) s += " stdio";
    // The order here is fixed and owes nothing to the order of the arguments, so expected strings
    // must follow it: a line with --xbin before --wav still reads "wav=w" first and "xbin" later.
    text("drop", c.dropFile), text("script", c.script), text("out", c.out), text("wav", c.wav);
    text("video", c.video), text("captures", c.captureDir), text("issue", c.issue);
    if (c.help) s += " help";
    if (c.xbin) s += " xbin";
    if (c.quiet) s += " quiet";
    if (c.verbose) s += " verbose";
    if (c.videoScale) s += " scale=" + std::to_string(*c.videoScale);
    // Whatever is not FourThree prints as square, so a third aspect would need its own text here
    // to be told apart.
    if (c.videoAspect) s += c.videoAspect == video::Aspect::FourThree ? " aspect=4:3" : " aspect=square";
    if (c.idleMinutes) s += " idle=" + std::to_string(*c.idleMinutes);
    // Asks the optional, not the number, so a given 0 shows as "free=0" and differs from no option
    // at all.
    if (c.freeMemory) s += " free=" + std::to_string(*c.freeMemory);
    return s;
}

// The arguments come without the program's name; the empty list is a bare start and gives
// "mode=auto".
struct Case {
    std::vector<std::string> args;
    std::string expected;  // described(), or the error's message
};

TEST(HostCommandLine, EachLineAsksForWhatItSays) {
    const Case cases[] = {
        {{}, "mode=auto"},
        {{"--headless", "--script", "t", "--out", "o", "--xbin", "--wav", "w", "--video", "v.MKV", "--video-scale", "4",
          "--video-aspect", "4:3", "--quiet"},
         "mode=headless script=t out=o wav=w video=v.MKV xbin quiet scale=4 aspect=4:3"},
        {{"--telnet", "--idle-minutes", "1440"}, "mode=door idle=1440"},
        {{"--door", "d.sys", "--issue", "i"}, "mode=door drop=d.sys issue=i"},
        {{"--door", "d.sys", "--telnet"}, "mode=door"},  // the last of a host's own options counts
        {{"--stdio", "--idle-minutes", "2"}, "mode=door stdio idle=2"},
        {{"--terminal", "--capture-dir", "c", "--free-memory", "655360"}, "mode=terminal captures=c free=655360"},
        {{"--window", "--verbose", "--free-memory", "0"}, "mode=window verbose free=0"},
        {{"--verbose", "--capture-dir", "c"}, "mode=auto captures=c verbose"},  // either may open
        {{"--script", "s", "-h", "--frobnicate"}, "mode=auto script=s help"},  // --help ends the line
        {{"--headless", "--out", "--xbin"}, "mode=headless out=--xbin"},       // a value is taken as it is
    };
    // Parsing is not guarded here: a row the parser refuses throws out of the loop, which fails
    // the test and leaves the later rows unchecked.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(described(host::parseHostCommandLine(c.args)), c.expected);
    }
}

// The number rows sit just outside their ranges (655361 above 655360, 0 below 1), have trailing
// text ("2x") or are too big for a 64-bit integer. In the row with --out given twice, the message
// names it once. The escape byte in the second row must come back as the four visible characters
// \x1B.
TEST(HostCommandLine, EachWrongLineGetsOneMessage) {
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\" (see --help)"},
        {{"--bo\x1B[2Jgus"}, "unknown option \"--bo\\x1B[2Jgus\" (see --help)"},
        {{"--headless", "--script"}, "--script needs a value: --script FILE"},
        {{"--door"}, "--door needs a value: --door DROPFILE"},
        {{"--free-memory", "655361"}, "--free-memory needs a number of bytes from 0 to 655360, not \"655361\""},
        {{"--free-memory", "-1"}, "--free-memory needs a number of bytes from 0 to 655360, not \"-1\""},
        {{"--telnet", "--idle-minutes", "0"}, "--idle-minutes needs a number of minutes from 1 to 1440, not \"0\""},
        {{"--headless", "--video-scale", "2x"}, "--video-scale needs a whole number from 1 to 4, not \"2x\""},
        {{"--headless", "--video-scale", "99999999999999999999"},
         "--video-scale needs a whole number from 1 to 4, not \"99999999999999999999\""},
        {{"--headless", "--video", "run.avi"},
         "--video needs a file name ending in .mkv, .mp4, .webm or .gif, not \"run.avi\""},
        {{"--headless", "--video-aspect", "wide"}, "--video-aspect is 4:3 or square, not \"wide\""},
        {{"--script", "t"}, "--script belongs to --headless"},
        {{"--terminal", "--out", "o", "--wav", "w", "--out", "p"}, "--out and --wav belong to --headless"},
        {{"--headless", "--capture-dir", "c"}, "--capture-dir belongs to the window and the terminal"},
        {{"--terminal", "--verbose"}, "--verbose belongs to the window"},
        {{"--headless", "--idle-minutes", "3"}, "--idle-minutes belongs to --door, --telnet and --stdio"},
        {{"--headless", "--xbin"}, "--xbin goes with --out DIR"},
        {{"--headless", "--video-aspect", "square"}, "--video-aspect goes with --video FILE"},
        {{"--window", "--headless"}, "--window and --headless: one host at a time"},
        {{"--telnet", "--terminal"}, "--telnet and --terminal: one host at a time"},
    };
    for (const Case& c : cases) {
        // Adds the arguments to a failure's output, since the comparison by itself shows just the
        // two messages and not the line they came from.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            HostCommandLine line = host::parseHostCommandLine(c.args);
            // Reached when the parser accepts a line it should refuse; the failure then shows what
            // was understood. Another exception type passes the catch below and ends the test.
            ADD_FAILURE() << "taken: " << described(line);
        } catch (const host::CommandLineError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(HostCommandLine, HelpShowsEveryHostsLineAndTheCaptureFolder) {
    std::string help = host::hostUsage("reader", "/home/x/captures");
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(help.rfind("usage: reader [--window | --terminal]", 0), 0u) << help;
    // The leading newlines pin a fragment to the start of a line, and the one after
    // "[--idle-minutes N]" pins that line's end. The folder must be the one passed in above.
    for (const char* line : {"\n       reader --headless [--script FILE] [--out DIR [--xbin]]",
                             "[--video FILE [--video-scale N] [--video-aspect 4:3|square]]",
                             "\n       reader --door DROPFILE | --telnet | --stdio [--idle-minutes N]\n",
                             "(default: /home/x/captures)", "\n  F11 "})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
}

}  // namespace
