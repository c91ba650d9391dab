/*
 * Turns the text of a tune into the bytes of a "RAD " module, and prints such bytes as a C++
 * table. A Compiler serves one source: parse() goes through the text line by line and fills the
 * instruments, patterns and order list, then checks what can only be judged once the whole text is
 * read. assemble() lays the result out as bytes and relies on those checks having passed. Which
 * instrument or pattern a line belongs to is state kept between lines, set by the heading lines.
 * An error throws TuneError with the source's name and a line number, so the first one ends the
 * compilation.
 */
#include "tools/radmake/radmake.h"

#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

#include "files/read_file.h"
#include "text/quote.h"
#include "text/strings.h"

namespace radmake {
namespace {

constexpr int kChannels = 9;
constexpr int kLines = 64;
constexpr int kPatterns = 32;
constexpr int kInstruments = 31;
constexpr std::size_t kMaxModule = 65536;

// The register values in the order the source writes them; assemble() reorders them for the
// module. The flags tell a line that was given from one that is absent, since 0 is a valid
// register value. The line number is that of the heading, for errors found after the last line.
struct Instrument {
    std::array<std::uint8_t, 5> modulator{};  // 20h 40h 60h 80h E0h
    std::array<std::uint8_t, 5> carrier{};
    std::uint8_t connection = 0;              // C0h
    bool haveModulator = false, haveCarrier = false, haveConnection = false;
    int line = 0;
};

// The parameter stays unset when the effect number is 0, and then no byte is written for it: the
// length of an entry in the module depends on the effect number.
struct Entry {
    int channel;
    std::uint8_t note;    // the module's note byte
    std::uint8_t effect;  // instrument bits 0-3 and effect number
    std::optional<std::uint8_t> parameter;
};

struct Row {
    int number;
    std::vector<Entry> entries;
};

struct Pattern {
    std::vector<Row> rows;
    int line = 0;
};

// The value is a pattern number, or for a jump the position in the order list to go on from.
struct OrderEntry {
    bool jump;
    int value;
    int line;
};

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

class Compiler {
public:
    Compiler(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    std::vector<std::uint8_t> run() {
        parse();
        return assemble();
    }

private:
    // Being noreturn, it lets callers use a checked value straight after the test, as hexByte and
    // decimal do with their optionals.
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw TuneError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // Gives nothing for an empty word, a negative number or one with characters left over, such as
    // "12x", so that callers can word the error themselves.
    std::optional<int> number(const std::string& w, int base) const {
        if (w.empty()) return std::nullopt;
        std::size_t used = 0;
        long v = 0;
        try {
            v = std::stol(w, &used, base);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (used != w.size() || v < 0) return std::nullopt;
        return static_cast<int>(v);
    }

    std::uint8_t hexByte(const std::string& w, int line, const std::string& what) const {
        auto v = number(w, 16);
        // The length limit is what keeps the value within a byte; a single digit passes too, so
        // "F" gives 0Fh.
        if (w.size() > 2 || !v) fail(line, "'" + w + "' is not a hex byte (" + what + "): write two hex digits, e.g. 3F");
        return static_cast<std::uint8_t>(*v);
    }

    int decimal(const std::string& w, int line, int low, int high, const std::string& what) const {
        auto v = number(w, 10);
        if (!v || *v < low || *v > high)
            fail(line, "'" + w + "' is not a " + what + ": use " + std::to_string(low) + " to " + std::to_string(high));
        return *v;
    }

    void parse();
    void parseInstrumentLine(int line, const std::vector<std::string>& w);
    void parseRow(int line, const std::string& text);
    Entry parseCell(int line, int channel, const std::string& cell) const;
    std::vector<std::uint8_t> assemble() const;

    std::string_view text_;
    std::string file_;
    std::string title_;
    std::optional<int> speed_;
    // Both maps are ordered by number, so assemble() writes instruments and patterns in ascending
    // order whatever their order in the source.
    std::map<int, Instrument> instruments_;
    std::map<int, Pattern> patterns_;
    std::vector<OrderEntry> order_;
    int currentInstrument_ = 0;  // the instrument whose register lines follow, 0 = none
    int currentPattern_ = -1;    // the pattern whose rows follow, -1 = none
};

void Compiler::parse() {
    int lineNumber = 0;
    std::size_t pos = 0;
    // A text that ends in a newline gives one more, empty line here, which is skipped. After the
    // last line pos is one past the size, which ends the loop.
    while (pos <= text_.size()) {
        std::size_t end = text_.find('\n', pos);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view raw = text_.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // A comment starts at a '#' that begins the line or follows a blank: the '#' of a
        // sharp (C#4) is part of its note.
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
                raw = raw.substr(0, i);
                break;
            }
        std::string line = trim(raw);
        if (line.empty()) continue;
        // The test runs after the comment is cut off, so comments may hold other characters. The
        // cast is needed because char may be signed, which would make bytes from 80h up negative.
        for (char c : line)
            if (static_cast<unsigned char>(c) >= 0x80 || (c < 0x20 && c != '\t'))
                fail(lineNumber, "only plain ASCII is allowed outside comments");
        // A leading digit alone marks a pattern row, so no keyword can start with one.
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            parseRow(lineNumber, line);
            continue;
        }
        std::vector<std::string> w = words(line);
        const std::string& keyword = w[0];
        if (keyword == "title") {
            // Cut from the line rather than joined from the words, so that several blanks inside
            // the title survive. The line is trimmed, so the 5 letters of the keyword are at its
            // start.
            title_ = trim(line.substr(5));
            if (title_.size() > 12) fail(lineNumber, "the title has room for 12 characters");
            // A heading closes the section before it: a row or register line that follows is then
            // refused instead of landing in the last pattern or instrument.
            currentInstrument_ = 0, currentPattern_ = -1;
        } else if (keyword == "speed") {
            if (w.size() != 2) fail(lineNumber, "write 'speed N' with N from 1 to 31");
            if (speed_) fail(lineNumber, "the speed is given twice");
            speed_ = decimal(w[1], lineNumber, 1, 31, "speed");
            currentInstrument_ = 0, currentPattern_ = -1;
        } else if (keyword == "instrument") {
            if (w.size() < 2) fail(lineNumber, "write 'instrument N NAME' with N from 1 to 31");
            int n = decimal(w[1], lineNumber, 1, kInstruments, "instrument number");
            if (instruments_.count(n)) fail(lineNumber, "instrument " + std::to_string(n) + " is defined twice");
            // This creates the map entry, which makes the count() test above catch a second
            // definition even if no register lines follow the first.
            instruments_[n].line = lineNumber;
            currentInstrument_ = n, currentPattern_ = -1;
        } else if (keyword == "modulator" || keyword == "carrier" || keyword == "connection") {
            parseInstrumentLine(lineNumber, w);
        } else if (keyword == "order") {
            // Order lines add up: a second one goes on where the first stopped. "order 0 1 >1"
            // plays patterns 0 and 1 and then repeats from position 1.
            for (std::size_t i = 1; i < w.size(); ++i) {
                if (w[i][0] == '>')
                    order_.push_back({true, decimal(w[i].substr(1), lineNumber, 0, 127, "jump target"), lineNumber});
                else
                    order_.push_back({false, decimal(w[i], lineNumber, 0, kPatterns - 1, "pattern number"), lineNumber});
            }
            currentInstrument_ = 0, currentPattern_ = -1;
        } else if (keyword == "pattern") {
            if (w.size() != 2) fail(lineNumber, "write 'pattern N' with N from 0 to 31");
            int n = decimal(w[1], lineNumber, 0, kPatterns - 1, "pattern number");
            if (patterns_.count(n)) fail(lineNumber, "pattern " + std::to_string(n) + " is defined twice");
            patterns_[n].line = lineNumber;
            currentInstrument_ = 0, currentPattern_ = n;
        } else {
            fail(lineNumber, "'" + keyword + "' is not a keyword: use title, speed, instrument, modulator, carrier, "
                             "connection, order or pattern, or start a pattern row with its line number");
        }
    }
    if (!speed_) fail(1, "the tune has no 'speed' line: add one, e.g. 'speed 8'");
    // These checks wait for the end of the text, because an order line may name patterns defined
    // further down and a jump may point at a later entry.
    for (const auto& [n, ins] : instruments_)
        if (!ins.haveModulator || !ins.haveCarrier || !ins.haveConnection)
            fail(ins.line, "instrument " + std::to_string(n) + " needs a modulator, a carrier and a connection line");
    if (order_.empty()) fail(1, "the tune has no 'order' line: add one listing the patterns to play");
    // Entry 128 is the first one too many, so the error names the line it stands on.
    if (order_.size() > 128) fail(order_[128].line, "the order list has room for 128 entries");
    if (order_[0].jump) fail(order_[0].line, "the order list must start with a pattern, not a jump");
    for (const OrderEntry& e : order_) {
        // This has to come before the next test, which uses the target as an index into the list.
        if (e.jump && e.value >= static_cast<int>(order_.size()))
            fail(e.line, "jump target >" + std::to_string(e.value) + " lies past the order list's end");
        if (e.jump && order_[static_cast<std::size_t>(e.value)].jump)
            fail(e.line, "jump target >" + std::to_string(e.value) + " is itself a jump: point at a pattern");
        if (!e.jump && !patterns_.count(e.value))
            fail(e.line, "pattern " + std::to_string(e.value) + " is in the order list but not defined");
    }
}

void Compiler::parseInstrumentLine(int line, const std::vector<std::string>& w) {
    // Past this test the instrument is known to exist, as its heading line made it; without it the
    // lookup below would create an instrument 0.
    if (currentInstrument_ == 0) fail(line, "'" + w[0] + "' belongs under an 'instrument' line");
    Instrument& ins = instruments_[currentInstrument_];
    if (w[0] == "connection") {
        if (w.size() != 2) fail(line, "write 'connection HH' (register C0h: feedback and connection)");
        if (ins.haveConnection) fail(line, "the connection is given twice");
        ins.connection = hexByte(w[1], line, "C0h");
        ins.haveConnection = true;
        return;
    }
    bool modulator = w[0] == "modulator";
    if (w.size() != 6) fail(line, "write '" + w[0] + " HH HH HH HH HH' (registers 20h 40h 60h 80h E0h)");
    bool& have = modulator ? ins.haveModulator : ins.haveCarrier;
    if (have) fail(line, "the " + w[0] + " is given twice");
    auto& regs = modulator ? ins.modulator : ins.carrier;
    static const char* kGroups[5] = {"20h", "40h", "60h", "80h", "E0h"};
    // Word 0 is the keyword, so value i is word i + 1. The flag is set only once the five values
    // have been read.
    for (int i = 0; i < 5; ++i) regs[static_cast<std::size_t>(i)] = hexByte(w[static_cast<std::size_t>(i) + 1], line, kGroups[i]);
    have = true;
}

void Compiler::parseRow(int line, const std::string& text) {
    if (currentPattern_ < 0) fail(line, "a pattern row belongs under a 'pattern' line");
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        // With no further bar the rest of the text is the last cell. A bar at the end of the row
        // therefore gives one more, empty cell, which counts towards the limit of 9.
        cells.push_back(trim(std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    Row row;
    row.number = decimal(cells[0], line, 0, kLines - 1, "line number");
    if (cells.size() - 1 > kChannels) fail(line, "a row has room for 9 channels");
    Pattern& pattern = patterns_[currentPattern_];
    if (!pattern.rows.empty() && pattern.rows.back().number >= row.number)
        fail(line, "line " + std::to_string(row.number) + " comes after line " +
                       std::to_string(pattern.rows.back().number) + ": write the rows in ascending order, each once");
    for (std::size_t c = 1; c < cells.size(); ++c) {
        if (cells[c].empty()) continue;
        Entry e = parseCell(line, static_cast<int>(c - 1), cells[c]);
        // A cell such as "--- .. ..." says nothing, so it takes no room in the module.
        if (e.note != 0 || (e.effect & 0x0F) != 0) row.entries.push_back(e);
    }
    // A row without entries cannot be stored: the end of a record is marked on the channel byte of
    // its last entry, and there would be none to carry the mark.
    if (!row.entries.empty()) pattern.rows.push_back(row);
}

// A cell is "NOTE INSTRUMENT EFFECT": C-4 or C#4 (scientific pitch, C#0 to C8), "off" for a
// key-off, "---" for none; two hex digits or ".."; an effect digit and a hex parameter or "...".
Entry Compiler::parseCell(int line, int channel, const std::string& cell) const {
    std::vector<std::string> w = words(cell);
    std::string where = "channel " + std::to_string(channel) + ": ";
    if (w.size() != 3) fail(line, where + "'" + cell + "' should be three parts: note, instrument, effect (e.g. 'C-4 01 ...')");
    Entry e{channel, 0, 0, std::nullopt};

    int instrument = 0;
    if (w[1] != "..") {
        auto v = number(w[1], 16);
        if (w[1].size() != 2 || !v || *v < 1 || *v > kInstruments)
            fail(line, where + "'" + w[1] + "' is not an instrument: use 01 to 1F (hex) or '..'");
        instrument = *v;
        // Cells are checked while the text is being read, so an instrument has to be defined above
        // the rows that use it.
        if (!instruments_.count(instrument)) fail(line, where + "instrument " + std::to_string(instrument) + " is not defined");
    }

    std::string note = text::upperAscii(w[0]);
    if (note == "OFF") {
        // Key-off shares the low four bits with the notes, which use 1 to 12.
        e.note = 15;
    } else if (note != "---") {
        static const std::map<std::string, int> kNames = {{"C-", 0}, {"C#", 1}, {"D-", 2},  {"D#", 3},
                                                          {"E-", 4}, {"F-", 5}, {"F#", 6},  {"G-", 7},
                                                          {"G#", 8}, {"A-", 9}, {"A#", 10}, {"B-", 11}};
        // The length is tested first, so that note[2] below is there to be read.
        auto it = note.size() == 3 ? kNames.find(note.substr(0, 2)) : kNames.end();
        if (it == kNames.end() || !std::isdigit(static_cast<unsigned char>(note[2])))
            fail(line, where + "'" + w[0] + "' is not a note: write C-4, C#4 ... B-4, 'off' or '---'");
        int octave = note[2] - '0';
        // The module counts each block from C sharp up to the C above it.
        int block = it->second == 0 ? octave - 1 : octave;
        // C-4 gives block 3 and value 12, byte 3Ch; C#4 gives block 4 and value 1, byte 41h. C-0
        // would need block -1 and is refused, while C-8 still fits as block 7, value 12.
        int value = it->second == 0 ? 12 : it->second;
        if (block < 0 || block > 7) fail(line, where + "'" + w[0] + "' is out of range: the notes run from C#0 to C-8");
        e.note = static_cast<std::uint8_t>(block << 4 | value);
    }
    if (instrument != 0 && e.note == 0)
        fail(line, where + "an instrument without a note does nothing: give a note or 'off'");
    // The instrument number is split over two bytes: bit 4 goes to bit 7 of the note byte, bits
    // 0-3 to the upper half of the effect byte. Instrument 12h playing C-4 with effect C gives the
    // bytes BCh and 2Ch.
    if (instrument & 0x10) e.note |= 0x80;
    e.effect = static_cast<std::uint8_t>((instrument & 0x0F) << 4);

    if (w[2] != "...") {
        // The first character is the effect and the other two its parameter: "C20" is effect 12
        // with parameter 20h. Effect 0 means no effect, so "000" is taken and adds nothing.
        auto effect = number(w[2].substr(0, 1), 16);
        if (w[2].size() != 3 || !effect) fail(line, where + "'" + w[2] + "' is not an effect: write one hex digit and a hex parameter (e.g. C20) or '...'");
        std::uint8_t parameter = hexByte(w[2].substr(1), line, "effect parameter");
        if (*effect == 0) {
            if (parameter != 0) fail(line, where + "effect 0 takes no parameter");
        } else {
            e.effect = static_cast<std::uint8_t>(e.effect | *effect);
            e.parameter = parameter;
        }
    }
    return e;
}

// Order of the module: tag and title (16 bytes), version, speed, instruments, order list, 32
// pattern offsets, patterns. It needs the checks at the end of parse(), above all that the speed
// is set.
std::vector<std::uint8_t> Compiler::assemble() const {
    std::vector<std::uint8_t> m = {'R', 'A', 'D', ' '};
    std::string title = title_;
    // Pads a short title with blanks; parse() has refused titles over 12 characters, so nothing is
    // cut off here.
    title.resize(12, ' ');
    m.insert(m.end(), title.begin(), title.end());
    m.push_back(0x10);
    m.push_back(static_cast<std::uint8_t>(*speed_));  // no description
    for (const auto& [n, ins] : instruments_) {
        m.push_back(static_cast<std::uint8_t>(n));
        const auto& mod = ins.modulator;
        const auto& car = ins.carrier;
        // The carrier's value comes before the modulator's in each pair, and the connection byte
        // stands before the E0h pair. This differs from the source, where each operator has its
        // own line.
        for (std::uint8_t b : {car[0], mod[0], car[1], mod[1], car[2], mod[2], car[3], mod[3], ins.connection,
                               car[4], mod[4]})
            m.push_back(b);
    }
    // A 0 in place of an instrument number ends the list, which works because instruments are
    // numbered from 1.
    m.push_back(0);
    m.push_back(static_cast<std::uint8_t>(order_.size()));
    // Bit 7 marks a jump. Pattern numbers up to 31 and jump targets up to 127 leave it free.
    for (const OrderEntry& e : order_) m.push_back(static_cast<std::uint8_t>(e.jump ? 0x80 | e.value : e.value));
    std::size_t table = m.size();
    // The table is reserved as zeros and filled in as the patterns are placed, since their offsets
    // depend on the size of those before them. It is kept as an index because push_back may move
    // the vector's storage.
    m.resize(m.size() + 2 * kPatterns, 0);
    for (const auto& [n, pattern] : patterns_) {
        if (pattern.rows.empty()) continue;  // an empty pattern keeps the offset 0
        std::size_t at = m.size();
        // The start of a pattern has to fit a 16-bit offset. It is stored low byte first: 012Ch
        // becomes 2Ch 01h.
        if (at >= kMaxModule) fail(pattern.line, "the module grows past 65,536 bytes");
        m[table + 2 * static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(at & 0xFF);
        m[table + 2 * static_cast<std::size_t>(n) + 1] = static_cast<std::uint8_t>(at >> 8);
        for (std::size_t r = 0; r < pattern.rows.size(); ++r) {
            const Row& row = pattern.rows[r];
            // Bit 7 marks the pattern's last row here, and the row's last entry on the channel
            // byte below. Line numbers up to 63 and channels up to 8 leave the bit free.
            m.push_back(static_cast<std::uint8_t>(row.number | (r + 1 == pattern.rows.size() ? 0x80 : 0)));
            for (std::size_t i = 0; i < row.entries.size(); ++i) {
                const Entry& e = row.entries[i];
                m.push_back(static_cast<std::uint8_t>(e.channel | (i + 1 == row.entries.size() ? 0x80 : 0)));
                m.push_back(e.note);
                m.push_back(e.effect);
                if (e.parameter) m.push_back(*e.parameter);
            }
        }
    }
    // The test in the loop sees only where a pattern starts; one that starts below the limit can
    // still run past it. A module of exactly 65,536 bytes passes.
    if (m.size() > kMaxModule) fail(1, "the module grows past 65,536 bytes");
    return m;
}

}  // namespace

// The compiler keeps only a view of the text, which is enough because it is gone before this
// returns. The name serves error messages alone.
std::vector<std::uint8_t> compileTune(std::string_view text, const std::string& sourceName) {
    return Compiler(text, sourceName).run();
}

std::vector<std::uint8_t> compileTuneFile(const std::filesystem::path& file) {
    // A tune source is text a person writes; far more is no tune.
    constexpr std::size_t kLimit = 4u << 20;
    std::string text, why;
    if (!files::readBounded(file, kLimit, text, why))
        throw TuneError(text::quotedName(file.string()) + ":0: cannot read the file: " + why);
    return compileTune(text, text::quotedName(file.string()));
}

std::string moduleAsCpp(const std::vector<std::uint8_t>& module, const std::string& qualifiedName,
                        const std::string& sourceName) {
    std::string ns, name = qualifiedName;
    // Splitting at the last "::" keeps nested namespaces whole: "a::b::kTune" gives namespace a::b
    // and the name kTune. Without "::" the table goes in the global namespace.
    if (std::size_t colons = qualifiedName.rfind("::"); colons != std::string::npos) {
        ns = qualifiedName.substr(0, colons);
        name = qualifiedName.substr(colons + 2);
    }
    std::ostringstream out;
    out << "// Made by radmake from " << sourceName << "; edit that file, not this one.\n"
        << "#include <cstddef>\n#include <cstdint>\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    // A const at namespace scope is local to its source file unless it was declared extern before,
    // so without these declarations other files could not link to the table.
    out << "extern const std::uint8_t " << name << "[];\nextern const std::size_t " << name << "Length;\n\n";
    out << "const std::uint8_t " << name << "[" << module.size() << "] = {";
    static const char* kHex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < module.size(); ++i) {
        // Starts a new line of the table after every 16 bytes.
        if (i % 16 == 0) out << "\n   ";
        out << " 0x" << kHex[module[i] >> 4] << kHex[module[i] & 15] << ",";
    }
    out << "\n};\nconst std::size_t " << name << "Length = sizeof " << name << ";\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
    return out.str();
}

}  // namespace radmake
