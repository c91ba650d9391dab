#include "host/door/drop_file.h"

#include <charconv>
#include <vector>

#include "files/read_file.h"
#include "text/quote.h"
#include "text/strings.h"

namespace host::door {
namespace {

constexpr std::size_t kQuoteLimit = 40;
constexpr std::size_t kMaxNameBytes = 64;

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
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

// Line `n` (1-based) as a whole number from `low` to `high`.
int number(const std::vector<std::string_view>& lines, int n, const char* field, int low, int high) {
    if (static_cast<std::size_t>(n) > lines.size()) bad(n, field, "missing");
    std::string_view s = text::trim(lines[static_cast<std::size_t>(n - 1)]);
    if (s.empty()) bad(n, field, "empty");
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < low || value > high)
        bad(n, field, text::quoted(s, kQuoteLimit) + " is not a number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    return static_cast<int>(value);
}

}  // namespace

DropFile parseDropFile(std::string_view text) {
    std::vector<std::string_view> lines = linesOf(text);
    DropFile d;
    int comm = number(lines, 1, "comm type", 0, 2);
    d.comm = static_cast<DropFile::Comm>(comm);
    if (d.comm == DropFile::Comm::Telnet) d.handle = number(lines, 2, "socket handle", 0, 65535);
    else if (lines.size() < 2) bad(2, "comm handle", "missing");
    // Names are kept as the board wrote them; they are quoted wherever they are shown.
    for (std::size_t n : {7u, 6u}) {
        if (lines.size() < n) continue;
        std::string_view name = text::trim(lines[n - 1]);
        if (name.empty()) continue;
        d.callerName = std::string(name.substr(0, kMaxNameBytes));
        break;
    }
    // A week is more than any board hands out; a larger number is a damaged file.
    d.timeLeftMinutes = number(lines, 9, "time left", 0, 7 * 24 * 60);
    if (lines.size() >= 11 && !text::trim(lines[10]).empty()) d.node = number(lines, 11, "node number", 0, 65535);
    return d;
}

DropFile readDropFile(const std::filesystem::path& path) {
    std::string bytes, error;
    if (!files::readBounded(path, kMaxDropFileBytes, bytes, error))
        throw DropFileError("cannot read the drop file " + text::quoted(path.string(), 200) + ": " + error);
    return parseDropFile(bytes);
}

}  // namespace host::door
