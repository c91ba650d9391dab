/*
 * Builds a list of script steps in two ways: chained calls on Script append a step each, and
 * parseScript turns text into the same steps, one per line that holds words. Both key and type go
 * through keyStep, which looks names up and throws ScriptError at the first unknown one.
 * loadScript reads bounded text and hands it to parseScript with a quoted file name, so messages
 * read as source, line, problem. The first bad line ends parsing by exception, so no partial
 * script is returned.
 */
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>

#include "files/read_file.h"
#include "host/headless.h"
#include "text/quote.h"

namespace host {
namespace {

// How much of a bad word a message quotes: enough to find it, never a screenful.
constexpr std::size_t kQuotedLimit = 40;
// A script is a few hundred lines; anything near this is no script.
constexpr std::size_t kScriptLimit = 1 << 20;

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The step's line stays 0 here; parseScript fills it in afterwards, while steps built by chained
// calls keep 0. `where` must already end in its separator, since messages are glued straight onto
// it.
ScriptStep keyStep(ScriptStep::Kind kind, const std::vector<std::string>& names, const std::string& where) {
    ScriptStep step{kind, {}, 0, {}, 0};
    if (names.empty()) throw ScriptError(where + "needs at least one key name");
    for (const auto& n : names) {
        auto k = emu::keyStrokeByName(n);
        if (!k)
            throw ScriptError(where + "unknown key " + text::quoted(n, kQuotedLimit) +
                              " (use Esc, Enter, Space, Tab, Backspace, F1-F10, Up, Down, Left, Right, PgUp, PgDn, "
                              "Home, End, Ins, Del, a single character, or Alt-/Ctrl-/Shift- before one)");
        step.keys.push_back(*k);
    }
    return step;
}

// Takes 1 to 64 characters. "a..b" passes, but ".a" fails for its leading dot and "a/b" for the
// slash. The cast matters because isalnum is undefined for negative char values.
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
// Takes the name as given: validSnapName is applied in parseScript, not here or in snapNow.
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
    // Lines end in LF, CR LF or a lone CR.
    std::string lines;
    lines.reserve(text.size());
    // A CR before a LF is dropped and any other CR becomes a LF, so "a\r\nb\rc" turns into
    // "a\nb\nc" and getline counts three lines.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') lines += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') lines += '\n';
    }
    std::istringstream in(lines);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A # cuts the line wherever it stands, even inside a word: "snap a#b" names "a". The
        // number was raised first, so blank and comment lines still count in messages.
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
            // The end pointer must reach the end of the word, so "10ms" is refused. Writing !(ms
            // >= 0) instead of ms < 0 also turns away NaN, for which every comparison is false.
            if (ec != std::errc() || p != args[0].data() + args[0].size() || !(ms >= 0) || !std::isfinite(ms) ||
                ms > 86'400'000)
                throw ScriptError(where + "wait needs milliseconds from 0 to 86400000, not " + text::quoted(args[0], kQuotedLimit));
            step = {ScriptStep::Wait, {}, ms, {}, 0};
        } else if (cmd == "snap") {
            // "now" counts as the flag only in first place, and a name must still follow: "snap
            // now" throws, while "snap now now" takes a snap called "now".
            bool now = !args.empty() && args[0] == "now";
            if (now) args.erase(args.begin());
            if (args.size() != 1) throw ScriptError(where + "snap takes one name (snap NAME or snap now NAME)");
            if (!validSnapName(args[0]))
                throw ScriptError(where + "snap name " + text::quoted(args[0], kQuotedLimit) +
                                  " must be letters, digits, '-', '_' or '.', and not \"end\"");
            step = {now ? ScriptStep::SnapNow : ScriptStep::Snap, {}, 0, args[0], 0};
        } else {
            throw ScriptError(where + "unknown command " + text::quoted(cmd, kQuotedLimit) + " (use key, type, wait or snap)");
        }
        // Set last because the branches above replace the whole step.
        step.line = number;
        script.steps.push_back(std::move(step));
    }
    return script;
}

Script loadScript(const std::filesystem::path& file) {
    std::string text, why;
    if (!files::readBounded(file, kScriptLimit, text, why, files::Dash::IsStandardInput))
        throw ScriptError(text::quotedName(file.string()) + ": cannot read the script (" + why + ")");
    return parseScript(text, text::quotedName(file.string()));
}

}  // namespace host
