// The issue's data files as the reader reads them: record sizes, limits, the index record's
// layout, and text in code page 437.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/issue_names.h"
#include "reader/issue_part.h"
#include "text/screen.h"

namespace issue {

using reader::kFramesFile;
using reader::kIndexFile;
using reader::kLinesFile;
// The issue's part of the reader: its pictures, section titles, name and number.
using reader::kPartFile;
// Every file of a built issue folder; a build swaps them in together.
using reader::kIssueFiles;
// The three the reader itself reads.
using reader::kDataFiles;

inline constexpr int kSectionCount = 7;
inline constexpr int kSectionSlots = 10;
inline constexpr int kMaxEntries = kSectionCount * kSectionSlots;
inline constexpr int kMaxArticleLines = 225;
inline constexpr int kEntryBytes = 110;
inline constexpr int kLineBytes = 79;
inline constexpr int kFrameCount = 6;
inline constexpr int kFrameBytes = text::kScreenBytes;
inline constexpr int kFramesBytes = kFrameCount * kFrameBytes;
// The largest index and text the format allows: every slot used, every article at its longest.
inline constexpr std::size_t kMaxIndexBytes = std::size_t{kMaxEntries} * kEntryBytes;
inline constexpr std::size_t kMaxLinesBytes = std::size_t{kMaxEntries} * kMaxArticleLines * kLineBytes;

inline constexpr int kAuthorCapacity = 25;
inline constexpr int kEmailCapacity = 40;
inline constexpr int kSubjectCapacity = 35;
inline constexpr int kLineCapacity = 78;
// What the pop-up list shows of a subject and an author without disturbing its layout.
inline constexpr int kSubjectShown = 27;
inline constexpr int kAuthorShown = 12;

// Text in code page 437 bytes.
using Cp437 = std::string;

// The warning for an author or subject of `length` characters that the article list's column
// of `shown` shows only in part: the subject runs into the author's column beside it
// ("Squeezing a 2400 baud modemRusty Null"), the author into the list's frame.
std::string overColumnWarning(const std::string& field, int length, int shown);

// The issue's seven section titles, as its issue.txt names them (without the menu's padding).
using SectionTitles = std::array<Cp437, kSectionCount>;
// Section k's title ("The Scene"), or "section K" for a number out of range.
std::string sectionName(const SectionTitles& titles, int section);

// "1 article", "31 articles": a count with its noun, in the plural where it is not one.
std::string counted(std::size_t count, const std::string& noun);
// Section number 1..7 for "3" or a title ("the scene", spaces around ignored), else nothing.
std::optional<int> parseSection(const SectionTitles& titles, std::string_view text);

// One "hell.no" record, decoded. The raw length bytes are kept, since they may claim more
// than the field's capacity; the text holds the whole capacity.
struct Entry {
    std::uint8_t section = 0;
    std::int16_t lineCount = 0;
    std::uint8_t authorLength = 0, emailLength = 0, subjectLength = 0;
    std::array<std::uint8_t, kAuthorCapacity> author{};
    std::array<std::uint8_t, kEmailCapacity> email{};
    std::array<std::uint8_t, kSubjectCapacity> subject{};
    std::int32_t firstLine = 0;

    // The characters that count, cut at the capacity.
    Cp437 authorText() const;
    Cp437 emailText() const;
    Cp437 subjectText() const;
};

Entry decodeEntry(const std::uint8_t* bytes);  // kEntryBytes bytes
void encodeEntry(const Entry& entry, std::uint8_t* bytes);

// An entry from texts (each at most its capacity).
Entry makeEntry(int section, int lineCount, const Cp437& author, const Cp437& email, const Cp437& subject,
                std::int32_t firstLine);

// One "fuck.dat" record: raw length byte and the characters that count (cut at 78).
struct Line {
    std::uint8_t length = 0;
    Cp437 text;
};
Line decodeLine(const std::uint8_t* bytes);  // kLineBytes bytes
void encodeLine(const Cp437& text, std::uint8_t* bytes);

// Code page 437 to UTF-8; code 0 shows as a space.
std::string toUtf8(std::string_view cp437);

// UTF-8 decoding: code points, or the byte offset of the first malformed sequence.
struct Utf8Result {
    std::u32string text;
    std::optional<std::size_t> badByte;
};
Utf8Result decodeUtf8(std::string_view utf8);
// "U+00E9 'é'" for messages.
std::string describeCodePoint(char32_t cp);
std::string encodeUtf8(char32_t cp);

// Codes the reader's console acts on instead of showing them (bell, backspace, line feed,
// carriage return): an article or header containing one is laid out wrong.
bool isConsoleControl(std::uint8_t code);
std::string_view consoleControlName(std::uint8_t code);

using Bytes = std::vector<std::uint8_t>;

}  // namespace issue
