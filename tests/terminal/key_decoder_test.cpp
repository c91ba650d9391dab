// Terminal input bytes to PC key strokes: the common escape forms, Alt as an Esc prefix,
// control bytes, sequences split across reads and the lone Esc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace {

using host::terminal::decodeKeys;
using host::terminal::KeyDecoder;

std::string describe(const emu::KeyStroke& k) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%s%s%02X%s", k.ctrl ? "Ctrl-" : "", k.alt ? "Alt-" : "", k.shift ? "Shift-" : "",
                  k.key.make, k.key.extended ? "e" : "");
    return b;
}

std::vector<std::string> describe(const std::vector<emu::KeyStroke>& ks) {
    std::vector<std::string> out;
    for (const auto& k : ks) out.push_back(describe(k));
    return out;
}

std::vector<std::string> named(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) {
        auto k = emu::keyStrokeByName(n);
        EXPECT_TRUE(k.has_value()) << n;
        if (k) out.push_back(describe(*k));
    }
    return out;
}

struct Case {
    const char* bytes;
    std::vector<std::string> keys;
};

std::vector<Case> cases() {
    return {
        {"\x1b[A", named({"Up"})},          {"\x1b[B", named({"Down"})},
        {"\x1b[C", named({"Right"})},       {"\x1b[D", named({"Left"})},
        {"\x1bOA", named({"Up"})},          {"\x1bOB", named({"Down"})},
        {"\x1b[5~", named({"PgUp"})},       {"\x1b[6~", named({"PgDn"})},
        {"\x1b[H", named({"Home"})},        {"\x1b[F", named({"End"})},
        {"\x1bOH", named({"Home"})},        {"\x1bOF", named({"End"})},
        {"\x1b[1~", named({"Home"})},       {"\x1b[4~", named({"End"})},
        {"\x1b[7~", named({"Home"})},       {"\x1b[8~", named({"End"})},
        {"\x1b[2~", named({"Ins"})},        {"\x1b[3~", named({"Del"})},
        {"\x1bOP", named({"F1"})},          {"\x1b[11~", named({"F1"})},
        {"\x1b[[A", named({"F1"})},         {"\x1b[[E", named({"F5"})},
        {"\x1bOS", named({"F4"})},          {"\x1b[21~", named({"F10"})},
        {"\x1b[1;5A", named({"Ctrl-Up"})},  {"\x1b[5;2~", named({"Shift-PgUp"})},
        {"\x1b[1;3P", named({"Alt-F1"})},   {"\x1b[Z", named({"Shift-Tab"})},
        {"\x1bx", named({"Alt-X"})},        {"\x1bX", named({"Alt-Shift-X"})},
        {"\x03", named({"Ctrl-C"})},        {"\x01", named({"Ctrl-A"})},
        {"\r", named({"Enter"})},           {"\n", named({"Enter"})},
        {"\r\n", named({"Enter"})},         {"\r\r", named({"Enter", "Enter"})},
        {"\x7f", named({"Backspace"})},     {"\x08", named({"Backspace"})},
        {"\t", named({"Tab"})},             {"aA!~ ", named({"a", "A", "!", "~", "Space"})},
        {"\x1b\x1b[A", named({"Esc", "Up"})},
        // F11 and F12 (the host's keys) by their make codes.
        {"\x1b[23~", {"57"}},               {"\x1b[24;2~", {"Shift-58"}},
        // Alt as 8-bit meta, in its UTF-8 form (U+00F8 is Alt-X).
        {"\xc3\xb8", named({"Alt-X"})},     {"\xc2\x8d", named({"Alt-Enter"})},
        // Sequences no PC key sends (paste brackets, focus reports, keypad 5) and text no
        // PC key types are dropped without disturbing what follows.
        {"\x1b[200~x\x1b[201~", named({"x"})}, {"\x1b[I\x1b[O", {}},
        {"\x1b[E", {}},
        {"\xe2\x82\xacz", named({"z"})},    {"\x1b[123456789012345678901234567890123456789012m1", named({"1"})},
    };
}

TEST(KeyDecoder, DecodesWholeSequences) {
    for (const Case& c : cases()) {
        auto r = decodeKeys(c.bytes, false);
        EXPECT_EQ(describe(r.strokes), c.keys) << "bytes " << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(r.consumed, std::string(c.bytes).size()) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, SequencesSplitByteByByteGiveTheSameKeys) {
    for (const Case& c : cases()) {
        KeyDecoder d;
        std::vector<emu::KeyStroke> got;
        for (char b : std::string(c.bytes)) {
            auto part = d.feed(std::string_view(&b, 1));
            got.insert(got.end(), part.begin(), part.end());
        }
        // A trailing lone Esc is only settled by the timeout; none of these end in one.
        EXPECT_FALSE(d.pending()) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(describe(got), c.keys) << testing::PrintToString(std::string(c.bytes));
    }
}

// A terminal that is not in a UTF-8 locale sends meta as the byte itself.
TEST(KeyDecoder, EightBitMetaOutsideUtf8IsAlt) {
    auto r = decodeKeys("\xf8\xe1\x83q", false, {}, false);
    EXPECT_EQ(describe(r.strokes), named({"Alt-X", "Alt-a", "Alt-Ctrl-C", "q"}));
    // The same bytes in a UTF-8 locale are no key (0xF8 starts no character).
    KeyDecoder d(true);
    EXPECT_EQ(describe(d.feed("\xf8q")), named({"q"}));
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    EXPECT_TRUE(d.feed("\x1b").empty());
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(describe(d.flush()), named({"Esc"}));
    EXPECT_FALSE(d.pending());

    // The rest of a sequence arriving in a later read completes it.
    EXPECT_TRUE(d.feed("\x1b[").empty());
    EXPECT_EQ(describe(d.feed("6~")), named({"PgDn"}));

    // Esc then an unfinished sequence that never completes: Esc, then the bytes as typed.
    EXPECT_TRUE(d.feed("\x1b[").empty());
    EXPECT_EQ(describe(d.flush()), named({"Esc", "["}));

    // Keys before a lone Esc come at once.
    EXPECT_EQ(describe(d.feed("q\x1b")), named({"q"}));
    EXPECT_EQ(describe(d.flush()), named({"Esc"}));
}

TEST(KeyDecoder, CarriageReturnThenLineFeedInLaterReadIsOneEnter) {
    KeyDecoder d;
    EXPECT_EQ(describe(d.feed("\r")), named({"Enter"}));
    EXPECT_EQ(describe(d.feed("\n")), std::vector<std::string>{});
    EXPECT_EQ(describe(d.feed("\n")), named({"Enter"}));
}

}  // namespace
