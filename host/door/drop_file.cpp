/*
 * Turns the name and bytes of a drop file into a DropFile, or throws a DropFileError. readDropFile
 * picks the format from the file name, reads the bytes with a size limit and hands them to
 * parseDropFile, which splits them into lines and calls one parser per format. The parsers pick
 * fields by fixed 1-based line number through line, given, number, name and port, so the checks
 * and error wording live in those helpers. The split lines are views into the text, which must
 * outlive the parse; only the name is copied out.
 */
#include "host/door/drop_file.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <vector>

#include "files/read_file.h"
#include "text/quote.h"
#include "text/strings.h"

namespace host::door {
namespace {

constexpr std::size_t kQuoteLimit = 40;
// A longer name is cut, not refused. The cut counts bytes, and dorInfo applies it to each of its
// two names before joining them.
constexpr std::size_t kMaxNameBytes = 64;
// A week is more than any board hands out; a larger number is a damaged file.
constexpr int kMaxMinutes = 7 * 24 * 60;

using Lines = std::vector<std::string_view>;

// Blank lines are kept, because fields are found by position. A final line break adds no extra
// line: "a\r\n\nb\n" gives "a", "" and "b".
Lines linesOf(std::string_view text) {
    Lines lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

[[noreturn]] void bad(int line, const char* field, const std::string& what) {
    throw DropFileError("drop file line " + std::to_string(line) + " (" + field + "): " + what);
}

// Line `n` (1-based), trimmed; "missing" when the file ends before it.
std::string_view line(const Lines& lines, int n, const char* field) {
    // Callers pass n from 1 up; 0 would pass this check and then index far outside the vector.
    if (static_cast<std::size_t>(n) > lines.size()) bad(n, field, "missing");
    return text::trim(lines[static_cast<std::size_t>(n - 1)]);
}

// Whether line `n` is there with something on it.
bool given(const Lines& lines, int n) {
    return static_cast<std::size_t>(n) <= lines.size() && !text::trim(lines[static_cast<std::size_t>(n - 1)]).empty();
}

// Line `n` as a whole number from `low` to `high`.
int number(const Lines& lines, int n, const char* field, int low, int high) {
    std::string_view s = line(lines, n, field);
    if (s.empty()) bad(n, field, "empty");
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Parsing must end at the end of the line, so "12x" is refused, as is a number too large for
    // long long. The range is checked in the wide type, which makes the cast to int lossless.
    if (ec != std::errc() || end != s.data() + s.size() || value < low || value > high)
        bad(n, field, text::quoted(s, kQuoteLimit) + " is not a number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    return static_cast<int>(value);
}

// The first of the lines `ns` that holds a name, kept as the board wrote it (it is quoted
// wherever it is shown).
std::string name(const Lines& lines, std::initializer_list<int> ns) {
    // The order of ns is the order of preference. With no name on any of them the result is empty,
    // not an error.
    for (int n : ns)
        if (given(lines, n)) return std::string(line(lines, n, "name").substr(0, kMaxNameBytes));
    return {};
}

// A serial port as the old formats name it: "COM0" (the local console) to "COM99", with
// DOOR.SYS's colon after it.
void port(const Lines& lines, int n, bool colon) {
    std::string_view s = line(lines, n, "port");
    std::string upper = text::upperAscii(s);
    // The colon is optional even here: "COM1" passes as well as "COM1:".
    if (colon && !upper.empty() && upper.back() == ':') upper.pop_back();
    // The length test allows one or two digits and comes first, so that begin() + 3 is within the
    // string.
    bool ok = upper.size() >= 4 && upper.size() <= 5 && upper.rfind("COM", 0) == 0 &&
              std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok) bad(n, "port", text::quoted(s, kQuoteLimit) + " is not a port such as " + (colon ? "COM1:" : "COM1"));
}

DropFile door32(const Lines& lines) {
    DropFile d;
    // The range 0 to 2 matches the values of DropFile::Comm, so the cast yields a named
    // enumerator.
    d.comm = static_cast<DropFile::Comm>(number(lines, 1, "comm type", 0, 2));
    if (d.comm == DropFile::Comm::Telnet) {
        // -1: the board runs its doors on standard input and output (a pseudo-terminal).
        d.handle = number(lines, 2, "socket handle", -1, 65535);
        if (d.handle < 0) d.comm = DropFile::Comm::Local;
    } else {
        // Only the line's presence is checked; its content may be anything, even blank, and is not
        // kept.
        line(lines, 2, "comm handle");
    }
    d.callerName = name(lines, {7, 6});
    d.timeLeftSeconds = number(lines, 9, "time left", 0, kMaxMinutes) * 60;
    if (given(lines, 10)) d.asciiOnly = number(lines, 10, "emulation", 0, 4) == 0;
    if (given(lines, 11)) d.node = number(lines, 11, "node number", 0, 65535);
    return d;
}

DropFile doorSys(const Lines& lines) {
    DropFile d;
    // The port is checked but not stored, so comm stays at its default, Local.
    port(lines, 1, true);
    d.node = number(lines, 4, "node number", 0, 65535);
    d.callerName = name(lines, {10});
    d.timeLeftSeconds = number(lines, 18, "seconds left", 0, kMaxMinutes * 60);
    std::string_view graphics = line(lines, 20, "graphics mode");
    if (graphics != "GR" && graphics != "NG" && graphics != "7E")
        bad(20, "graphics mode", text::quoted(graphics, kQuoteLimit) + " is not GR, NG or 7E");
    d.asciiOnly = graphics != "GR";
    return d;
}

DropFile dorInfo(const Lines& lines) {
    DropFile d;
    port(lines, 4, false);
    std::string first = name(lines, {7}), last = name(lines, {8});
    d.callerName = last.empty() ? first : first + " " + last;
    // Boards disagree on ANSI's number (1 or 2); 0 is plain ASCII everywhere.
    d.asciiOnly = number(lines, 10, "graphics", 0, 3) == 0;
    d.timeLeftSeconds = number(lines, 12, "minutes left", 0, kMaxMinutes) * 60;
    return d;
}

DropFile chain(const Lines& lines) {
    DropFile d;
    // Called for its check alone: a first line that is no number in range stops the parse.
    number(lines, 1, "user number", 0, 1 << 30);
    d.callerName = name(lines, {2, 3});
    d.asciiOnly = number(lines, 14, "ANSI", 0, 1) == 0;
    d.timeLeftSeconds = number(lines, 16, "seconds left", 0, kMaxMinutes * 60);
    return d;
}

}  // namespace

std::optional<DropFormat> dropFormatOf(const std::filesystem::path& path, int* node) {
    std::string n = text::lowerAscii(path.filename().string());
    auto ends = [&](std::string_view suffix) { return n.size() >= suffix.size() && n.ends_with(suffix); };
    if (node) *node = 0;
    // Must come before the "door" test, which "door32.sys" would also pass.
    if (n.starts_with("door32") && ends(".sys")) return DropFormat::Door32;
    if (n.starts_with("door") && ends(".sys")) return DropFormat::DoorSys;
    if (n.starts_with("chain") && ends(".txt")) return DropFormat::Chain;
    if (n.starts_with("dorinfo") && ends(".def")) {
        // 7 is the length of "dorinfo" and 4 that of ".def": "dorinfo12.def" has 13 characters,
        // leaving the 2 of "12".
        std::string digits = n.substr(7, n.size() - 7 - 4);
        // Four digits at most keep std::stoi within int. Other names still count as DorInfo, with
        // node 0.
        if (node && !digits.empty() && digits.size() <= 4 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            *node = std::stoi(digits);
        return DropFormat::DorInfo;
    }
    return std::nullopt;
}

DropFile parseDropFile(std::string_view text, DropFormat format) {
    Lines lines = linesOf(text);
    DropFile d;
    switch (format) {
        case DropFormat::Door32: d = door32(lines); break;
        case DropFormat::DoorSys: d = doorSys(lines); break;
        case DropFormat::DorInfo: d = dorInfo(lines); break;
        case DropFormat::Chain: d = chain(lines); break;
    }
    // Set after the switch, since each parser returns a fresh DropFile whose format is still the
    // default.
    d.format = format;
    return d;
}

DropFile readDropFile(const std::filesystem::path& path) {
    int node = 0;
    std::optional<DropFormat> format = dropFormatOf(path, &node);
    if (!format)
        throw DropFileError("the drop file " + text::quotedName(path.filename().string()) +
                            " is none this door reads: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT");
    std::string bytes, error;
    if (!files::readBounded(path, kMaxDropFileBytes, bytes, error))
        throw DropFileError("cannot read the drop file " + text::quotedName(path.string()) + ": " + error);
    DropFile d = parseDropFile(bytes, *format);
    // dorInfo reads no node from the text, so it comes from the file name. For the other formats
    // node is 0 here and would overwrite the one they parsed.
    if (*format == DropFormat::DorInfo) d.node = node;
    return d;
}

}  // namespace host::door
