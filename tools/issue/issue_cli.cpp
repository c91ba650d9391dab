/*
 * Turns a command line into one call of the command it names and hands back that command's exit
 * status. Publish gets its arguments unparsed, export and new are matched by position, and build,
 * check and show share a loop that sorts options from operands before the operands are counted. A
 * command line that fits none of these ends in one line on the error stream and the usage status.
 * The usage line and the help text both come from one table.
 */
#include "tools/issue/issue_cli.h"

#include <charconv>
#include <optional>

#include "files/exit_status.h"
#include "tools/issue/build.h"
#include "tools/issue/check.h"
#include "tools/issue/export.h"
#include "tools/issue/new_issue.h"
#include "tools/issue/publish.h"
#include "tools/issue/show.h"
#include "tools/issue/tool_name.h"
#include "text/quote.h"

namespace issue {

namespace fs = std::filesystem;

namespace {

// Each command's usage and what it does, for the usage line of a mistake and for --help.
struct CommandHelp {
    const char* usage;
    const char* name;
    const char* does;
};
// A row with a null name is a further form of the command above it: its usage is printed, but it
// gets no line of its own under "Commands:".
constexpr CommandHelp kCommands[] = {
    {"new DIR [--from SRC_DIR]", "new", "start the next issue's source folder, from the newest one beside it or SRC_DIR"},
    {"build [--no-wait] SRC_DIR OUT_DIR", "build", "build the reader's data files from the sources into OUT_DIR"},
    {"check DIR", "check", "check a built issue folder against what the reader relies on"},
    {"show DIR [ARTICLE]", "show", "list a built issue's articles, or show one article's text"},
    {"export DIR --html OUT", "export", "write a built issue out as HTML, plain text (--text) or JSON (--json)"},
    {"export DIR --text OUT", nullptr, nullptr},
    {"export DIR --json OUT", nullptr, nullptr},
    {"publish [--web DIR] [--reader FILE] SRC_DIR... SITE", "publish", "put built issues on the web shelf in SITE"},
};

std::string usageLine() {
    std::string line = "usage:";
    // "usage:" is 6 characters long, so the first command follows a space and later ones, finding
    // the line longer, follow a bar.
    for (const CommandHelp& c : kCommands) line += std::string(line.size() > 6 ? " | " : " ") + toolName() + " " + c.usage;
    return line;
}

void printHelp(std::ostream& out) {
    const char* lead = "usage: ";
    for (const CommandHelp& c : kCommands) {
        out << lead << toolName() << " " << c.usage << "\n";
        lead = "       ";
    }
    out << lead << toolName() << " --help\n\nCommands:\n";
    // Names are padded to 9 columns, so "new" gets 6 blanks and "publish" 2. A name must not
    // exceed 9 characters: the subtraction is unsigned and would wrap to a huge count.
    for (const CommandHelp& c : kCommands)
        if (c.name) out << "  " << c.name << std::string(9 - std::string(c.name).size(), ' ') << c.does << "\n";
}

int usage(std::ostream& err, const std::string& problem) {
    err << toolName() << ": " << problem << " (" << usageLine() << ")\n";
    return exit_status::kUsage;
}

}  // namespace

int runIssueTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return usage(err, "no command given");
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
        printHelp(out);
        return 0;
    }
    if (command == "publish") return runPublishCommand(args, out, err);
    // Handled before the option loop, which would refuse --html as an unknown option.
    if (command == "export") {
        if (args.size() == 4 && args[2] == "--json") return runIssueJson(args[1], args[3], err);
        if (args.size() != 4 || (args[2] != "--html" && args[2] != "--text"))
            return usage(err, "export takes DIR, --html, --text or --json, and OUT");
        return runExport(args[1], args[2] == "--html" ? ExportFormat::Html : ExportFormat::Text, args[3], err);
    }
    if (command == "new") {
        if (args.size() == 2) return newIssue(args[1], std::nullopt, out, err);
        if (args.size() == 4 && args[2] == "--from") return newIssue(args[1], fs::path(args[3]), out, err);
        return usage(err, "new takes DIR and an optional --from SRC_DIR");
    }
    std::vector<std::string> operandList;
    bool wait = true;
    // Options may stand anywhere after the command. The command's name is still unchecked here, so
    // "foo --x" is told of the option, not the command; an ARTICLE of "-3" is refused here too.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (command == "build" && args[i] == "--no-wait") wait = false;
        else if (!args[i].empty() && args[i][0] == '-') return usage(err, "unknown option " + text::quoted(args[i]));
        else operandList.push_back(args[i]);
    }
    const std::size_t operands = operandList.size();
    if (command == "build") {
        if (operands != 2) return usage(err, "build takes SRC_DIR and OUT_DIR");
        return buildIssue(operandList[0], operandList[1], out, err, wait);
    }
    if (command == "check") {
        if (operands != 1) return usage(err, "check takes one DIR");
        return runCheck(operandList[0], out, err);
    }
    if (command == "show") {
        if (operands != 1 && operands != 2) return usage(err, "show takes DIR and an optional ARTICLE number");
        std::optional<long long> article;
        if (operands == 2) {
            long long n = 0;
            const std::string& a = operandList[1];
            auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
            // Both tests are needed: "12x" parses as 12 but stops short of the end, while an empty
            // text or a number too large for long long sets the error code.
            if (ec != std::errc() || end != a.data() + a.size())
                return usage(err, "ARTICLE must be an article number, not " + text::quoted(a));
            article = n;
        }
        return runShow(operandList[0], article, out, err);
    }
    return usage(err, "unknown command " + text::quoted(command));
}

}  // namespace issue
