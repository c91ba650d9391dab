#include "tools/modplay/song.h"

#include <vector>

#include "advert/music.h"

namespace modplay {
namespace {

constexpr std::uint8_t kKeyOn = 0x20;
constexpr int kPatternBreak = 13;

// The record the next tick decodes: on a line tick, the one at the line reference when it
// carries the line number.
std::optional<LineRecord> pendingLine(std::span<const std::uint8_t> module) {
    const advert::SongState& s = advert::songState;
    if (s.countdown != 0 || s.lineReference == 0 || s.lineReference >= module.size()) return std::nullopt;
    if ((module[s.lineReference] & 0x7F) != s.lineNumber) return std::nullopt;
    return readLineRecord(module, s.lineReference);
}

// Entries of `rec` that the sequencer plays: up to and including the first pattern break.
std::size_t entriesPlayed(const LineRecord& rec) {
    for (std::size_t i = 0; i < rec.entries.size(); ++i) {
        const ChannelEntry& e = rec.entries[i];
        if (e.channel < kChannels && effectOf(e) == kPatternBreak && e.parameter < kLines) return i + 1;
    }
    return rec.entries.size();
}

}  // namespace

SongLength measureSong(std::span<const std::uint8_t> playable, std::uint64_t limitTicks) {
    // The chip writes of this walk go to a machine of its own and are dropped with it.
    emu::Machine scratch;
    platform::MachineBinding binding(scratch);
    advert::resetPlayer();
    SongLength length;
    if (!advert::loadModule(playable.data(), playable.size())) return length;
    // The tick of the first line tick at each order position and line, plus 1 (0: not yet).
    constexpr int kPositions = 256;
    std::vector<std::uint64_t> first(kPositions * kLines, 0);
    advert::SongState& s = advert::songState;
    while (length.ticks < limitTicks) {
        const std::size_t at = static_cast<std::size_t>(s.orderPosition % kPositions) * kLines + s.lineNumber % kLines;
        if (first[at] != 0) {
            length.loops = true;
            length.loopStart = first[at] - 1;
            length.loopOrder = s.orderPosition;
            length.loopLine = s.lineNumber;
            return length;
        }
        first[at] = length.ticks + 1;
        advert::playerTick();
        // The line lasts its line tick and the effect ticks the countdown now holds; those
        // only slide pitches and volumes, so the walk goes straight on to the next line tick.
        length.ticks += 1u + s.countdown;
        s.countdown = 0;
    }
    length.ticks = limitTicks;
    return length;
}

Performance::Performance(std::span<const std::uint8_t> playable)
    : module_(playable), machine_(std::make_unique<emu::Machine>()), binding_(*machine_) {
    advert::resetPlayer();
    advert::loadModule(module_.data(), module_.size());
}

std::optional<LineRecord> Performance::tick(std::size_t* played) {
    std::optional<LineRecord> line = pendingLine(module_);
    if (played) *played = line ? entriesPlayed(*line) : 0;
    emu::Nanos at = now();
    if (machine_->now() < at) machine_->advanceTo(at);
    advert::playerTick();
    ++ticks_;
    return line;
}

void Performance::stepOrder(int direction) {
    advert::SongState& s = advert::songState;
    if (s.module == nullptr || s.orderLength == 0) return;
    for (std::uint8_t c = 0; c < kChannels; ++c) {
        advert::ChannelState& ch = advert::channelStates[c];
        ch.keyAndBlock = static_cast<std::uint8_t>(ch.keyAndBlock & ~kKeyOn);
        advert::writeOpl(static_cast<std::uint8_t>(0xB0 + c), ch.keyAndBlock);
    }
    if (direction < 0) {
        // The pattern entry before the current one; advanceOrder then steps onto it.
        const int length = s.orderLength;
        int p = s.orderPosition;
        for (int i = 0; i < length; ++i) {
            p = (p + length - 1) % length;
            if (!(module_[s.orderList + p] & 0x80)) break;
        }
        s.orderPosition = static_cast<std::uint16_t>((p + length - 1) % length);
    }
    advert::advanceOrder();
    s.lineNumber = 0;
    s.countdown = 0;
}

}  // namespace modplay
