// Looking a "RAD " module (version 10h) over before the advertisement's player plays it.
//
// The player's loader (advert/music) accepts or refuses a module and says no more. This walks
// the same structure and says what is wrong and where: the one fault that makes the loader
// refuse the module (with its offset), the oddities of a module that loads (each kind once),
// and what the module holds for `modplay --info`. Two oddities would make the loader refuse a
// module that is otherwise sound: jumps past the order list's end and jumps that lead only to
// jumps. Those entries are mended in the copy that is played (they become jumps to position 0,
// as the end of the list is) and reported as warnings. One fault is the check's own: a line
// record with more entries than the chip has channels, which the loader does not look for.
//
// Every read is bounded by the module's length; nothing here trusts an offset it found.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace modplay {

constexpr std::uint32_t kMaxModuleBytes = 65536;  // every reference is a 16-bit offset
constexpr int kChannels = 9;
constexpr int kPatterns = 32;
constexpr int kLines = 64;

struct Problem {
    std::string what;
    std::uint32_t offset;
};

// One channel entry of a line record, as the sequencer reads it.
struct ChannelEntry {
    std::uint8_t channel;             // bits 0-6 of the channel byte
    std::uint8_t note;                // the note byte
    std::uint8_t instrumentAndEffect;
    std::uint8_t parameter;           // 0 when the effect number is 0
    std::uint32_t offset;
};

struct LineRecord {
    std::uint32_t offset = 0;
    std::uint8_t line = 0;       // bits 0-6 of the line byte
    bool lastRecord = false;     // bit 7 of the line byte
    bool cut = false;            // the module ends inside the record
    std::vector<ChannelEntry> entries;
    std::uint32_t next = 0;      // offset just after the record
};

// Reads the line record at `offset` (which must lie inside the module).
LineRecord readLineRecord(std::span<const std::uint8_t> module, std::uint32_t offset);

inline int effectOf(const ChannelEntry& e) { return e.instrumentAndEffect & 0x0F; }
inline int instrumentOf(const ChannelEntry& e) { return ((e.note >> 7) << 4) | (e.instrumentAndEffect >> 4); }
// The note as the tune sources write it: "C#4", "C-5", "off"; "---" for none; "?" + value for
// the values that name no note (13, 14, or an octave without a note).
std::string noteName(std::uint8_t noteByte);

struct ModuleReport {
    std::optional<Problem> fault;     // set: the module is refused
    bool loaderAccepts = false;       // the fault is one the loader does not look for
    std::vector<Problem> warnings;    // each kind of oddity once
    std::vector<std::uint8_t> playable;  // the module as played (jumps mended); empty on a fault

    // What the module holds.
    std::string signature;            // bytes 0-15
    int speed = 0;
    std::optional<std::string> description;
    std::vector<int> instruments;     // numbers defined, ascending
    std::vector<std::uint8_t> order;  // the order entries as stored
    std::vector<int> patternsUsed;    // named by the order list, ascending
    int lineRecords = 0;              // in the patterns used
    std::uint16_t effects = 0;        // bit e: effect e occurs in the patterns used
    std::uint16_t channels = 0;       // bit c: channel c has an entry
    std::uint8_t octaves = 0;         // bit o: a note is played in octave (block) o
};

ModuleReport inspectModule(std::span<const std::uint8_t> bytes);

// "1 pitch slide up", "13 pattern break"...
std::string effectName(int effect);

}  // namespace modplay
