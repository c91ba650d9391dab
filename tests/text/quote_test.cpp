/*
 * Runs a table of names through text::quotedName, comparing each result with its exact expected
 * text and then checking that its bytes all lie in 0x20 to 0x7E.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/quote.h"

namespace {

// A name reaches the terminal only as printable ASCII, and can be told back exactly.
TEST(QuotedName, PlainNamesAsTypedEverythingElseQuotedWithEveryOddByteAsHex) {
    std::string allHigh;
    // An int counter can pass 0xFF and end the loop; an unsigned char would wrap to 0.
    for (int c = 0x80; c <= 0xFF; ++c) allHigh += static_cast<char>(c);
    std::string highHex;
    for (int c = 0x80; c <= 0xFF; ++c) {
        char hex[8];
        // For 0x80 this writes the four characters \x80 plus the terminating NUL, within the eight
        // bytes.
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        highHex += hex;
    }
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"build/issue/hell.no", "build/issue/hell.no"},
        {"My Issue/suck.me", "My Issue/suck.me"},
        {"", "\"\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"a\x1B]0;owned\x07.wav", "\"a\\x1B]0;owned\\x07.wav\""},
        {"two\nlines", "\"two\\x0Alines\""},
        {"say \"hi\"\\", "\"say \\x22hi\\x22\\x5C\""},  // the quote and the backslash cannot mislead
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x7F", "\"\\x7F\""},
        {allHigh, "\"" + highHex + "\""},
    };
    for (const auto& c : cases) {
        // Traces the expected form, since the raw name may hold control bytes.
        SCOPED_TRACE(c.shown);
        const std::string got = text::quotedName(c.name);
        EXPECT_EQ(got, c.shown);
        for (unsigned char ch : got) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
    }
}

}  // namespace
