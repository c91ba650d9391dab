// Fuzz target: a module of any bytes through the module check, the advertisement's loader and
// its sequencer and voice control, for 10,000 ticks. Besides crashes and sanitizer reports it
// stops on a disagreement: the check must refuse what the loader refuses (except the jumps it
// mends) and nothing else but its own crowded lines, and the mended copy must always load.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "advert/music.h"
#include "machine/machine.h"
#include "platform/machine_binding.h"
#include "tools/modplay/module_check.h"
#include "tools/modplay/song.h"

namespace {

constexpr int kTicks = 10000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const modplay::ModuleReport report = modplay::inspectModule(bytes);

    emu::Machine machine;
    platform::MachineBinding binding(machine);
    advert::resetPlayer();
    const bool loaded = advert::loadModule(bytes.data(), bytes.size());
    if (report.fault) {
        if (loaded && !report.loaderAccepts) std::abort();
        return 0;
    }
    const std::size_t usable = std::min<std::size_t>(size, modplay::kMaxModuleBytes);
    const bool mended = !std::equal(report.playable.begin(), report.playable.end(), bytes.begin(),
                                    bytes.begin() + static_cast<long>(usable));
    if (!mended && !loaded) std::abort();

    // The song's walk to its loop, then the song itself tick by tick.
    modplay::measureSong(report.playable, kTicks);
    advert::resetPlayer();
    if (!advert::loadModule(report.playable.data(), report.playable.size())) std::abort();
    for (int t = 0; t < kTicks; ++t) advert::playerTick();

    // A short play as modplay drives it, with the line records it shows and a step each way
    // through the order list.
    modplay::Performance song(report.playable);
    for (int t = 0; t < 30; ++t) {
        song.tick();
        if (t == 10) song.stepOrder(1);
        if (t == 20) song.stepOrder(-1);
    }
    return 0;
}
