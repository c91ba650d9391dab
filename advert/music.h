// The advertisement's music: a module in the "RAD " format (version 10h) played on the nine
// melodic channels of the OPL2 FM chip, one tick per display frame.
//
// Three layers, all over the static records below:
//  - the loader checks a module, resets the chip and sets the song to its start;
//  - the sequencer (`playerTick`) counts ticks, decodes pattern lines and walks the order list;
//  - the voice control (`playEntry`, `updateEffects`) turns channel entries into register writes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace advert {

constexpr int kChannels = 9;
constexpr int kInstrumentSlots = 31;   // instruments 1 to 31
constexpr int kPatternLines = 64;
constexpr int kMaxModuleBytes = 65536; // every reference into a module is a 16-bit offset
constexpr int kNoBreak = -1;           // `playEntry` asks for no pattern break

// Where the player is in the song, and where the module's tables lie. Offsets count from the
// module's first byte; an offset of 0 is "none" (no table or record can start there).
struct SongState {
    std::uint16_t instrumentSlots[kInstrumentSlots];  // offset of each InstrumentRecord, 0 = undefined
    const std::uint8_t* module;                       // the loaded module, nullptr before a load
    std::uint32_t moduleLength;                       // its size: no read goes past it
    std::uint8_t speed;                               // ticks per line (0 acts as 256)
    std::uint8_t countdown;                           // ticks left before the next line tick
    std::uint16_t orderLength;
    std::uint16_t orderList;      // offset of the first order entry
    std::uint16_t orderPosition;  // index of the order entry being played
    std::uint16_t patternTable;   // offset of the 32 pattern offsets
    std::uint16_t lineReference;  // next line record to compare, 0 = no more in this pattern
    std::uint8_t lineNumber;      // the line the next line tick decodes, 0 to 63
};

// One FM channel as the voice control last left it.
struct ChannelState {
    std::uint8_t carrierLevel;   // last value of the carrier's 40h register
    std::uint8_t frequencyLow;   // last value of A0h + channel
    std::uint8_t keyAndBlock;    // last value of B0h + channel (key on, block, F-number 8-9)
    std::int8_t toneSlideSpeed;  // step per effect tick, lasts from line to line
    std::uint8_t toneTargetLow;  // pitch value the tone slide heads for
    std::uint8_t toneTargetHigh;
    std::uint8_t toneSlideFlag;  // 1 while a tone slide runs
    std::int8_t pitchSlideStep;  // change of the pitch value per effect tick
    std::int8_t volumeSlideStep; // change of the volume per effect tick, positive for down
};

extern SongState songState;
extern ChannelState channelStates[kChannels];

// The module built into the program (compiled from content/advert at build time).
extern const std::uint8_t kMusicModule[];
extern const std::size_t kMusicModuleLength;

// Puts the song and the channels back to their values before any load, as a fresh start of
// the program finds them.
void resetPlayer();

// --- the chip --------------------------------------------------------------------------------
void writeOpl(std::uint8_t reg, std::uint8_t value);
// 0 to every register from 20h to F5h: all channels off, all operators cleared.
void silenceChip();

// --- the loader ------------------------------------------------------------------------------
// Resets the chip, checks the module and, when it is sound, sets the song to its start.
// A refused module leaves `songState` as it was.
bool loadModule(const std::uint8_t* module, std::size_t length);

// --- the sequencer ---------------------------------------------------------------------------
// One music tick.
void playerTick();
// Moves to the next order entry naming a pattern; true when that pattern is empty.
bool advanceOrder();

// --- the voice control -----------------------------------------------------------------------
// One channel entry of a line; returns the line of a requested pattern break, or kNoBreak.
int playEntry(std::uint8_t channel, std::uint8_t noteByte, std::uint8_t instrumentAndEffect,
              std::uint8_t parameter);
// One effect tick for all nine channels.
void updateEffects();
void loadInstrument(std::uint8_t channel, std::uint8_t instrument);
void setVolume(std::uint8_t channel, std::uint8_t volume);
// Block and F-number of the channel on one scale of 344 steps an octave.
int currentPitch(std::uint8_t channel);
void setPitch(std::uint8_t channel, int pitch);

}  // namespace advert
