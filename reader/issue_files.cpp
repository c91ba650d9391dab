#include "reader/issue_files.h"

#include <cstring>

#include "platform/dos_services.h"
#include "reader/issue_names.h"
#include "reader/sequence.h"

namespace reader {

using namespace platform;

namespace {

using Where = SourceLocation;

// The data files are only read, so they are opened for reading alone: an issue on a
// read-only medium or with the read-only attribute works. A file the user may not read at
// all still fails with 005.
constexpr std::uint8_t kReadOnlyAccess = 0;

constexpr std::int32_t kLargestPosition = 0x7FFFFFFF;

int openDataFile(const char* name, Where where = Where::current()) {
    int error = 0;
    int handle = dosOpen(name, kReadOnlyAccess, error);
    if (handle < 0) runError(static_cast<std::uint8_t>(error), where);
    return handle;
}

void closeDataFile(int handle, Where where = Where::current()) {
    int error = 0;
    if (!dosClose(handle, error)) runError(static_cast<std::uint8_t>(error), where);
}

// Positions at record `record` of `recordBytes` bytes. Like any position past the end, one
// the file cannot have (before its start, or beyond what a DOS offset holds) is no error by
// itself: false, and the read that follows fails with 100.
bool seekRecord(int handle, std::int32_t record, std::int32_t recordBytes, Where where = Where::current()) {
    std::int64_t position = static_cast<std::int64_t>(record) * recordBytes;
    if (position < 0 || position > kLargestPosition) return false;
    int error = 0;
    if (!dosSeek(handle, static_cast<std::int32_t>(position), error))
        runError(static_cast<std::uint8_t>(error), where);
    return true;
}

// Reads up to `bytes` bytes; the number that arrived.
std::int32_t readBytes(int handle, void* into, std::uint16_t bytes, Where where = Where::current()) {
    int error = 0;
    std::int32_t got = dosRead(handle, into, bytes, error);
    if (got < 0) runError(static_cast<std::uint8_t>(error), where);
    return got;
}

// Reads one whole record; a short one stops with 100.
void readRecord(int handle, void* into, std::uint16_t bytes, Where where = Where::current()) {
    if (readBytes(handle, into, bytes, where) != bytes) runError(kShortRecordError, where);
}

bool atEnd(int handle, Where where = Where::current()) {
    int error = 0;
    bool end = dosAtEnd(handle, error);
    if (error != 0) runError(static_cast<std::uint8_t>(error), where);
    return end;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <int Capacity>
void decodeLenString(LenString<Capacity>& to, const std::uint8_t* from) {
    to.size = from[0];
    std::memcpy(to.text, from + 1, Capacity);
}

ArticleEntry readEntryRecord(int handle, Where where = Where::current()) {
    std::uint8_t bytes[kEntryBytes];
    readRecord(handle, bytes, kEntryBytes, where);
    return decodeArticleEntry(bytes);
}

void addToSectionIndex(const ArticleEntry& entry, std::int32_t articleNumber, void* context) {
    SectionIndex& index = *static_cast<SectionIndex*>(context);
    // Only what the tables have room for is kept.
    if (entry.section < 1 || entry.section > kSectionCount) return;
    if (articleNumber < 0 || articleNumber > 255) return;
    SectionTables& tables = sectionTables(index, entry.section);
    if (tables.count >= kSectionSlots) return;
    tables.count = static_cast<std::uint8_t>(tables.count + 1);
    int slot = tables.count - 1;
    copyLenString(tables.subjects[slot], entry.subject);
    copyLenString(tables.authors[slot], entry.author);
    tables.articleNumbers[slot] = static_cast<std::uint8_t>(articleNumber);
}

}  // namespace

ArticleEntry decodeArticleEntry(const std::uint8_t (&bytes)[kEntryBytes]) {
    ArticleEntry entry;
    entry.section = bytes[0];
    entry.lineCount = static_cast<std::int16_t>(le16(bytes + 1));
    decodeLenString(entry.author, bytes + 3);
    decodeLenString(entry.email, bytes + 29);
    decodeLenString(entry.subject, bytes + 70);
    entry.firstLine = static_cast<std::int32_t>(le32(bytes + 106));
    return entry;
}

const ArticleLine* articleLine(const ArticleBuffer& buffer, int number) {
    if (number < 1 || number > kMaxArticleLines) return nullptr;
    return &buffer.lines[number - 1];
}

SectionTables& sectionTables(SectionIndex& index, int section) { return index.sections[section - 1]; }

const SectionTables& sectionTables(const SectionIndex& index, int section) { return index.sections[section - 1]; }

OpeningFrames* readOpeningFrames() {
    int handle = openDataFile(kFramesFile);
    auto* frames = static_cast<OpeningFrames*>(obtainBlock(kOpeningBytes));
    // A short file leaves the rest of the frames blank.
    std::memset(frames, 0, sizeof(OpeningFrames));
    readBytes(handle, frames, kOpeningBytes);
    closeDataFile(handle);
    return frames;
}

void forEachIndexEntry(IndexVisitor visitor, void* context) {
    int handle = openDataFile(kIndexFile);
    std::int32_t articleNumber = 0;
    do {
        ArticleEntry entry = readEntryRecord(handle);
        visitor(entry, articleNumber, context);
        ++articleNumber;
    } while (articleNumber < kMostIndexRecords && !atEnd(handle));
    closeDataFile(handle);
}

ArticleEntry readIndexEntry(std::int32_t articleNumber) {
    int handle = openDataFile(kIndexFile);
    if (!seekRecord(handle, articleNumber, kEntryBytes)) runError(kShortRecordError);
    ArticleEntry entry = readEntryRecord(handle);
    closeDataFile(handle);
    return entry;
}

ArticleBuffer* readArticleLines(std::int32_t firstLine, std::int16_t lineCount) {
    int handle = openDataFile(kLinesFile);
    bool reachable = seekRecord(handle, firstLine, kLineBytes);
    auto* buffer = static_cast<ArticleBuffer*>(obtainBlock(static_cast<std::uint16_t>(sizeof(ArticleBuffer))));
    std::memset(buffer, 0, sizeof(ArticleBuffer));
    // The buffer holds 225 lines; a longer article is cut there.
    int lines = lineCount < kMaxArticleLines ? lineCount : kMaxArticleLines;
    for (int i = 0; i < lines; ++i) {
        if (!reachable) runError(kShortRecordError);
        readRecord(handle, &buffer->lines[i], kLineBytes);
    }
    closeDataFile(handle);
    return buffer;
}

void loadSectionIndex(SectionIndex& index) {
    for (SectionTables& tables : index.sections) tables.count = 0;
    forEachIndexEntry(addToSectionIndex, &index);
}

}  // namespace reader
