// Reading register logs: the text format and DRO captures.
#include <gtest/gtest.h>

#include <sstream>

#include "machine/opl2_log.h"

namespace {

using emu::FmLogError;
using emu::FmWrite;

// Wraps the text in a stream for the parser; an FmLogError passes through to the caller.
std::vector<FmWrite> parse(const std::string& text) {
    std::istringstream in(text);
    return emu::parseFmLog(in);
}

bool same(const std::vector<FmWrite>& a, const std::vector<FmWrite>& b) {
    // Lengths are compared first, so the loop can index both lists.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].reg != b[i].reg || a[i].value != b[i].value) return false;
    return true;
}

TEST(TextLog, ReadsCommentsHexFormsAndRoundTripsTheMachinesLog) {
    std::vector<FmWrite> w = {{0, 0x01, 0x20}, {250'500'000, 0xB0, 0x31}, {1'000'000'001, 0xBD, 0x0F}};
    std::ostringstream out;
    emu::writeFmLog(out, w);
    EXPECT_TRUE(same(parse(out.str()), w));
    // Leading blanks, tabs, lower case, a 0x prefix and an h suffix are all accepted. 1000.0000015
    // ms is 1000000001.5 ns, which rounds up to 1000000002.
    EXPECT_TRUE(same(parse("0 01 20\n  250.5\tb0 31   # key on\n1000.0000015 0xBD 3Fh\n"),
                     {{0, 0x01, 0x20}, {250'500'000, 0xB0, 0x31}, {1'000'000'002, 0xBD, 0x3F}}));
}

TEST(TextLog, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* words;
    };
    const Case cases[] = {
        {"0 01 20\n1 B0\n", 2, "expected TIME_MS REG VALUE"},
        {"# c\n\n-1 B0 20\n", 3, "bad time"},
        {"1.2.3 B0 20\n", 1, "bad time"},
        {"0 1G0 20\n", 1, "bad register"},
        {"0 100 20\n", 1, "bad register"},
        {"0 B0 XY\n", 1, "bad value"},
        {"0 B0 20 7\n", 1, "too many fields"},
        {"5 B0 20\n4 B0 00\n", 2, "backwards"},
        {"99999999999999 B0 20\n", 1, "bad time"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.text);
            // Reached only if the parser took the bad text. The failure is recorded without ending
            // the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const FmLogError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            std::string what = e.what();
            EXPECT_NE(what.find("line " + std::to_string(c.line) + ":"), std::string::npos) << what;
            EXPECT_NE(what.find(c.words), std::string::npos) << what;
        }
    }
}

// ---------------------------------------------------------------------------------------
// DRO captures.

std::vector<std::uint8_t> droV1(const std::vector<std::uint8_t>& data, bool wideHardwareField) {
    // Builds a version 1 file: signature, version, length in milliseconds, length in bytes,
    // hardware type, data. The hardware type takes one byte or four, so the data starts at byte 21
    // or 24 and the parser has to tell which.
    std::vector<std::uint8_t> f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0};
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // A fixed duration that does not match the data; the expected times follow from the delay
    // commands alone.
    put32(1234);
    put32(static_cast<std::uint32_t>(data.size()));
    f.push_back(0);  // OPL2
    if (wideHardwareField) f.insert(f.end(), {0, 0, 0});
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Builds a version 2 file. Here the data length comes before the duration and counts
// register/value pairs, not bytes. The fixed header ends at byte 26, followed by the code map and
// then the pairs.
std::vector<std::uint8_t> droV2(const std::vector<std::uint8_t>& pairs, const std::vector<std::uint8_t>& map) {
    std::vector<std::uint8_t> f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(pairs.size() / 2));
    put32(1234);
    // The two delay codes are chosen by the file itself; they lie above the map's indices, so they
    // cannot be mistaken for a register.
    f.insert(f.end(), {1 /* dual OPL2 */, 0, 0, 0x70 /* short delay */, 0x71 /* long delay */,
                       static_cast<std::uint8_t>(map.size())});
    f.insert(f.end(), map.begin(), map.end());
    f.insert(f.end(), pairs.begin(), pairs.end());
    return f;
}

TEST(Dro, Version1DelaysChipSwitchesAndEscapes) {
    const std::vector<std::uint8_t> data = {
        0x20, 0x01,        // 20h = 01 at 0
        0x00, 0x09,        // 10 ms
        0xB0, 0x31,        // at 10 ms
        0x03, 0xB0, 0x22,  // second chip: dropped
        0x02, 0x01, 0x2B, 0x01,  // back to the first; 300 ms (012Bh + 1)
        0x04, 0x02, 0x80,  // escaped register 02h
    };
    // Delays add up, each being its stored number plus one: 09h gives 10 ms, and 012Bh gives 300
    // more, so the last write is at 310 ms.
    const std::vector<FmWrite> expected = {
        {0, 0x20, 0x01}, {10'000'000, 0xB0, 0x31}, {310'000'000, 0x02, 0x80}};
    for (bool wide : {false, true}) EXPECT_TRUE(same(emu::parseDro(droV1(data, wide)), expected)) << wide;
}

TEST(Dro, Version2CodeMapDelaysAndSecondChip) {
    const std::vector<std::uint8_t> map = {0x20, 0xA0, 0xB0};
    // A code is an index into the map, and its top bit selects the second chip: 82h is map entry
    // 2, B0h, on that chip. A short delay lasts value + 1 ms, a long one (value + 1) * 256 ms, so
    // the last write comes at 5 + 512 = 517 ms.
    const std::vector<std::uint8_t> pairs = {0x00, 0x01, 0x70, 0x04,  // 20h = 01; 5 ms
                                             0x01, 0x44, 0x82, 0x32,  // A0h = 44; second chip B0h: dropped
                                             0x71, 0x01, 0x02, 0x31}; // 512 ms; B0h = 31
    const std::vector<FmWrite> expected = {{0, 0x20, 0x01}, {5'000'000, 0xA0, 0x44}, {517'000'000, 0xB0, 0x31}};
    auto file = droV2(pairs, map);
    EXPECT_TRUE(same(emu::parseDro(file), expected));
    // The general entry point must recognise the signature and give the same result.
    EXPECT_TRUE(same(emu::parseFmCapture(file), expected));
}

TEST(Dro, TruncatedOrMalformedCapturesAreRejected) {
    const std::vector<std::uint8_t> map = {0x20, 0xA0, 0xB0};
    const std::vector<std::uint8_t> pairs = {0x00, 0x01, 0x70, 0x04, 0x01, 0x44};
    const auto v2 = droV2(pairs, map);
    const auto v1 = droV1({0x20, 0x01, 0x01, 0x05}, false);  // a two-byte delay with one byte
    std::vector<std::vector<std::uint8_t>> bad;
    // The file is 35 bytes long. The cuts fall inside the version field, after the two lengths,
    // before the code map, and halfway through the last pair.
    for (std::size_t n : {std::size_t{10}, std::size_t{20}, std::size_t{26}, v2.size() - 1})
        bad.emplace_back(v2.begin(), v2.begin() + static_cast<std::ptrdiff_t>(n));
    bad.emplace_back(v1.begin(), v1.end() - 1);  // data shorter than its length field
    bad.push_back(v1);                            // a delay command cut short at the end
    auto unmapped = v2;
    // The second byte from the end is the last pair's register code; the map has entries 0 to 2
    // only.
    unmapped[unmapped.size() - 2] = 0x05;  // register code beyond the map
    bad.push_back(unmapped);
    auto version = v2;
    version[8] = 3;
    bad.push_back(version);
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(emu::parseDro(bad[i]), FmLogError) << i;
    // No signature, and a zero byte, so it is neither a DRO capture nor a text log.
    const std::vector<std::uint8_t> binary = {'x', 0, 'y'};
    EXPECT_THROW(emu::parseFmCapture(binary), FmLogError);
}

}  // namespace

namespace {

// Every cut and many corruptions of valid captures either parse or fail with FmLogError;
// nothing is read outside the data (the sanitizer build checks the reads).
TEST(Dro, CutAndCorruptedCapturesFailCleanly) {
    const std::vector<std::vector<std::uint8_t>> files = {
        droV1({0x20, 0x01, 0x00, 0x09, 0xB0, 0x31, 0x03, 0xB0, 0x22, 0x02, 0x01, 0x2B, 0x01, 0x04, 0x02, 0x80}, false),
        droV1({0x20, 0x01, 0x01, 0x05, 0x00, 0xBD, 0x20}, true),
        droV2({0x00, 0x01, 0x70, 0x04, 0x01, 0x44, 0x82, 0x32, 0x71, 0x01, 0x02, 0x31}, {0x20, 0xA0, 0xB0}),
    };
    // A fixed seed makes a failing round repeat identically on the next run.
    std::uint32_t seed = 12345;
    auto random = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& file : files) {
        // Includes the empty file and the complete one.
        for (std::size_t n = 0; n <= file.size(); ++n) {
            std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            try {
                // Only FmLogError is caught; any other exception escapes and fails the test.
                emu::parseFmCapture(cut);
            } catch (const FmLogError&) {
            }
        }
        for (int round = 0; round < 2000; ++round) {
            auto bad = file;
            // The first eight bytes, the signature, are left alone so that the DRO parser still
            // gets the data. The new value uses the generator's top byte because its low bits
            // repeat after short cycles. The same place may be hit twice.
            for (int k = 0; k < 3; ++k) bad[8 + random() % (bad.size() - 8)] = static_cast<std::uint8_t>(random() >> 24);
            try {
                emu::parseFmCapture(bad);
            } catch (const FmLogError&) {
            }
        }
    }
}

}  // namespace

namespace {

TEST(Render, RefusesLogsLongerThanItsLimit) {
    // Two writes are enough: the 40 minutes between them alone exceed the default limit.
    const std::vector<FmWrite> w = {{0, 0x20, 0x01}, {40 * 60 * emu::kSecond, 0xB0, 0x20}};
    EXPECT_THROW(emu::renderFmWrites(w), FmLogError);
    // One second gives 49716 samples, numbers 0 to 49715: the last lies at 0.99998 s, while sample
    // 49716 would fall just after the second.
    EXPECT_EQ(emu::renderFmWrites({{0, 0x20, 0x01}}, 0, emu::kSecond).size(), 49716u);
}

}  // namespace
