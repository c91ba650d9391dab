// The shared string helpers: what counts as a blank, that case changes touch ASCII letters
// only (code page 437 bytes beyond 127 pass as they are), and the two numbers in messages.
#include <gtest/gtest.h>

#include "text/strings.h"

namespace {

TEST(Strings, TrimTakesAsciiBlanksOffTheEndsOnly) {
    const struct {
        std::string_view in, trimmed, trimmedEnd;
    } cases[] = {
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {"  a b \r", "a b", "  a b"},
        {"\xFF x\xFF", "\xFF x\xFF", "\xFF x\xFF"},  // 255 is a character of the code page, not a blank
        {std::string_view("a\0", 2), std::string_view("a\0", 2), std::string_view("a\0", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.in), c.trimmed);
        EXPECT_EQ(text::trimEnd(c.in), c.trimmedEnd);
    }
}

TEST(Strings, CaseChangesAsciiLettersOnly) {
    EXPECT_EQ(text::lowerAscii("READER.Exe @[`{\x8E"), "reader.exe @[`{\x8E");
    EXPECT_EQ(text::upperAscii("suck.me @[`{\x84"), "SUCK.ME @[`{\x84");
    EXPECT_TRUE(text::equalsIgnoringCase("HELL.NO", "hell.no"));
    EXPECT_FALSE(text::equalsIgnoringCase("hell.no", "hell.n"));
    EXPECT_FALSE(text::equalsIgnoringCase("@", "`"));  // neighbours of the letters are not letters
    EXPECT_FALSE(text::equalsIgnoringCase("\x84", "\x8E"));  // nor is a code page's a-umlaut
}

TEST(Strings, NumbersAsMessagesWriteThem) {
    EXPECT_EQ(text::hexByte(0x1A), "1Ah");
    EXPECT_EQ(text::hexByte(0), "00h");
    EXPECT_EQ(text::hexByte(0x1234), "1234h");
    EXPECT_EQ(text::codePointName(0xE9), "U+00E9");
    EXPECT_EQ(text::codePointName(0x1F600), "U+1F600");
}

}  // namespace
