// The three data files beside the program: "suck.me" (opening frames), "hell.no"
// (article index) and "fuck.dat" (article text), their records, and the operations that
// read them. Every file operation is tested at once; a failed one ends the program through
// runError with the DOS error number, or 100 for a record that came back short.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace reader {

constexpr int kSectionCount = 7;         // sections 1 to 7 of the menu
constexpr int kSectionSlots = 10;        // entries a section's tables hold
constexpr int kMaxArticleLines = 225;    // lines an ArticleBuffer holds
constexpr int kEntryBytes = 110;         // one ArticleEntry in "hell.no"
constexpr int kLineBytes = 79;           // one ArticleLine in "fuck.dat"
constexpr int kFrameCount = 6;
constexpr int kOpeningBytes = kFrameCount * platform::kScreenBytes;  // 24,000

constexpr int kAuthorCapacity = 25;
constexpr int kEmailCapacity = 40;
constexpr int kSubjectCapacity = 35;
constexpr int kLineCapacity = 78;

// Run-time error for a record read that delivered fewer bytes than the record holds.
constexpr std::uint8_t kShortRecordError = 100;

// A length byte and a fixed room of characters (code page 437). The length byte comes from
// the data files and may claim more than the room holds: length() never does.
template <int Capacity>
struct LenString {
    std::uint8_t size;
    std::uint8_t text[Capacity];

    int length() const { return size < Capacity ? size : Capacity; }
    const std::uint8_t* characters() const { return text; }
    // Character i, from 1 to length().
    std::uint8_t character(int i) const { return text[i - 1]; }
};

using AuthorString = LenString<kAuthorCapacity>;
using EmailString = LenString<kEmailCapacity>;
using SubjectString = LenString<kSubjectCapacity>;

// Copies `from` into `to` (same capacity): the length byte is cut to the capacity, and only
// the characters that count are copied.
template <int Capacity>
void copyLenString(LenString<Capacity>& to, const LenString<Capacity>& from) {
    int n = from.length();
    to.size = static_cast<std::uint8_t>(n);
    for (int i = 0; i < n; ++i) to.text[i] = from.text[i];
}

// One record of "hell.no", as read from its 110 bytes:
// 0 section (u8), 1 lineCount (s16), 3 author (1+25), 29 email (1+40), 70 subject (1+35),
// 106 firstLine (s32); integers little-endian.
struct ArticleEntry {
    std::uint8_t section;
    std::int16_t lineCount;
    AuthorString author;
    EmailString email;
    SubjectString subject;
    std::int32_t firstLine;
};

// Decodes one index record from its bytes.
ArticleEntry decodeArticleEntry(const std::uint8_t (&bytes)[kEntryBytes]);

// One record of "fuck.dat": one screen line of an article, at most 78 characters.
using ArticleLine = LenString<kLineCapacity>;
static_assert(sizeof(ArticleLine) == kLineBytes);

// An open article's lines: line i (from 1) is lines[i-1].
struct ArticleBuffer {
    ArticleLine lines[kMaxArticleLines];
};
static_assert(sizeof(ArticleBuffer) == 17775);

// Line `number` (from 1) of the buffer, or nullptr outside 1..225.
const ArticleLine* articleLine(const ArticleBuffer& buffer, int number);

// The opening animation's six frames: frame k (from 1) is frames[k-1].
struct OpeningFrames {
    platform::TextScreen frames[kFrameCount];
};
static_assert(sizeof(OpeningFrames) == kOpeningBytes);

// One section's tables: slot j (from 1) is index j-1, slots above `count` hold nothing.
struct SectionTables {
    std::uint8_t count;
    std::uint8_t articleNumbers[kSectionSlots];
    SubjectString subjects[kSectionSlots];
    AuthorString authors[kSectionSlots];
};

// The articles by section; section k (1 to 7) is sections[k-1].
struct SectionIndex {
    SectionTables sections[kSectionCount];
};

// The tables of section `section` (1 to 7).
SectionTables& sectionTables(SectionIndex& index, int section);
const SectionTables& sectionTables(const SectionIndex& index, int section);

// Reads "suck.me" into a new OpeningFrames in one request; the caller releases it with
// releaseBlock. Whatever a short file does not fill stays blank (zero bytes).
OpeningFrames* readOpeningFrames();

// The visitor forEachIndexEntry hands each entry to, with the entry's articleNumber (its
// record position, from 0) and the context pointer given to forEachIndexEntry.
using IndexVisitor = void (*)(const ArticleEntry& entry, std::int32_t articleNumber, void* context);

// The records of "hell.no" that can matter: an articleNumber is held in 8 bits.
constexpr std::int32_t kMostIndexRecords = 256;

// Reads "hell.no" record by record, visiting each, until the position reaches the file's
// size, or after kMostIndexRecords (a huge file is not walked to its end). The first record
// is read before the first end test, so an empty file stops with 100.
void forEachIndexEntry(IndexVisitor visitor, void* context);

// Entry `articleNumber` of "hell.no".
ArticleEntry readIndexEntry(std::int32_t articleNumber);

// Reads records firstLine.. of "fuck.dat" into lines 1 to lineCount of a new ArticleBuffer
// (at most 225 lines, none for a count below 1); unread lines are empty. The caller releases
// the buffer with releaseBlock.
ArticleBuffer* readArticleLines(std::int32_t firstLine, std::int16_t lineCount);

// Fills `index` from "hell.no". Entries that have no room are left out: a section outside
// 1..7, an 11th entry in a section, an articleNumber above 255.
void loadSectionIndex(SectionIndex& index);

}  // namespace reader
