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
    void error(std::string where, std::string message) {
        items_.push_back({Diagnostic::Level::Error, std::move(where), std::move(message)});
    }
    void warning(std::string where, std::string message) {
        items_.push_back({Diagnostic::Level::Warning, std::move(where), std::move(message)});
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
    void print(std::ostream& out) const {
        for (const auto& d : items_)
            out << (d.where.empty() ? "" : text::quotedName(d.where) + ": ") << (d.level == Diagnostic::Level::Error ? "error: " : "warning: ") << d.message
                << "\n";
    }

private:
    int count(Diagnostic::Level level) const {
        int n = 0;
        for (const auto& d : items_) n += d.level == level;
        return n;
    }
    std::vector<Diagnostic> items_;
};

inline std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

}  // namespace issue
