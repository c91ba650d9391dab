// The one UTF-8 decoder every reader of outside text uses: well-formed sequences of each
// length at their bounds, and every malformed kind refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "text/cp437.h"

namespace {

// Checks text::decodeUtf8 in two ways. A table of hand-written byte strings, run one row per test,
// gives either the code point and length expected from the first character or an empty optional
// for a refusal. A loop then passes each scalar value through text::toUtf8 and back. The loop
// shows only that encoder and decoder agree, so the table is what ties the decoder to fixed bytes.
struct Utf8Case {
    const char* name;
    // A plain literal converts up to its first zero byte, so a row containing NUL needs the sv
    // suffix or it becomes empty input.
    std::string_view bytes;
    std::optional<char32_t> codePoint;  // nothing: refused
    // Stays 0 in refused rows, where the test returns before comparing it.
    std::size_t length = 0;
};

class Utf8Decode : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decode, TakesTheFirstCharacterOrRefusesIt) {
    const Utf8Case& c = GetParam();
    std::optional<text::Utf8Char> decoded = text::decodeUtf8(c.bytes);
    if (!c.codePoint) {
        // The message is evaluated only when the expectation fails, which means decoded holds a
        // value and may be dereferenced.
        EXPECT_FALSE(decoded) << "decoded as U+" << std::hex << static_cast<unsigned>(decoded->codePoint);
        return;
    }
    // Must be an ASSERT: it leaves the test before the lines below dereference an empty optional.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<unsigned>(decoded->codePoint), static_cast<unsigned>(*c.codePoint));
    // Counts the bytes of the first character, not of the input: C3 A9 followed by z is three
    // bytes with length 2.
    EXPECT_EQ(decoded->length, c.length);
}

using namespace std::string_view_literals;

// Overlong rows carry values that fit a shorter form: E0 9F BF holds 0x1F << 6 | 0x3F = 0x7FF,
// which two bytes can encode. The names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(
        // Well-formed, at the bounds of each length and around the surrogates.
        Utf8Case{"Ascii", "A", U'A', 1},
        Utf8Case{"Nul", "\0"sv, U'\0', 1},
        Utf8Case{"LargestAscii", "\x7F", 0x7F, 1},
        Utf8Case{"SmallestTwoByte", "\xC2\x80", 0x80, 2},
        Utf8Case{"LargestTwoByte", "\xDF\xBF", 0x7FF, 2},
        Utf8Case{"SmallestThreeByte", "\xE0\xA0\x80", 0x800, 3},
        Utf8Case{"SmileyFace", "\xE2\x98\xBA", 0x263A, 3},
        Utf8Case{"BelowTheSurrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        Utf8Case{"AboveTheSurrogates", "\xEE\x80\x80", 0xE000, 3},
        Utf8Case{"LargestThreeByte", "\xEF\xBF\xBF", 0xFFFF, 3},
        Utf8Case{"SmallestFourByte", "\xF0\x90\x80\x80", 0x10000, 4},
        Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // Only the first character is read; what follows does not matter.
        Utf8Case{"FollowedByText", "\xC3\xA9z", 0xE9, 2},
        Utf8Case{"FollowedByABadByte", "A\xFF", U'A', 1},
        // Refused.
        Utf8Case{"Empty", "", std::nullopt},
        Utf8Case{"StrayContinuationByte", "\x80", std::nullopt},
        Utf8Case{"LeadByteF8", "\xF8\x88\x80\x80\x80", std::nullopt},
        Utf8Case{"LeadByteFF", "\xFF", std::nullopt},
        Utf8Case{"OverlongNul", "\xC0\x80", std::nullopt},
        Utf8Case{"OverlongTwoByte", "\xC1\xBF", std::nullopt},
        Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", std::nullopt},
        Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", std::nullopt},
        Utf8Case{"FirstSurrogate", "\xED\xA0\x80", std::nullopt},
        Utf8Case{"LastSurrogate", "\xED\xBF\xBF", std::nullopt},
        Utf8Case{"AboveU10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        Utf8Case{"LargestFourByteForm", "\xF7\xBF\xBF\xBF", std::nullopt},
        Utf8Case{"TwoByteCutShort", "\xC3", std::nullopt},
        Utf8Case{"ThreeByteCutShort", "\xE2\x98", std::nullopt},
        Utf8Case{"FourByteCutShort", "\xF0\x90\x80", std::nullopt},
        Utf8Case{"SecondByteNotAContinuation", "\xC3(", std::nullopt},
        Utf8Case{"LastByteNotAContinuation", "\xE2\x98(", std::nullopt},
        Utf8Case{"MiddleByteNotAContinuation", "\xE2(\xBA", std::nullopt}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// Every scalar value survives the encoder and the decoder, in the encoder's length.
TEST(Utf8RoundTrip, EveryScalarValueDecodesToItself) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values, and the table expects their three-byte forms to be
        // refused.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string bytes = text::toUtf8(cp);
        std::optional<text::Utf8Char> decoded = text::decodeUtf8(bytes);
        // ASSERT ends the loop at the first bad value instead of reporting up to a million.
        ASSERT_TRUE(decoded) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(static_cast<unsigned>(decoded->codePoint), static_cast<unsigned>(cp));
        ASSERT_EQ(decoded->length, bytes.size()) << std::hex << static_cast<unsigned>(cp);
    }
}

}  // namespace
