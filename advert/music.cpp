#include "advert/music.h"

#include "platform/ports.h"

namespace advert {

SongState songState;
ChannelState channelStates[kChannels];

namespace {

// Register number of each channel's modulator in the 20h group, less 20h; the carrier is 3 higher.
constexpr std::uint8_t kOperatorOffset[kChannels] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// F-numbers of the notes 1 to 12, C sharp up to C (index 0 unused).
constexpr std::uint16_t kFrequencyTable[13] = {0,     0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5,
                                               0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};

constexpr int kPitchStepsPerBlock = 344;
constexpr int kPitchBase = 342;  // the lowest F-number the pitch scale uses
constexpr int kHighestPitch = 7 * kPitchStepsPerBlock + 685 - kPitchBase;  // block 7, F-number 685

constexpr std::uint8_t kKeyOn = 0x20;

enum Effect : std::uint8_t {
    kPitchSlideUp = 1,
    kPitchSlideDown = 2,
    kToneSlide = 3,
    kToneAndVolumeSlide = 5,
    kVolumeSlide = 10,
    kSetVolume = 12,
    kPatternBreak = 13,
    kSetSpeed = 15,
};

// True when `count` bytes from `offset` lie inside the loaded module.
bool inModule(std::uint32_t offset, std::uint32_t count) {
    return songState.module != nullptr && offset + count <= songState.moduleLength;
}

std::uint8_t moduleByte(std::uint32_t offset) { return songState.module[offset]; }

std::uint16_t moduleWord(std::uint32_t offset) {
    return static_cast<std::uint16_t>(moduleByte(offset) | (moduleByte(offset + 1) << 8));
}

int pitchOf(int block, int fNumber) { return block * kPitchStepsPerBlock + fNumber - kPitchBase; }

// The volume-slide step for effects 10 and 5: below 50 the volume goes down by P a tick,
// from 50 up it rises by P - 50.
std::int8_t volumeSlideStep(std::uint8_t parameter) {
    if (parameter < 50) return static_cast<std::int8_t>(parameter);
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(-(parameter - 50)));
}

void carryOutEffect(std::uint8_t channel, std::uint8_t effect, std::uint8_t parameter, int& breakLine) {
    ChannelState& ch = channelStates[channel];
    switch (effect) {
        case kPitchSlideUp:
            ch.pitchSlideStep = static_cast<std::int8_t>(parameter);
            break;
        case kPitchSlideDown:
            ch.pitchSlideStep = static_cast<std::int8_t>(static_cast<std::uint8_t>(-parameter));
            break;
        case kToneSlide:
            // Only reached without a note: a note with this effect is handled by the caller.
            if (parameter != 0) ch.toneSlideSpeed = static_cast<std::int8_t>(parameter);
            ch.toneSlideFlag = 1;
            break;
        case kToneAndVolumeSlide:
            ch.volumeSlideStep = volumeSlideStep(parameter);
            ch.toneSlideFlag = 1;
            break;
        case kVolumeSlide:
            ch.volumeSlideStep = volumeSlideStep(parameter);
            break;
        case kSetVolume:
            setVolume(channel, parameter);
            break;
        case kPatternBreak:
            if (parameter < kPatternLines) breakLine = parameter;
            break;
        case kSetSpeed:
            songState.speed = parameter;
            break;
        default:
            break;
    }
}

// Jumps to line `target` of the next pattern: that line is the next one decoded (when the
// pattern has a record for it), and the current line lasts one tick longer.
void breakPattern(std::uint8_t target) {
    SongState& s = songState;
    s.countdown = s.speed;
    s.lineNumber = target;
    if (advanceOrder()) return;
    std::uint32_t p = s.lineReference;
    for (;;) {
        if (!inModule(p, 1)) break;
        std::uint8_t lineByte = moduleByte(p);
        if ((lineByte & 0x7F) >= target) {
            s.lineReference = static_cast<std::uint16_t>(p);
            return;
        }
        if (lineByte & 0x80) break;
        ++p;
        // Skip the record's channel entries, up to the one marked last.
        for (;;) {
            if (!inModule(p, 3)) {
                s.lineReference = 0;
                return;
            }
            std::uint8_t channelByte = moduleByte(p);
            std::uint8_t instrumentAndEffect = moduleByte(p + 2);
            p += (instrumentAndEffect & 0x0F) ? 4 : 3;
            if (channelByte & 0x80) break;
        }
    }
    s.lineReference = 0;
}

// Decodes the line record at the line reference, which carries the current line number.
// Returns the target of a pattern break, or kNoBreak.
int decodeLine() {
    SongState& s = songState;
    std::uint32_t p = s.lineReference;
    bool lastRecord = moduleByte(p) & 0x80;
    ++p;
    for (;;) {
        // A record cut off by the module's end ends the pattern where the cut is.
        if (!inModule(p, 3)) {
            s.lineReference = 0;
            return kNoBreak;
        }
        std::uint8_t channelByte = moduleByte(p);
        std::uint8_t noteByte = moduleByte(p + 1);
        std::uint8_t instrumentAndEffect = moduleByte(p + 2);
        p += 3;
        std::uint8_t parameter = 0;
        if (instrumentAndEffect & 0x0F) {
            if (!inModule(p, 1)) {
                s.lineReference = 0;
                return kNoBreak;
            }
            parameter = moduleByte(p);
            ++p;
        }
        int breakLine = playEntry(channelByte & 0x7F, noteByte, instrumentAndEffect, parameter);
        if (breakLine != kNoBreak) return breakLine;
        if (channelByte & 0x80) break;
    }
    s.lineReference = lastRecord ? 0 : static_cast<std::uint16_t>(p);
    return kNoBreak;
}

// Checks the parts of a module the player reads through tables and fills `song` from them.
// Beyond the signature and version this refuses what would make the player read outside
// the module or its own tables: a header, description, instrument list, order list or
// pattern table cut off by the module's end; instrument numbers above 31; an empty order
// list or one starting with a jump; pattern numbers above 31; jumps past the list's end or
// jumps that only lead to jumps.
bool readModule(const std::uint8_t* module, std::uint32_t length, SongState& song) {
    if (length < 18) return false;
    if (module[0] != 'R' || module[1] != 'A' || module[2] != 'D' || module[3] != ' ') return false;
    if (module[16] != 0x10) return false;
    song.module = module;
    song.moduleLength = length;
    std::uint8_t flags = module[17];
    song.speed = flags & 0x1F;

    std::uint32_t p = 18;
    if (flags & 0x80) {
        while (p < length && module[p] != 0) ++p;
        if (p >= length) return false;
        ++p;
    }
    for (;;) {
        if (p >= length) return false;
        std::uint8_t number = module[p++];
        if (number == 0) break;
        if (number > kInstrumentSlots || p + 11 > length) return false;
        song.instrumentSlots[number - 1] = static_cast<std::uint16_t>(p);
        p += 11;
    }
    if (p >= length) return false;
    song.orderLength = module[p++];
    song.orderList = static_cast<std::uint16_t>(p);
    if (p + song.orderLength + 64 > length) return false;
    song.patternTable = static_cast<std::uint16_t>(p + song.orderLength);

    if (song.orderLength == 0 || (module[song.orderList] & 0x80)) return false;
    for (std::uint32_t i = 0; i < song.orderLength; ++i) {
        std::uint8_t entry = module[song.orderList + i];
        if (!(entry & 0x80)) {
            if (entry >= 32) return false;
            continue;
        }
        // Follow the chain of jumps: it must reach a pattern entry within the list.
        std::uint32_t hops = 0;
        while (entry & 0x80) {
            std::uint32_t target = entry & 0x7F;
            if (target >= song.orderLength || ++hops > song.orderLength) return false;
            entry = module[song.orderList + target];
        }
    }

    song.lineReference = static_cast<std::uint16_t>(module[song.patternTable + 2 * module[song.orderList]] |
                                                    (module[song.patternTable + 2 * module[song.orderList] + 1] << 8));
    song.orderPosition = 0;
    song.countdown = 0;
    song.lineNumber = 0;
    return true;
}

}  // namespace

void resetPlayer() {
    songState = SongState{};
    for (ChannelState& ch : channelStates) {
        ch = ChannelState{};
        ch.toneSlideSpeed = 1;
    }
}

void writeOpl(std::uint8_t reg, std::uint8_t value) { platform::writeOpl(reg, value); }

void silenceChip() {
    for (int reg = 0x20; reg <= 0xF5; ++reg) writeOpl(static_cast<std::uint8_t>(reg), 0);
}

bool loadModule(const std::uint8_t* module, std::size_t length) {
    silenceChip();
    writeOpl(0x01, 0x20);  // waveform select on
    writeOpl(0x08, 0x00);
    writeOpl(0xBD, 0x00);  // melodic mode, no depth bits
    if (module == nullptr) return false;
    // Bytes past the 16-bit offset range cannot be referenced by the module.
    std::uint32_t usable = length > kMaxModuleBytes ? kMaxModuleBytes : static_cast<std::uint32_t>(length);
    SongState song = songState;
    for (std::uint16_t& slot : song.instrumentSlots) slot = 0;
    if (!readModule(module, usable, song)) return false;
    songState = song;
    return true;
}

bool advanceOrder() {
    SongState& s = songState;
    // Without a loaded song there is no order list to read: the song stays silent.
    if (s.module == nullptr || s.orderLength == 0) {
        s.lineReference = 0;
        return true;
    }
    std::uint16_t p = static_cast<std::uint16_t>(s.orderPosition + 1);
    if (p >= s.orderLength) p = 0;
    std::uint8_t entry;
    for (;;) {
        s.orderPosition = p;
        entry = moduleByte(s.orderList + p);
        if (!(entry & 0x80)) break;
        p = entry & 0x7F;  // the loader made sure every jump leads to a pattern entry
    }
    s.lineReference = moduleWord(s.patternTable + 2u * entry);
    return s.lineReference == 0;
}

void playerTick() {
    SongState& s = songState;
    if (s.countdown != 0) {
        --s.countdown;
        updateEffects();
        return;
    }
    for (ChannelState& ch : channelStates) {
        ch.pitchSlideStep = 0;
        ch.volumeSlideStep = 0;
        ch.toneSlideFlag = 0;
    }
    if (s.lineReference != 0 && inModule(s.lineReference, 1) && (moduleByte(s.lineReference) & 0x7F) == s.lineNumber) {
        int breakLine = decodeLine();
        if (breakLine != kNoBreak) {
            breakPattern(static_cast<std::uint8_t>(breakLine));
            return;
        }
    }
    s.countdown = static_cast<std::uint8_t>(s.speed - 1);
    ++s.lineNumber;
    if (s.lineNumber >= kPatternLines) {
        s.lineNumber = 0;
        advanceOrder();
    }
}

int playEntry(std::uint8_t channel, std::uint8_t noteByte, std::uint8_t instrumentAndEffect, std::uint8_t parameter) {
    // The chip has nine melodic channels; an entry for another one is not played.
    if (channel >= kChannels) return kNoBreak;
    ChannelState& ch = channelStates[channel];
    std::uint8_t effect = instrumentAndEffect & 0x0F;
    std::uint8_t note = noteByte & 0x0F;
    std::uint8_t octave = (noteByte >> 4) & 0x07;
    if (noteByte != 0) {
        if (effect == kToneSlide) {
            // The sounding note glides towards this one; nothing is restarted.
            if (note >= 1 && note <= 12) {
                int target = pitchOf(octave, kFrequencyTable[note]);
                ch.toneTargetLow = static_cast<std::uint8_t>(target & 0xFF);
                ch.toneTargetHigh = static_cast<std::uint8_t>(target >> 8);
                ch.toneSlideFlag = 1;
                if (parameter != 0) ch.toneSlideSpeed = static_cast<std::int8_t>(parameter);
            }
            return kNoBreak;
        }
        ch.keyAndBlock &= static_cast<std::uint8_t>(~kKeyOn);
        writeOpl(static_cast<std::uint8_t>(0xB0 + channel), ch.keyAndBlock);
        std::uint8_t instrument = static_cast<std::uint8_t>(((noteByte >> 7) << 4) | (instrumentAndEffect >> 4));
        if (instrument != 0) loadInstrument(channel, instrument);
        // Key off (15) starts nothing; nor do the values without an F-number (0, 13, 14).
        if (note >= 1 && note <= 12) {
            std::uint16_t f = kFrequencyTable[note];
            ch.keyAndBlock = static_cast<std::uint8_t>(kKeyOn | (octave << 2) | (f >> 8));
            ch.frequencyLow = static_cast<std::uint8_t>(f & 0xFF);
            writeOpl(static_cast<std::uint8_t>(0xA0 + channel), ch.frequencyLow);
            writeOpl(static_cast<std::uint8_t>(0xB0 + channel), ch.keyAndBlock);
        }
    }
    int breakLine = kNoBreak;
    carryOutEffect(channel, effect, parameter, breakLine);
    return breakLine;
}

void updateEffects() {
    for (std::uint8_t c = 0; c < kChannels; ++c) {
        ChannelState& ch = channelStates[c];
        if (ch.pitchSlideStep != 0) setPitch(c, currentPitch(c) + ch.pitchSlideStep);
        if (ch.volumeSlideStep != 0) {
            int v = 63 - (ch.carrierLevel & 0x3F);
            v -= ch.volumeSlideStep;
            if (v > 63) v = 63;
            if (v < 0) v = 0;
            setVolume(c, static_cast<std::uint8_t>(v));
        }
        if (ch.toneSlideFlag) {
            int p = currentPitch(c);
            int d = ch.toneSlideSpeed;
            int t = ch.toneTargetLow | (ch.toneTargetHigh << 8);
            if (p == t) {
                ch.toneSlideFlag = 0;
            } else if (p > t) {
                p -= d;
                if (p <= t) {
                    p = t;
                    ch.toneSlideFlag = 0;
                }
            } else {
                p += d;
                if (p >= t) {
                    p = t;
                    ch.toneSlideFlag = 0;
                }
            }
            setPitch(c, p);
        }
    }
}

void loadInstrument(std::uint8_t channel, std::uint8_t instrument) {
    if (channel >= kChannels || instrument < 1 || instrument > kInstrumentSlots) return;
    std::uint16_t slot = songState.instrumentSlots[instrument - 1];
    if (slot == 0) return;  // undefined: the channel keeps what it had
    const std::uint8_t* r = songState.module + slot;
    ChannelState& ch = channelStates[channel];
    ch.carrierLevel = r[2];
    std::uint8_t m = kOperatorOffset[channel];
    std::uint8_t c = static_cast<std::uint8_t>(m + 3);
    writeOpl(static_cast<std::uint8_t>(0x20 + m), r[1]);
    writeOpl(static_cast<std::uint8_t>(0x20 + c), r[0]);
    writeOpl(static_cast<std::uint8_t>(0x40 + m), r[3]);
    writeOpl(static_cast<std::uint8_t>(0x40 + c), r[2]);
    writeOpl(static_cast<std::uint8_t>(0x60 + m), r[5]);
    writeOpl(static_cast<std::uint8_t>(0x60 + c), r[4]);
    writeOpl(static_cast<std::uint8_t>(0x80 + m), r[7]);
    writeOpl(static_cast<std::uint8_t>(0x80 + c), r[6]);
    writeOpl(static_cast<std::uint8_t>(0xE0 + m), r[10]);
    writeOpl(static_cast<std::uint8_t>(0xE0 + c), r[9]);
    writeOpl(static_cast<std::uint8_t>(0xC0 + channel), r[8]);
}

void setVolume(std::uint8_t channel, std::uint8_t volume) {
    if (channel >= kChannels) return;
    if (volume >= 64) volume = 63;
    ChannelState& ch = channelStates[channel];
    ch.carrierLevel = static_cast<std::uint8_t>((ch.carrierLevel & 0xC0) | (63 - volume));
    writeOpl(static_cast<std::uint8_t>(0x40 + kOperatorOffset[channel] + 3), ch.carrierLevel);
}

int currentPitch(std::uint8_t channel) {
    if (channel >= kChannels) return 0;
    const ChannelState& ch = channelStates[channel];
    int block = (ch.keyAndBlock >> 2) & 0x07;
    int fNumber = ((ch.keyAndBlock & 0x03) << 8) | ch.frequencyLow;
    return pitchOf(block, fNumber);
}

void setPitch(std::uint8_t channel, int pitch) {
    if (channel >= kChannels) return;
    // Blocks 0 to 7 are all the chip has: a slide beyond them stops at the scale's ends
    // instead of spilling the block into the key-on bit.
    if (pitch < 0) pitch = 0;
    if (pitch > kHighestPitch) pitch = kHighestPitch;
    ChannelState& ch = channelStates[channel];
    int block = pitch / kPitchStepsPerBlock;
    int fNumber = pitch % kPitchStepsPerBlock + kPitchBase;
    ch.keyAndBlock = static_cast<std::uint8_t>((ch.keyAndBlock & 0xE0) | (block << 2) | (fNumber >> 8));
    ch.frequencyLow = static_cast<std::uint8_t>(fNumber & 0xFF);
    writeOpl(static_cast<std::uint8_t>(0xB0 + channel), ch.keyAndBlock);
    writeOpl(static_cast<std::uint8_t>(0xA0 + channel), ch.frequencyLow);
}

}  // namespace advert
