#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "host/headless.h"
#include "text/quote.h"

namespace host {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

ScriptStep keyStep(ScriptStep::Kind kind, const std::vector<std::string>& names, const std::string& where) {
    ScriptStep step{kind, {}, 0, {}, 0};
    if (names.empty()) throw ScriptError(where + "needs at least one key name");
    for (const auto& n : names) {
        auto k = emu::keyStrokeByName(n);
        if (!k)
            throw ScriptError(where + "unknown key " + text::quoted(n) +
                              " (use Esc, Enter, Space, Tab, Backspace, F1-F10, Up, Down, Left, Right, PgUp, PgDn, "
                              "Home, End, Ins, Del, a single character, or Alt-/Ctrl-/Shift- before one)");
        step.keys.push_back(*k);
    }
    return step;
}

bool validSnapName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "end") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return name[0] != '.';
}

}  // namespace

Script& Script::key(std::initializer_list<const char*> names) {
    steps.push_back(keyStep(ScriptStep::Key, std::vector<std::string>(names.begin(), names.end()), "script: "));
    return *this;
}
Script& Script::type(std::initializer_list<const char*> names) {
    steps.push_back(keyStep(ScriptStep::Type, std::vector<std::string>(names.begin(), names.end()), "script: "));
    return *this;
}
Script& Script::wait(double ms) {
    ScriptStep s{ScriptStep::Wait, {}, ms, {}, 0};
    steps.push_back(s);
    return *this;
}
Script& Script::snap(const std::string& name) {
    steps.push_back({ScriptStep::Snap, {}, 0, name, 0});
    return *this;
}
Script& Script::snapNow(const std::string& name) {
    steps.push_back({ScriptStep::SnapNow, {}, 0, name, 0});
    return *this;
}

Script parseScript(const std::string& text, const std::string& sourceName) {
    Script script;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        auto w = words(line);
        if (w.empty()) continue;
        std::string where = sourceName + ":" + std::to_string(number) + ": ";
        const std::string& cmd = w[0];
        std::vector<std::string> args(w.begin() + 1, w.end());
        ScriptStep step{};
        if (cmd == "key") {
            step = keyStep(ScriptStep::Key, args, where);
        } else if (cmd == "type") {
            step = keyStep(ScriptStep::Type, args, where);
        } else if (cmd == "wait") {
            if (args.size() != 1) throw ScriptError(where + "wait takes one number of milliseconds");
            double ms = 0;
            auto [p, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), ms);
            if (ec != std::errc() || p != args[0].data() + args[0].size() || !(ms >= 0) || !std::isfinite(ms) ||
                ms > 86'400'000)
                throw ScriptError(where + "wait needs milliseconds from 0 to 86400000, not " + text::quoted(args[0]));
            step = {ScriptStep::Wait, {}, ms, {}, 0};
        } else if (cmd == "snap") {
            bool now = !args.empty() && args[0] == "now";
            if (now) args.erase(args.begin());
            if (args.size() != 1) throw ScriptError(where + "snap takes one name (snap NAME or snap now NAME)");
            if (!validSnapName(args[0]))
                throw ScriptError(where + "snap name " + text::quoted(args[0]) +
                                  " must be letters, digits, '-', '_' or '.', and not \"end\"");
            step = {now ? ScriptStep::SnapNow : ScriptStep::Snap, {}, 0, args[0], 0};
        } else {
            throw ScriptError(where + "unknown command " + text::quoted(cmd) + " (use key, type, wait or snap)");
        }
        step.line = number;
        script.steps.push_back(std::move(step));
    }
    return script;
}

Script loadScript(const std::filesystem::path& file) {
    // A folder opens like a file but reads as nothing; it must not pass for an empty script.
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw ScriptError(file.string() + ": cannot read the script (a folder)");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScriptError(file.string() + ": cannot read the script");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ScriptError(file.string() + ": cannot read the script");
    return parseScript(text.str(), file.string());
}

}  // namespace host
