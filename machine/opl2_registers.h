// The YM3812's register map: the address of each register and each field's place in its
// byte, so that the chip, FmChip, the tools and the tests decode and build register values
// by name. Field F of a byte v is F.get(v); F.put(x) is x in F's place, for or-ing together.
//
// Operator registers (20h, 40h, 60h, 80h, E0h) take the operator's offset, 00-05, 08-0D or
// 10-15: slot s (0..17) is at offset (s / 6) * 8 + s % 6. Channel registers (A0h, B0h,
// C0h) take the channel 0..8. Channel c's modulator is slot (c / 3) * 6 + c % 3, its
// carrier three slots on.
#pragma once
#include <array>
#include <cstdint>

namespace emu::opl2 {

struct Field {
    std::uint8_t shift, width;
    constexpr std::uint8_t mask() const { return static_cast<std::uint8_t>(((1u << width) - 1) << shift); }
    constexpr unsigned get(std::uint8_t v) const { return (v & mask()) >> shift; }
    constexpr bool on(std::uint8_t v) const { return (v & mask()) != 0; }
    constexpr std::uint8_t put(unsigned x) const { return static_cast<std::uint8_t>((x << shift) & mask()); }
};

// Register addresses; the operator and channel groups are the first of their group.
enum Register : std::uint8_t {
    kTest = 0x01,           // WSE
    kTimer1 = 0x02,         // preset, 80 us units
    kTimer2 = 0x03,         // preset, 320 us units
    kTimerControl = 0x04,   // IRQ reset, masks, starts
    kKeyboardSplit = 0x08,  // CSM, NTS
    kOpCharacter = 0x20,    // AM VIB EGT KSR MULT
    kOpLevel = 0x40,        // KSL TL
    kOpAttackDecay = 0x60,  // AR DR
    kOpSustainRelease = 0x80,  // SL RR
    kFnumLow = 0xA0,        // F-number bits 7-0
    kKeyBlock = 0xB0,       // KEYON BLOCK F-number bits 9-8
    kRhythm = 0xBD,         // AM depth, VIB depth, RHY, BD SD TOM TC HH
    kFeedbackConnection = 0xC0,  // FB CON
    kOpWaveform = 0xE0,     // WS
};

// 01h
constexpr Field kWaveSelectEnable{5, 1};
// 04h
constexpr Field kIrqReset{7, 1}, kMaskTimer1{6, 1}, kMaskTimer2{5, 1}, kStartTimer2{1, 1}, kStartTimer1{0, 1};
// 08h
constexpr Field kCsm{7, 1}, kNoteSelect{6, 1};
// 20h
constexpr Field kAm{7, 1}, kVib{6, 1}, kEgt{5, 1}, kKsr{4, 1}, kMult{0, 4};
// 40h
constexpr Field kKsl{6, 2}, kTl{0, 6};
// 60h
constexpr Field kAr{4, 4}, kDr{0, 4};
// 80h
constexpr Field kSl{4, 4}, kRr{0, 4};
// E0h
constexpr Field kWs{0, 2};
// B0h (A0h is the F-number's low eight bits whole)
constexpr Field kKeyOn{5, 1}, kBlock{2, 3}, kFnumHigh{0, 2};
// C0h
constexpr Field kFeedback{1, 3}, kAdditive{0, 1};
// BDh
constexpr Field kDeepTremolo{7, 1}, kDeepVibrato{6, 1}, kRhythmMode{5, 1}, kBassDrum{4, 1}, kSnare{3, 1},
    kTomTom{2, 1}, kCymbal{1, 1}, kHiHat{0, 1};
constexpr Field kRhythmKeys{0, 5};
// The status port (read): IRQ and the two timers' flags.
constexpr Field kStatusIrq{7, 1}, kStatusTimer1{6, 1}, kStatusTimer2{5, 1};

constexpr int kSlots = 18, kChannels = 9;

// Operator register offset (low five bits of the address) -> slot 0..17, -1 for none.
constexpr std::array<std::int8_t, 32> kOffsetSlot = {
    0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
    12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr int slotOffset(int slot) { return (slot / 6) * 8 + slot % 6; }
constexpr int slotChannel(int slot) { return (slot / 6) * 3 + (slot % 6) % 3; }
constexpr int modulatorSlot(int channel) { return (channel / 3) * 6 + channel % 3; }
constexpr int carrierSlot(int channel) { return modulatorSlot(channel) + 3; }
// The register offset of channel c's modulator; its carrier is at + 3.
constexpr int modulatorOffset(int channel) { return slotOffset(modulatorSlot(channel)); }

// The address of operator register group `base` (20h, 40h, ...) for an offset, and of channel
// register group `base` (A0h, B0h, C0h) for a channel.
constexpr std::uint8_t operatorRegister(Register base, int offset) { return static_cast<std::uint8_t>(base + offset); }
constexpr std::uint8_t channelRegister(Register base, int channel) { return static_cast<std::uint8_t>(base + channel); }

// Rhythm mode's voices, as slots: the bass drum is channel 6 (both operators), the hi-hat and
// snare drum channel 7's modulator and carrier, the tom-tom and cymbal channel 8's.
constexpr int kBassModSlot = 12, kHiHatSlot = 13, kTomSlot = 14, kBassCarSlot = 15, kSnareSlot = 16,
              kCymbalSlot = 17;

// The fields where the data sheet puts them: B0h 32h is key on, block 4, F-number bits 9-8 2;
// 20h E1h is AM, VIB, EGT, MULT 1; BDh 3Fh is rhythm mode with all five drums keyed.
static_assert((kKeyOn.put(1) | kBlock.put(4) | kFnumHigh.put(2)) == 0x32);
static_assert(kAm.on(0xE1) && kVib.on(0xE1) && kEgt.on(0xE1) && !kKsr.on(0xE1) && kMult.get(0xE1) == 1);
static_assert(kRhythmMode.on(0x3F) && kRhythmKeys.get(0x3F) == 0x1F && kTl.get(0x7F) == 0x3F && kKsl.get(0xC0) == 3);
static_assert(slotOffset(17) == 0x15 && kOffsetSlot[0x15] == 17 && kOffsetSlot[slotOffset(9)] == 9);
static_assert(modulatorOffset(4) == 0x09 && slotChannel(carrierSlot(8)) == 8);

}  // namespace emu::opl2
