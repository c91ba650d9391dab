// Messages about an issue's sources or data files: "WHERE: error: what to change".
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "text/quote.h"

namespace issue {

struct Diagnostic {
    enum class Level { Warning, Error };
    Level level;
    std::string where;  // "file:line", or "file" alone; quoted when printed (text::quotedName)
    std::string message;
};

class Diagnostics {
public:
    void error(std::string where, std::string message) { add(Diagnostic::Level::Error, std::move(where), std::move(message)); }
    void warning(std::string where, std::string message) {
        add(Diagnostic::Level::Warning, std::move(where), std::move(message));
    }
    const std::vector<Diagnostic>& items() const { return items_; }
    int errors() const { return count(Diagnostic::Level::Error); }
    int warnings() const { return count(Diagnostic::Level::Warning); }
    bool hasErrors() const { return errors() > 0; }
    // True when some message contains `text` (for tests and callers that look for one).
    bool mentions(const std::string& text) const {
        for (const auto& d : items_)
            if ((d.where + ": " + d.message).find(text) != std::string::npos) return true;
        return false;
    }
    // Each message on its own line. With `folder`, a place inside it ("reader.idx: entry 3") is
    // named with the folder as given ("back/reader.idx: entry 3"), so that messages about
    // several folders tell which one they are about.
    void print(std::ostream& out, const std::string& folder = {}) const {
        for (const auto& d : items_)
            out << (d.where.empty() ? "" : text::quotedName(inside(folder, d.where)) + ": ") << (d.level == Diagnostic::Level::Error ? "error: " : "warning: ") << d.message
                << "\n";
    }

private:
    static std::string inside(const std::string& folder, const std::string& where) {
        if (folder.empty() || where == folder) return where;
        return folder + (folder.back() == '/' ? "" : "/") + where;
    }
    // A message that starts "column N: " (the art library's form, "FILE:LINE: column N: what")
    // has its column moved to the place: "FILE:LINE:N".
    void add(Diagnostic::Level level, std::string where, std::string message) {
        const std::size_t digits = message.rfind("column ", 0) == 0 ? message.find_first_not_of("0123456789", 7) : 0;
        if (digits > 7 && digits != std::string::npos && message.compare(digits, 2, ": ") == 0 &&
            where.find(':') != std::string::npos) {
            where += ":" + message.substr(7, digits - 7);
            message.erase(0, digits + 2);
        }
        items_.push_back({level, std::move(where), std::move(message)});
    }
    int count(Diagnostic::Level level) const {
        int n = 0;
        for (const auto& d : items_) n += d.level == level;
        return n;
    }
    std::vector<Diagnostic> items_;
};

inline std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

}  // namespace issue
