/*
 * One table of options drives both the parsing of the command line and its help text. Parsing
 * looks each argument up there, checks its value, lets the entry's setter store it, and once all
 * are read checks that the options suit the host chosen and each other. The usage text walks the
 * same table, so an entry added there is parsed and documented at once, in table order. Bad input
 * leaves as a CommandLineError whose text is ready to show.
 */
#include "host/command_line.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "host/interactive/host_keys.h"
#include "text/quote.h"

namespace host {
namespace {

// The hosts an option belongs to, a bit each.
enum Hosts : unsigned { kWindow = 1, kTerminal = 2, kHeadless = 4, kDoor = 8 };
// The masks are compared whole as well as bit by bit: an entry with exactly kEveryHost (15) is
// listed in the usage's common line instead of under one kind of host.
constexpr unsigned kInteractive = kWindow | kTerminal, kEveryHost = kInteractive | kHeadless | kDoor;

// The kind decides how a value is checked, not whether one is read: that depends on `value` being
// set, which is how --door takes a file while --window, also a Mode, takes nothing.
enum class Kind {
    Help,    // --help, -h
    Mode,    // chooses the host; a value for --door
    Flag,    // no value
    Text,    // any value, or one `accepts` takes
    Number,  // a whole number from `min` to `max`
    Choice,  // one of the words in `value`, split at '|'
};

using Setter = void (*)(HostCommandLine&, const std::string& value, long number);

// Entries are filled by position, so one that needs a later field spells out those before it (the
// 0, 0, nullptr in front of a goesWith). `value` must be set for a Choice, and `expects` wherever
// `accepts` is.
struct Option {
    const char* name;
    Kind kind;
    const char* value;  // its name in the help ("FILE"); the choices of a Choice ("4:3|square")
    unsigned hosts;
    const char* help;   // lines after the first are shown under it
    Setter set;
    long min = 0, max = 0;
    const char* unit = nullptr;                       // a Number's ("minutes"); none: "a whole number"
    const char* goesWith = nullptr;                   // the option this one needs beside it
    bool (*accepts)(const std::string&) = nullptr;    // a Text value's check
    const char* expects = nullptr;                    // what it accepts, for the message
};

// Run while parsing, so a name with an unsupported ending is refused before the program starts.
bool videoFileName(const std::string& v) { return video::formatFor(v).has_value(); }

// Setters run after checkedValue has passed the value, so they store it without checks of their
// own. The three door modes may follow one another on a command line, which is why each also sets
// or clears dropFile and stdio: nothing of an earlier one is left over.
const Option kOptions[] = {
    {"--window", Kind::Mode, nullptr, kWindow, "an SDL window with sound (the default when a display is available)",
     [](HostCommandLine& c, const std::string&, long) { c.mode = HostMode::Window; }},
    {"--terminal", Kind::Mode, nullptr, kTerminal, "the text terminal (the default otherwise)",
     [](HostCommandLine& c, const std::string&, long) { c.mode = HostMode::Terminal; }},
    {"--headless", Kind::Mode, nullptr, kHeadless,
     "no display: virtual time, driven by a script; passes the program's\n"
     "standard output through and exits with its exit status",
     [](HostCommandLine& c, const std::string&, long) { c.mode = HostMode::Headless; }},
    {"--script", Kind::Text, "FILE", kHeadless,
     "headless input: key NAME..., type NAME..., wait MS, snap NAME, snap now NAME",
     [](HostCommandLine& c, const std::string& v, long) { c.script = v; }},
    {"--out", Kind::Text, "DIR", kHeadless, "headless checkpoints: DIR/NAME.png and DIR/NAME.screen, and DIR/end.*",
     [](HostCommandLine& c, const std::string& v, long) { c.out = v; }},
    {"--xbin", Kind::Flag, nullptr, kHeadless, "with --out: each checkpoint also as DIR/NAME.xb (XBin, for art editors)",
     [](HostCommandLine& c, const std::string&, long) { c.xbin = true; }, 0, 0, nullptr, "--out"},
    {"--wav", Kind::Text, "FILE", kHeadless, "headless: the FM chip's sound of the run",
     [](HostCommandLine& c, const std::string& v, long) { c.wav = v; }},
    {"--video", Kind::Text, "FILE", kHeadless,
     "headless: every frame of the run with its sound; the name's ending\n"
     "chooses the kind: .mkv (lossless), .mp4, .webm, .gif (no sound)",
     [](HostCommandLine& c, const std::string& v, long) { c.video = v; }, 0, 0, nullptr, nullptr, videoFileName,
     "a file name ending in .mkv, .mp4, .webm or .gif"},
    {"--video-scale", Kind::Number, "N", kHeadless, "the picture 1 to 4 times its size (1)",
     [](HostCommandLine& c, const std::string&, long n) { c.videoScale = static_cast<int>(n); }, 1, video::kMaxScale,
     nullptr, "--video"},
    {"--video-aspect", Kind::Choice, "4:3|square", kHeadless,
     "the card's pixels as a 4:3 monitor shows them (720x540)\nor square, as they are (720x400, the default)",
     [](HostCommandLine& c, const std::string& v, long) {
         // Anything but "4:3" can be taken for "square" here, as checkedValue has already refused
         // other words.
         c.videoAspect = v == "4:3" ? video::Aspect::FourThree : video::Aspect::Square;
     },
     0, 0, nullptr, "--video"},
    {"--quiet", Kind::Flag, nullptr, kHeadless, "headless: no progress line while recording",
     [](HostCommandLine& c, const std::string&, long) { c.quiet = true; }},
    {"--door", Kind::Mode, "DROPFILE", kDoor,
     "a bulletin board's door: the caller named in the drop file\n"
     "(DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT, by its name)",
     [](HostCommandLine& c, const std::string& v, long) { c.mode = HostMode::Door, c.dropFile = v, c.stdio = false; }},
    {"--telnet", Kind::Mode, nullptr, kDoor,
     "a door for the telnet connection on standard input and output\n(inetd, a systemd socket unit with Accept=yes)",
     [](HostCommandLine& c, const std::string&, long) { c.mode = HostMode::Door, c.dropFile.reset(), c.stdio = false; }},
    {"--stdio", Kind::Mode, nullptr, kDoor,
     "a door for a caller on standard input and output without telnet\n(a board that runs its doors in a pseudo-terminal)",
     [](HostCommandLine& c, const std::string&, long) { c.mode = HostMode::Door, c.dropFile.reset(), c.stdio = true; }},
    {"--idle-minutes", Kind::Number, "N", kDoor, "a door's caller without a key this long is let go (default 10)",
     [](HostCommandLine& c, const std::string&, long n) { c.idleMinutes = static_cast<int>(n); }, 1, 1440, "minutes"},
    {"--issue", Kind::Text, "DIR", kEveryHost, "the program's current DOS folder (the issue to read); default: here",
     [](HostCommandLine& c, const std::string& v, long) { c.issue = v; }},
    {"--capture-dir", Kind::Text, "DIR", kInteractive,
     "where F12 captures and Shift-F12 recordings go (default: $DEFAULT)",
     [](HostCommandLine& c, const std::string& v, long) { c.captureDir = v; }},
    {"--free-memory", Kind::Number, "BYTES", kEveryHost, "how much memory DOS has free for the program",
     [](HostCommandLine& c, const std::string&, long n) { c.freeMemory = static_cast<std::uint32_t>(n); }, 0,
     640 * 1024, "bytes"},
    {"--verbose", Kind::Flag, nullptr, kWindow, "window: say which renderer draws",
     [](HostCommandLine& c, const std::string&, long) { c.verbose = true; }},
    {"--help", Kind::Help, nullptr, kEveryHost, "this text", [](HostCommandLine& c, const std::string&, long) {
         c.help = true;
     }},
};

// Names match whole, so neither "--out=DIR" nor a shortened name is found. The pointer goes into
// the static table and stays valid, which lets callers keep it.
const Option* findOption(const std::string& name) {
    if (name == "-h") return findOption("--help");
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// "a, b and c" (or "a, b or c").
std::string listed(const std::vector<std::string>& names, const char* last = " and ") {
    std::string out;
    // The first name is tested before the last, so a single name gets no separator. Three names
    // get ", " before the second and `last` before the third.
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    return out;
}

std::vector<std::string> choices(const Option& o) {
    std::vector<std::string> out;
    std::string all = o.value;
    // For "4:3|square" the bar is at 3: "4:3" is taken, `at` becomes 4, and the next search finds
    // no bar, so the rest, "square", is added and the list returned. A text without a bar gives
    // one word.
    for (std::size_t at = 0;;) {
        std::size_t bar = all.find('|', at);
        out.push_back(all.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 1;
    }
}

// The option's value checked; the number for a Number.
long checkedValue(const Option& o, const std::string& v) {
    std::string name = o.name;
    if (o.kind == Kind::Number) {
        long n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // from_chars stops at the first character that doesn't fit, so `end` has to be at the end
        // of the text: "12x" is refused. An empty value, a leading space or plus sign, and a
        // number too large for long are refused too, while "-5" parses and falls to the range.
        if (ec != std::errc() || end != v.data() + v.size() || n < o.min || n > o.max)
            throw CommandLineError(name + " needs " + (o.unit ? std::string("a number of ") + o.unit : "a whole number") +
                                   " from " + std::to_string(o.min) + " to " + std::to_string(o.max) + ", not " +
                                   text::quoted(v, 40));
        return n;
    }
    if (o.kind == Kind::Choice) {
        std::vector<std::string> words = choices(o);
        for (const std::string& w : words)
            if (v == w) return 0;
        throw CommandLineError(name + " is " + listed(words, " or ") + ", not " + text::quoted(v, 40));
    }
    // Text with a check is tested here. Flags, modes and plain Text have no `accepts` and pass;
    // their number is 0, which their setters ignore.
    if (o.accepts && !o.accepts(v))
        throw CommandLineError(name + " needs " + o.expects + ", not " + text::quoted(v, 60));
    return 0;
}

// With no host named, both interactive bits are set, as the choice between window and terminal
// comes later. So --verbose (window) passes by itself but is refused beside --terminal.
unsigned modeHosts(HostMode mode) {
    switch (mode) {
        case HostMode::Auto: return kInteractive;
        case HostMode::Window: return kWindow;
        case HostMode::Terminal: return kTerminal;
        case HostMode::Headless: return kHeadless;
        case HostMode::Door: return kDoor;
    }
    return 0;
}

// Matches the whole mask, so the window and terminal together have their own case. An option for
// every host doesn't get here, since it overlaps each mode's bits.
std::string hostsName(unsigned hosts) {
    switch (hosts) {
        case kHeadless: return "--headless";
        case kDoor: return "--door, --telnet and --stdio";
        case kInteractive: return "the window and the terminal";
        case kWindow: return "the window";
        case kTerminal: return "the terminal";
    }
    return "other hosts";
}

// Each option given belongs to the host chosen, and has beside it what it goes with.
void checkTogether(const HostCommandLine& line, const std::vector<const Option*>& given) {
    // Grouped by mask so that one message can name all the options of the same hosts. The loop
    // below throws on its first group, the lowest mask: --verbose (1) and --script (4) given with
    // --door report just --verbose.
    std::map<unsigned, std::vector<std::string>> misplaced;
    std::set<std::string> names;
    for (const Option* o : given) {
        names.insert(o->name);
        // One shared bit is enough; the masks need not be equal.
        if (o->hosts & modeHosts(line.mode)) continue;
        std::vector<std::string>& list = misplaced[o->hosts];
        // An option given twice is named once in the message.
        if (std::find(list.begin(), list.end(), o->name) == list.end()) list.push_back(o->name);
    }
    for (const auto& [hosts, list] : misplaced)
        throw CommandLineError(listed(list) + (list.size() == 1 ? " belongs to " : " belong to ") + hostsName(hosts));
    for (const Option* o : given)
        if (o->goesWith && !names.count(o->goesWith)) {
            // The result is used unchecked, so a goesWith must name an entry of the table. The
            // message shows its value too: "--xbin goes with --out DIR".
            const Option* with = findOption(o->goesWith);
            throw CommandLineError(std::string(o->name) + " goes with " + with->name + (with->value ? " " : "") +
                                   (with->value ? with->value : ""));
        }
}

// "[--out DIR [--xbin]]": the option, its value and the options that go with it.
std::string synopsisOf(const Option& o) {
    std::string s = std::string("[") + o.name + (o.value ? std::string(" ") + o.value : "");
    // Compared as std::string, since two char pointers would compare addresses. The recursion ends
    // as long as no chain of goesWith leads back to its start.
    for (const Option& with : kOptions)
        if (with.goesWith && with.goesWith == std::string(o.name)) s += " " + synopsisOf(with);
    return s + "]";
}

// The usage lines: one for each kind of host, then what every host takes.
std::string synopsis(const std::string& name) {
    // As wide as "usage: ", the name and a space, so wrapped pieces line up under the first one:
    // 14 columns for "reader".
    const std::string indent(7 + name.size() + 1, ' ');
    std::string out;
    for (unsigned group : {kInteractive, static_cast<unsigned>(kHeadless), static_cast<unsigned>(kDoor)}) {
        std::vector<std::string> modes, pieces;
        for (const Option& o : kOptions) {
            // Takes options whose hosts all lie within the group: --verbose, for the window alone,
            // counts as interactive.
            if ((o.hosts & group) != o.hosts || o.hosts == kEveryHost) continue;
            // An option that goes with another is left out here because synopsisOf nests it inside
            // that one's brackets.
            if (o.kind == Kind::Mode) modes.push_back(std::string(o.name) + (o.value ? std::string(" ") + o.value : ""));
            else if (!o.goesWith) pieces.push_back(synopsisOf(o));
        }
        std::string joined;
        for (const std::string& m : modes) joined += (joined.empty() ? "" : " | ") + m;
        // Brackets mark the interactive modes as optional; the other groups need one of their
        // modes to be chosen at all.
        pieces.insert(pieces.begin(), group == kInteractive ? "[" + joined + "]" : joined);
        std::string line = (out.empty() ? "usage: " : "       ") + name;
        for (const std::string& p : pieces) {
            // The 1 is the space before the piece. A piece is never split, so one that is too long
            // by itself still goes on a line whole.
            if (line.size() + 1 + p.size() > 92) out += line + "\n", line = indent;
            else line += " ";
            line += p;
        }
        out += line + "\n";
    }
    std::string common;
    for (const Option& o : kOptions)
        if (o.hosts == kEveryHost && o.kind != Kind::Help) common += " " + synopsisOf(o);
    return out + "     and with any of them:" + common + "\n";
}

}  // namespace

std::string hostUsage(const std::string& name, const std::string& captureDir) {
    std::string out = synopsis(name) + "Runs the program on an emulated PC, in the current directory or the one --issue names.\n";
    constexpr std::size_t kColumn = 21;
    for (const Option& o : kOptions) {
        if (o.kind == Kind::Help) continue;
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Heads of up to 19 characters are padded to the column; longer ones get two spaces and
        // push their help to the right. "  --out DIR" is 11 long and gets 10 spaces, "
        // --video-aspect 4:3|square" is 27 and gets two.
        head += head.size() + 2 <= kColumn ? std::string(kColumn - head.size(), ' ') : "  ";
        std::string help = o.help;
        if (std::size_t at = help.find("$DEFAULT"); at != std::string::npos) help.replace(at, 8, captureDir);
        // Indents each further line of the help to the column. The step of kColumn + 1 passes the
        // newline and the spaces just put in.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += kColumn + 1)
            help.insert(at + 1, std::string(kColumn, ' '));
        out += head + help + "\n";
    }
    return out + "\n" + kHostKeysHelp;
}

// Options are applied in the order given, so a repeated one takes its last value.
HostCommandLine parseHostCommandLine(const std::vector<std::string>& args) {
    HostCommandLine line;
    std::vector<const Option*> given;
    const Option* mode = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Option* o = findOption(args[i]);
        if (!o) throw CommandLineError("unknown option " + text::quoted(args[i], 40) + " (see --help)");
        std::string value;
        if (o->value) {
            if (i + 1 >= args.size())
                throw CommandLineError(std::string(o->name) + " needs a value: " + o->name + " " + o->value);
            // The next argument is the value whatever it looks like, even if it begins with
            // dashes.
            value = args[++i];
        }
        long number = checkedValue(*o, value);
        if (o->kind == Kind::Mode) {
            // Compares hosts, not names: --door followed by --stdio is accepted and the later one
            // wins, while --window with --terminal is refused.
            if (mode && mode->hosts != o->hosts)
                throw CommandLineError(std::string(mode->name) + " and " + o->name + ": one host at a time");
            mode = o;
        }
        o->set(line, value, number);
        // Help ends the parse at once: later arguments are not looked at and checkTogether is
        // skipped, but an error before it has already been thrown.
        if (line.help) return line;
        given.push_back(o);
    }
    // Has to wait for the last argument, since --script may come before the --headless it belongs
    // to.
    checkTogether(line, given);
    return line;
}

}  // namespace host
