// A machine bound for the advertisement's procedures, a fresh player, and modules written as
// tune sources (compiled by radmake) so that a case reads like the music it plays.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "advert/music.h"
#include "tests/support/case_tune.h"

namespace advert_test {

struct PlayerTest : ::testing::Test {
    std::unique_ptr<emu::Machine> machine = std::make_unique<emu::Machine>();
    platform::MachineBinding binding{*machine};
    std::vector<std::uint8_t> module;

    PlayerTest() { advert::resetPlayer(); }

    // Compiles `body` (speed, order and patterns) with the two instruments and loads it.
    void load(const std::string& body) {
        module = test_support::compileCase(body);
        ASSERT_TRUE(advert::loadModule(module.data(), module.size()));
    }

    std::size_t writeCount() const { return machine->fm().writes().size(); }
    // (register, value) of the writes from index `from` on.
    std::vector<std::pair<int, int>> writesFrom(std::size_t from) const {
        std::vector<std::pair<int, int>> out;
        const auto& w = machine->fm().writes();
        for (std::size_t i = from; i < w.size(); ++i) out.push_back({w[i].reg, w[i].value});
        return out;
    }
    // The writes of one tick.
    std::vector<std::pair<int, int>> tick() {
        std::size_t before = writeCount();
        advert::playerTick();
        return writesFrom(before);
    }
    // Ticks until `reg` is written with a value having all of `bits`; returns the tick
    // number (from 1), or -1 after `limit` ticks.
    int ticksUntil(int reg, int bits, int limit) {
        for (int t = 1; t <= limit; ++t)
            for (auto [r, v] : tick())
                if (r == reg && (v & bits) == bits) return t;
        return -1;
    }
};

}  // namespace advert_test
