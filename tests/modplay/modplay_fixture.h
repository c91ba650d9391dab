// modplay run in the test's own process on modules written as tune sources (compiled by
// radmake), each test in a scratch folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/fm_chip.h"
#include "machine/opl2_log.h"
#include "machine/vga.h"
#include "tools/modplay/cli.h"
#include "tests/support/case_tune.h"
#include "tests/support/test_support.h"

namespace modplay_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes compile(const std::string& body) { return test_support::compileCase(body); }

// The chip reset that every load writes before the first tick: 20h..F5h, 01h, 08h, BDh.
constexpr std::size_t kResetWrites = 0xF5 - 0x20 + 1 + 3;

class Modplay : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::freshTestDir("modplay_tmp"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string put(const std::string& name, const Bytes& bytes) {
        fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    int run(const std::vector<std::string>& args) { return test_support::runCaptured(modplay::runModplay, args, out, err); }

    // Seconds that hold exactly `ticks` ticks: the last one starts half a tick before the end.
    static std::string secondsFor(std::uint64_t ticks) {
        std::ostringstream s;
        s.precision(12);
        s << (static_cast<double>(ticks) - 0.5) * emu::kFrameNanos / emu::kSecond;
        return s.str();
    }

    // The register log after the load's reset, one line a tick that wrote anything:
    // "tN: RR=VV RR=VV ...".
    std::string logByTick(const std::string& file) {
        std::ifstream in(file);
        std::vector<emu::FmWrite> writes = emu::parseFmLog(in);
        std::map<std::uint64_t, std::string> ticks;
        for (std::size_t i = kResetWrites; i < writes.size(); ++i) {
            char w[8];
            std::snprintf(w, sizeof w, " %02X=%02X", writes[i].reg, writes[i].value);
            ticks[writes[i].time / emu::kFrameNanos] += w;
        }
        std::string out;
        for (const auto& [t, w] : ticks) out += "t" + std::to_string(t) + ":" + w + "\n";
        return out;
    }

    fs::path dir_;
    std::string out, err;
};

}  // namespace modplay_test
