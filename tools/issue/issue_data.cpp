/*
 * Converts between the fixed-size records of the issue's data files and the Entry and Line
 * structures, and supplies text helpers for messages about them. Decoding keeps the raw length
 * byte but cuts the usable text at the field's capacity, so a record that claims too much stays
 * readable and its claim stays visible. The record functions take bare pointers and check no size,
 * so the caller must supply a whole record's bytes.
 */
#include "tools/issue/issue_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "text/cp437.h"
#include "text/strings.h"

namespace issue {

namespace {

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

// A stored length may claim more than the field holds, so it is capped at N: 200 in the 25-byte
// author field yields 25 characters.
template <std::size_t N>
Cp437 fieldText(const std::array<std::uint8_t, N>& field, std::uint8_t length) {
    std::size_t n = std::min<std::size_t>(length, N);
    return Cp437(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n));
}

// Copies all N bytes, not just the counted ones, so that encodeField can give back whatever
// followed the text.
template <std::size_t N>
void decodeField(const std::uint8_t* at, std::uint8_t& length, std::array<std::uint8_t, N>& field) {
    length = at[0];
    std::copy(at + 1, at + 1 + N, field.begin());
}

template <std::size_t N>
void encodeField(std::uint8_t* at, std::uint8_t length, const std::array<std::uint8_t, N>& field) {
    at[0] = length;
    std::copy(field.begin(), field.end(), at + 1);
}

// Cuts the text to the field and zeroes the rest, so equal texts give equal bytes. The length fits
// its byte because the capacities used here are at most 40.
template <std::size_t N>
void fillField(const Cp437& text, std::uint8_t& length, std::array<std::uint8_t, N>& field) {
    std::size_t n = std::min(text.size(), N);
    length = static_cast<std::uint8_t>(n);
    field.fill(0);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field.begin());
}

}  // namespace

std::string overColumnWarning(const std::string& field, int length, int shown) {
    const char* next = field == "subject" ? "the author's column" : "the list's frame";
    return field + " is " + std::to_string(length) + " characters, wider than the list's " + field + " column (" +
           std::to_string(shown) + "): it runs into " + next + "; shorten it to " + std::to_string(shown);
}

std::string sectionName(const SectionTitles& titles, int section) {
    if (section < 1 || section > kSectionCount) return "section " + std::to_string(section);
    return trim(titles[section - 1]);
}

std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A single digit 1 to 7 is decided before the titles are looked at. Otherwise the first title
// equal to the text but for ASCII case wins. An empty title is passed over, so blank text cannot
// match it.
std::optional<int> parseSection(const SectionTitles& titles, std::string_view text) {
    std::string t = text::lowerAscii(trim(text));
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '7') return t[0] - '0';
    for (int k = 1; k <= kSectionCount; ++k)
        if (!titles[k - 1].empty() && text::lowerAscii(sectionName(titles, k)) == t) return k;
    return std::nullopt;
}

Cp437 Entry::authorText() const { return fieldText(author, authorLength); }
Cp437 Entry::emailText() const { return fieldText(email, emailLength); }
Cp437 Entry::subjectText() const { return fieldText(subject, subjectLength); }

// Each text field is a length byte and then its capacity: author at 3 (1 + 25), email at 29 (1 +
// 40), subject at 70 (1 + 35), which puts firstLine at 106 and the end at 110. Numbers are
// little-endian and signed: count bytes FF FF come out as -1.
Entry decodeEntry(const std::uint8_t* b) {
    Entry e;
    e.section = b[0];
    e.lineCount = static_cast<std::int16_t>(b[1] | (b[2] << 8));
    decodeField(b + 3, e.authorLength, e.author);
    decodeField(b + 29, e.emailLength, e.email);
    decodeField(b + 70, e.subjectLength, e.subject);
    std::uint32_t first = static_cast<std::uint32_t>(b[106]) | (static_cast<std::uint32_t>(b[107]) << 8) |
                          (static_cast<std::uint32_t>(b[108]) << 16) | (static_cast<std::uint32_t>(b[109]) << 24);
    e.firstLine = static_cast<std::int32_t>(first);
    return e;
}

void encodeEntry(const Entry& e, std::uint8_t* b) {
    b[0] = e.section;
    auto count = static_cast<std::uint16_t>(e.lineCount);
    b[1] = static_cast<std::uint8_t>(count & 0xFF);
    b[2] = static_cast<std::uint8_t>(count >> 8);
    encodeField(b + 3, e.authorLength, e.author);
    encodeField(b + 29, e.emailLength, e.email);
    encodeField(b + 70, e.subjectLength, e.subject);
    auto first = static_cast<std::uint32_t>(e.firstLine);
    for (int i = 0; i < 4; ++i) b[106 + i] = static_cast<std::uint8_t>(first >> (8 * i));
}

// Texts over capacity are cut, but section and lineCount are narrowed by casts: the caller must
// keep them in range, or a section of 256 is stored as 0.
Entry makeEntry(int section, int lineCount, const Cp437& author, const Cp437& email, const Cp437& subject,
                std::int32_t firstLine) {
    Entry e;
    e.section = static_cast<std::uint8_t>(section);
    e.lineCount = static_cast<std::int16_t>(lineCount);
    fillField(author, e.authorLength, e.author);
    fillField(email, e.emailLength, e.email);
    fillField(subject, e.subjectLength, e.subject);
    e.firstLine = firstLine;
    return e;
}

Line decodeLine(const std::uint8_t* b) {
    Line l;
    l.length = b[0];
    std::size_t n = std::min<std::size_t>(b[0], kLineCapacity);
    l.text.assign(reinterpret_cast<const char*>(b + 1), n);
    return l;
}

void encodeLine(const Cp437& text, std::uint8_t* b) {
    std::size_t n = std::min<std::size_t>(text.size(), kLineCapacity);
    b[0] = static_cast<std::uint8_t>(n);
    // Clears the 78 bytes after the length before the text goes in, so a short line leaves none of
    // the buffer's former contents behind it.
    std::fill(b + 1, b + kLineBytes, 0);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), b + 1);
}

std::string encodeUtf8(char32_t cp) { return text::toUtf8(cp); }

std::string toUtf8(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        auto code = static_cast<std::uint8_t>(c);
        out += code == 0 ? std::string(" ") : encodeUtf8(text::cp437ToUnicode(code));
    }
    return out;
}

// On a malformed sequence the text holds only what came before it: "ab" followed by the byte FF
// gives two code points and a badByte of 2.
Utf8Result decodeUtf8(std::string_view s) {
    Utf8Result r;
    for (std::size_t i = 0; i < s.size();) {
        std::optional<text::Utf8Char> c = text::decodeUtf8(s.substr(i));
        if (!c) {
            r.badByte = i;
            return r;
        }
        r.text += c->codePoint;
        i += c->length;
    }
    return r;
}

std::string describeCodePoint(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    std::string out = buf;
    // Control codes are named by number alone, since quoting them would put the raw control into
    // the message: U+000A, U+007F and U+0080 to U+009F get no quoted character.
    if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) out += " '" + encodeUtf8(cp) + "'";
    return out;
}

bool isConsoleControl(std::uint8_t code) { return code == 7 || code == 8 || code == 10 || code == 13; }

std::string_view consoleControlName(std::uint8_t code) {
    switch (code) {
        case 7: return "bell";
        case 8: return "backspace";
        case 10: return "line feed";
        case 13: return "carriage return";
        default: return "control code";
    }
}

}  // namespace issue
