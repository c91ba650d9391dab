// The chip's output held to checksums recorded from an earlier, plainer build of the
// synthesiser: any change to how it renders (a speed-up, a tidy-up) must leave every
// sample as it was. A failure prints the checksum it got; change the recorded one only
// for a change meant to alter the sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "advert/run.h"
#include "host/headless.h"
#include "machine/opl2_log.h"

namespace {

struct Digest {
    std::size_t samples;
    std::uint64_t fnv1a;
};

Digest digest(const std::vector<std::int16_t>& samples) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::int16_t s : samples) {
        for (int byte = 0; byte < 2; ++byte) {
            h ^= (static_cast<std::uint16_t>(s) >> (8 * byte)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    return {samples.size(), h};
}

std::string show(const Digest& d) {
    char text[64];
    std::snprintf(text, sizeof text, "{%zu, 0x%016llXull}", d.samples, static_cast<unsigned long long>(d.fnv1a));
    return text;
}

void expectDigest(const std::vector<std::int16_t>& samples, const Digest& recorded) {
    const Digest got = digest(samples);
    EXPECT_EQ(got.samples, recorded.samples) << "got " << show(got);
    EXPECT_EQ(got.fnv1a, recorded.fnv1a) << "got " << show(got);
}

// The demo tune twice over, the second time from where the first one's sound has died
// away, so that the chip's counters and phases run on from a long first pass.
TEST(RecordedOutput, DemoTunePlayedTwice) {
    std::ifstream in(std::string(EMAG_SOURCE_DIR) + "/tools/oplrender/demo.log", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<emu::FmWrite> writes = emu::parseFmCapture(data);
    ASSERT_FALSE(writes.empty());
    const emu::Nanos again = writes.back().time + 3 * emu::kSecond;
    const std::size_t once = writes.size();
    for (std::size_t i = 0; i < once; ++i) writes.push_back({writes[i].time + again, writes[i].reg, writes[i].value});
    expectDigest(emu::renderFmWrites(writes), {2166193, 0xA10A36983F9AE6B5ull});
}

// The advertisement's first minute: its tune through the module player, with the writes at
// the machine times the program made them (which the VGA's retrace timing paces).
TEST(RecordedOutput, AdvertisementsFirstMinute) {
    constexpr emu::Nanos kMinute = 60 * emu::kSecond;
    host::Script script;
    script.wait(60000).key({"Space"});
    host::HeadlessOptions options;
    options.renderPictures = false;
    const host::HeadlessResult r = host::runHeadless({"ADVERT", &advert::runAdvert}, {}, script, options);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    std::vector<emu::FmWrite> writes;
    for (const emu::FmWrite& w : r.fmWrites)
        if (w.time < kMinute) writes.push_back(w);
    ASSERT_GT(writes.size(), 1000u);
    expectDigest(emu::renderFmWrites(writes, kMinute), {2982955, 0x46AEAD07B55CDFD5ull});
}

}  // namespace
