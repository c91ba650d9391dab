/*
 * Checks a module's bytes and gathers what they hold into a ModuleReport. inspectModule runs the
 * steps in the order of the file, header, instruments, order list, jumps and patterns, since each
 * part is found only through the offset where the one before it ends. A step that meets something
 * unplayable throws a Refusal, which becomes the report's fault, while lesser oddities are
 * collected in Warnings. The report also carries the copy to be played, which differs from the
 * input only in jumps that had to be mended. The line decoder and the name functions serve the
 * rest of modplay too.
 */
#include "tools/modplay/module_check.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "text/quote.h"
#include "text/strings.h"

namespace modplay {
namespace {

// Instruments count from 1 and slots from 0, so instrument 31 is in slot 30.
constexpr int kInstrumentSlots = 31;
// 16 signature bytes, then the version at offset 16 and the flags at offset 17.
constexpr std::uint32_t kHeaderBytes = 18;
// Without the number byte in front of it, so each instrument takes 12 bytes in the list.
constexpr std::uint32_t kInstrumentRecordBytes = 11;
// One 16-bit offset for each pattern, used or not.
constexpr std::uint32_t kPatternTableBytes = 2 * kPatterns;
// The bit that makes an order entry a jump; the low seven bits are then the target position. On
// its own it is a jump to position 0, which mendJumps makes use of.
constexpr std::uint8_t kJump = 0x80;
constexpr std::uint8_t kNoteKeyOff = 15;

std::string str(std::uint32_t v) { return std::to_string(v); }

// Collects warnings so that each kind is told once: the first place it was seen, and how many
// more there are.
class Warnings {
public:
    // kind is only the key for grouping and is never printed. A later warning of the same kind
    // just raises the count, and its text and offset are dropped.
    void add(const std::string& kind, std::string what, std::uint32_t offset) {
        auto [it, fresh] = byKind_.try_emplace(kind, Seen{Problem{std::move(what), offset}, 0});
        if (fresh)
            order_.push_back(kind);
        else
            ++it->second.more;
    }
    std::vector<Problem> list() const {
        std::vector<Problem> out;
        // The map sorts by kind, so order_ is what keeps the warnings in the order in which they
        // were first met.
        for (const std::string& kind : order_) {
            const Seen& s = byKind_.at(kind);
            Problem p = s.first;
            if (s.more) p.what += " (and " + str(s.more) + " more like it)";
            out.push_back(std::move(p));
        }
        return out;
    }

private:
    struct Seen {
        Problem first;
        std::uint32_t more;
    };
    std::map<std::string, Seen> byKind_;
    std::vector<std::string> order_;
};

// Follows the jumps from order position `from` through `order`; returns the position of the
// pattern entry reached, or -1 with `bad` set to the position of the jump that goes past the
// list's end (or to `from` when the jumps only lead to jumps).
int followJumps(const std::vector<std::uint8_t>& order, int from, int& bad, bool& pastEnd) {
    int p = from;
    for (std::size_t hops = 0; order[p] & kJump; ++hops) {
        int target = order[p] & 0x7F;
        // Tested before p moves, so order[p] in the loop's condition stays inside the list.
        if (target >= static_cast<int>(order.size())) {
            bad = p;
            pastEnd = true;
            return -1;
        }
        // A list of n entries has at most n different jumps. Standing on a jump after n hops means
        // that some position came up twice, so the chain can never reach a pattern.
        if (hops >= order.size()) {
            bad = from;
            pastEnd = false;
            return -1;
        }
        p = target;
    }
    return p;
}

// The line records of one pattern, for the report: what they use and what is odd in them.
// Returns a fault when a record holds more entries than the chip has channels: the player
// would decode them all, and a damaged module could make every line cost thousands of writes.
std::optional<Problem> walkPattern(std::span<const std::uint8_t> m, int pattern, std::uint32_t start,
                                   const std::uint16_t* slots, ModuleReport& r, Warnings& w) {
    const std::string where = "pattern " + str(pattern);
    std::uint32_t off = start;
    int previousLine = -1;
    for (;;) {
        // readLineRecord reads its first byte without a check, so this test has to come before it.
        if (off >= m.size()) {
            w.add("pattern end", where + " runs past the end of the file without a last-line mark", off);
            return std::nullopt;
        }
        LineRecord rec = readLineRecord(m, off);
        ++r.lineRecords;
        if (rec.entries.size() > kChannels)
            return Problem{where + " line " + str(rec.line) + " holds " + str(static_cast<std::uint32_t>(rec.entries.size())) +
                               " channel entries; a line has at most one for each of the 9 channels",
                           rec.offset};
        if (rec.line >= kLines)
            w.add("line over 63", where + " has a record for line " + str(rec.line) + ", which is never played",
                  rec.offset);
        else if (rec.line <= previousLine)
            w.add("line order", where + " has line " + str(rec.line) + " after line " + str(previousLine) +
                      "; records out of order are never played", rec.offset);
        else
            previousLine = rec.line;
        // Entries of records that are never played are counted here too, so the report tells what
        // the file holds and not only what is heard.
        for (const ChannelEntry& e : rec.entries) {
            const std::string at = where + " line " + str(rec.line);
            // The continue also keeps the shifts below in range, as a channel number can be as
            // high as 127.
            if (e.channel >= kChannels) {
                w.add("channel", at + " has an entry for channel " + str(e.channel) +
                                     "; the chip has channels 0 to 8 and it is not played", e.offset);
                continue;
            }
            r.channels |= static_cast<std::uint16_t>(1u << e.channel);
            r.effects |= static_cast<std::uint16_t>(1u << effectOf(e));
            // Without a note the instrument is not looked at, so an undefined one is warned about
            // only where a note would use it.
            if (e.note == 0) continue;
            // The low four bits are the note and the three above them the octave: 0x4A is note 10
            // in octave 4.
            int note = e.note & 0x0F;
            if (note >= 1 && note <= 12)
                r.octaves |= static_cast<std::uint8_t>(1u << ((e.note >> 4) & 7));
            else if (note != kNoteKeyOff)
                w.add("note value", at + " channel " + str(e.channel) + " has note value " + str(note) +
                                        ", which names no note; the channel is only released", e.offset + 1);
            int instrument = instrumentOf(e);
            // Numbers above 31 have no slot, so they are sorted out before the array is indexed. A
            // slot of 0 means that the list did not define the instrument.
            if (instrument != 0 && (instrument > kInstrumentSlots || slots[instrument - 1] == 0))
                w.add("instrument", at + " channel " + str(e.channel) + " uses instrument " + str(instrument) +
                                        ", which is not defined; the channel keeps the instrument it had",
                      e.offset + 2);
        }
        // Comes before the step to the next record, because after a cut rec.next is not the start
        // of one.
        if (rec.cut) {
            w.add("pattern end", where + " is cut off by the end of the file", rec.offset);
            return std::nullopt;
        }
        if (rec.lastRecord) return std::nullopt;
        // The next offset lies past this one in every case, so the walk always gets to a last
        // record or to the end of the file.
        off = rec.next;
    }
}

}  // namespace

LineRecord readLineRecord(std::span<const std::uint8_t> m, std::uint32_t offset) {
    LineRecord rec;
    rec.offset = offset;
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    rec.line = m[offset] & 0x7F;
    rec.lastRecord = m[offset] & 0x80;
    std::uint32_t p = offset + 1;
    for (;;) {
        // An entry that ends exactly at the end of the file still fits.
        if (p + 3 > n) {
            rec.cut = true;
            break;
        }
        ChannelEntry e{static_cast<std::uint8_t>(m[p] & 0x7F), m[p + 1], m[p + 2], 0, p};
        bool lastEntry = m[p] & 0x80;
        p += 3;
        // A parameter byte is there only when the effect number is not 0. Reading one that is
        // absent, or missing one that is present, would shift everything after it.
        if (e.instrumentAndEffect & 0x0F) {
            if (p >= n) {
                // The entry is left before push_back, so entries holds only complete ones.
                rec.cut = true;
                break;
            }
            e.parameter = m[p++];
        }
        rec.entries.push_back(e);
        if (lastEntry) break;
    }
    rec.next = p;
    return rec;
}

// Note byte 0x41 gives "C#4", 0x4C gives "C-5" and 0x4F gives "off". Only a byte that is 0 as a
// whole means no note: 0x40 has an octave but no note and gives "?0".
std::string noteName(std::uint8_t noteByte) {
    static const char* const kNames[13] = {"", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-", "C-"};
    int note = noteByte & 0x0F;
    int block = (noteByte >> 4) & 7;
    if (noteByte == 0) return "---";
    if (note == kNoteKeyOff) return "off";
    if (note < 1 || note > 12) return "?" + str(note);
    // Each block counts from C sharp up to the C above it, which the sources call the next octave.
    return std::string(kNames[note]) + str(note == 12 ? block + 1 : block);
}

// The numbers are decimal here, while the live view prints effects in hex: effect 12 is C there.
std::string effectName(int effect) {
    switch (effect) {
        case 1: return "1 pitch slide up";
        case 2: return "2 pitch slide down";
        case 3: return "3 tone slide";
        case 5: return "5 tone and volume slide";
        case 10: return "10 volume slide";
        case 12: return "12 set volume";
        case 13: return "13 pattern break";
        case 15: return "15 set speed";
        default: return str(static_cast<std::uint32_t>(effect)) + " (does nothing)";
    }
}

namespace {

// A fault that refuses the module, thrown by the steps of inspectModule.
struct Refusal {
    std::string what;
    std::uint32_t offset;
};

// The signature, speed and description; the offset after them.
std::uint32_t readHeader(std::span<const std::uint8_t> m, std::size_t fileSize, ModuleReport& r, Warnings& w) {
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    // The length is tested first, so the four bytes are there to be compared. For the same reason
    // the header's length is checked before the version byte is read.
    if (n < 4 || m[0] != 'R' || m[1] != 'A' || m[2] != 'D' || m[3] != ' ')
        throw Refusal{"not a \"RAD \" module: it starts " +
                          text::quoted(std::string_view(reinterpret_cast<const char*>(m.data()), std::min(n, 4u))),
                      0};
    if (n < kHeaderBytes) throw Refusal{"the file ends inside the 18-byte header", n};
    if (m[16] != 0x10) throw Refusal{"version " + text::hexByte(m[16]) + "; only version 10h is played", 16};
    // m is already cut to the limit, so the size of the whole input has to be passed in separately
    // for this warning.
    if (fileSize > kMaxModuleBytes)
        w.add("size", "the file is longer than 65,536 bytes; what lies past that no offset can reach and is not read",
              kMaxModuleBytes);
    r.signature.assign(reinterpret_cast<const char*>(m.data()), 16);
    const std::uint8_t flags = m[17];
    // The low five bits are the speed and bit 7 says that a description follows: 0x86 is speed 6
    // with a description.
    r.speed = flags & 0x1F;
    std::uint32_t p = kHeaderBytes;
    if (flags & 0x80) {
        std::uint32_t end = p;
        while (end < n && m[end] != 0) ++end;
        if (end >= n) throw Refusal{"the description has no 0 byte before the end of the file", p};
        // The closing 0 byte is left out of the text but stepped over. A description at 18 that
        // holds "AB" ends at 20, and the instruments start at 21. One with no characters still
        // counts as present, as an empty string.
        r.description.emplace(reinterpret_cast<const char*>(m.data()) + p, end - p);
        p = end + 1;
    }
    return p;
}

// The instrument list from `p`: each instrument's record offset in `slots`; the offset after it.
std::uint32_t readInstruments(std::span<const std::uint8_t> m, std::uint32_t p, std::uint16_t (&slots)[kInstrumentSlots],
                              ModuleReport& r) {
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    for (;;) {
        if (p >= n) throw Refusal{"the instrument list runs past the end of the file", p};
        std::uint8_t number = m[p];
        // Number 0 ends the list, so an instrument can never have it.
        if (number == 0) break;
        if (number > kInstrumentSlots)
            throw Refusal{"instrument number " + str(number) + "; instruments are numbered 1 to 31", p};
        if (p + 1 + kInstrumentRecordBytes > n)
            throw Refusal{"instrument " + str(number) + "'s record runs past the end of the file", p};
        // The offset is that of the record after its number byte, and it fits 16 bits because the
        // record was found to end within 65,536. If a number comes twice, the later record wins.
        slots[number - 1] = static_cast<std::uint16_t>(p + 1);
        p += 1 + kInstrumentRecordBytes;
    }
    // Read from the slots and not from the file, so the numbers come out ascending and once each,
    // whatever the order of the list.
    for (int i = 0; i < kInstrumentSlots; ++i)
        if (slots[i]) r.instruments.push_back(i + 1);
    return p + 1;
}

// The order list at `p`; its first entry's offset. The pattern table follows the list.
std::uint32_t readOrder(std::span<const std::uint8_t> m, std::uint32_t p, ModuleReport& r) {
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    if (p >= n) throw Refusal{"the file ends before the order list", p};
    const std::uint32_t orderLength = m[p];
    const std::uint32_t orderAt = p + 1;
    const std::uint32_t table = orderAt + orderLength;
    // With the length byte at 100 and 10 entries, the list fills 101 to 110 and the table 111 to
    // 174, so the file needs at least 175 bytes. walkPatterns reads the table without further
    // checks because of this test.
    if (table + kPatternTableBytes > n)
        throw Refusal{"the order list of " + str(orderLength) +
                          " entries and the pattern table after it run past the end of the file",
                      p};
    if (orderLength == 0) throw Refusal{"the order list is empty", p};
    r.order.assign(m.begin() + orderAt, m.begin() + table);
    // mendJumps depends on this: a jump to position 0 is a sure way out only because a pattern is
    // there.
    if (r.order[0] & kJump) throw Refusal{"order position 0 is a jump; the song must start with a pattern", orderAt};
    // Jump targets are not judged here, since a bad one is mended and does not refuse the module.
    for (std::uint32_t i = 0; i < orderLength; ++i)
        if (!(r.order[i] & kJump) && r.order[i] >= kPatterns)
            throw Refusal{"order position " + str(i) + " names pattern " + str(r.order[i]) + "; patterns are 0 to 31",
                          orderAt + i};
    return orderAt;
}

// Jumps the loader would refuse become jumps to position 0 in the copy that is played.
void mendJumps(std::span<const std::uint8_t> m, std::uint32_t orderAt, ModuleReport& r, Warnings& w) {
    r.playable.assign(m.begin(), m.end());
    // The working copy is mended along with the playable bytes, while r.order keeps the entries as
    // the file has them for the report.
    std::vector<std::uint8_t> order = r.order;
    const std::uint32_t orderLength = static_cast<std::uint32_t>(order.size());
    for (std::uint32_t i = 0; i < orderLength; ++i) {
        if (!(order[i] & kJump)) continue;
        int bad = 0;
        bool pastEnd = false;
        // The faulty jump may lie further down the chain than i, so the chain is followed again
        // after each repair. In the list 0, >2, >9 the walk from position 1 fails at position 2;
        // once that is >0, it runs 1, 2, 0 and ends. Each round turns one more entry into a jump
        // to 0, so the loop comes to an end.
        while (followJumps(order, static_cast<int>(i), bad, pastEnd) < 0) {
            const std::uint32_t at = orderAt + static_cast<std::uint32_t>(bad);
            if (pastEnd)
                w.add("jump past end",
                      "order position " + str(static_cast<std::uint32_t>(bad)) + " jumps to position " +
                          str(order[bad] & 0x7Fu) + ", past the order list's " + str(orderLength) +
                          " entries; it is played as a jump to position 0",
                      at);
            else
                w.add("jump cycle",
                      "order position " + str(static_cast<std::uint32_t>(bad)) +
                          " starts jumps that lead only to jumps; it is played as a jump to position 0",
                      at);
            order[bad] = kJump;
            r.playable[at] = kJump;
        }
    }
}

// Each pattern the order plays, from the pattern table at `table`.
void walkPatterns(std::span<const std::uint8_t> m, std::uint32_t table, const std::uint16_t (&slots)[kInstrumentSlots],
                  ModuleReport& r, Warnings& w) {
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    // Takes every pattern named in the list, even in entries that the jumps pass over.
    for (std::uint8_t entry : r.order)
        if (!(entry & kJump)) r.patternsUsed.push_back(entry);
    // unique only drops neighbours that are equal, so the sort has to come first. It also gives
    // the ascending order that the printed ranges need.
    std::sort(r.patternsUsed.begin(), r.patternsUsed.end());
    r.patternsUsed.erase(std::unique(r.patternsUsed.begin(), r.patternsUsed.end()), r.patternsUsed.end());
    for (int pattern : r.patternsUsed) {
        const std::uint32_t word = table + 2u * static_cast<std::uint32_t>(pattern);
        // The low byte comes first: 34 12 is offset 0x1234.
        const std::uint32_t start = m[word] | (m[word + 1] << 8);
        if (start == 0) continue;  // an empty pattern: 64 silent lines
        if (start >= n) {
            w.add("pattern offset",
                  "pattern " + str(static_cast<std::uint32_t>(pattern)) + "'s data would start at offset " + str(start) +
                      ", past the end of the file; it plays as 64 silent lines",
                  word);
            continue;
        }
        if (auto fault = walkPattern(m, pattern, start, slots, r, w)) {
            // Set only for this refusal, so that the report can tell it from the faults in the
            // header and the lists.
            r.loaderAccepts = true;
            throw Refusal{fault->what, fault->offset};
        }
    }
}

}  // namespace

ModuleReport inspectModule(std::span<const std::uint8_t> bytes) {
    ModuleReport r;
    Warnings w;
    // Only the part that 16-bit offsets can reach is checked and copied.
    std::span<const std::uint8_t> m = bytes.first(std::min<std::size_t>(bytes.size(), kMaxModuleBytes));
    try {
        std::uint32_t p = readHeader(m, bytes.size(), r, w);
        std::uint16_t slots[kInstrumentSlots] = {};
        p = readInstruments(m, p, slots, r);
        const std::uint32_t orderAt = readOrder(m, p, r);
        mendJumps(m, orderAt, r, w);
        walkPatterns(m, orderAt + static_cast<std::uint32_t>(r.order.size()), slots, r, w);
    } catch (const Refusal& refusal) {
        // Warnings collected before the refusal are dropped with w. The fields filled so far stay,
        // but the playable copy is emptied so that nothing can be played from it.
        r.fault = Problem{refusal.what, refusal.offset};
        r.playable.clear();
        return r;
    }
    r.warnings = w.list();
    return r;
}

}  // namespace modplay
