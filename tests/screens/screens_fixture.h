// Helpers for the screen tests: small issues written into a scratch folder, programs that set
// up the console and run one screen, and readings of the reading-position bar.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "host/headless.h"
#include "host/main_reader.h"
#include "reader/palette.h"
#include "reader/sequence.h"

namespace screens_test {

namespace fs = std::filesystem;
using host::Checkpoint;
using host::HeadlessResult;
using host::Script;

constexpr emu::Nanos kMs = emu::kMillisecond;
constexpr emu::Nanos kPort = emu::kPortAccessCost;
// One fade: 64 levels, each 256 entries of four port accesses and the step's delay.
constexpr emu::Nanos fade(int stepMs) { return 64 * (stepMs * kMs + 1024 * kPort); }
// capturePalette: 256 entries of one index write and three reads.
constexpr emu::Nanos kCapture = 1024 * kPort;

// A duration measured from the key wait where a key was pressed: the keyboard controller hands
// over one byte a millisecond, so the key may reach the program up to a few bytes later.
inline ::testing::AssertionResult tookAfterKey(emu::Nanos actual, emu::Nanos expected) {
    if (actual >= expected && actual <= expected + 3 * kMs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "took " << actual << " ns, expected " << expected
                                         << " ns plus at most 3 ms of key transfer";
}

inline fs::path sampleIssue() { return fs::path(EMAG_BINARY_DIR) / "issue"; }

// The sample issue's section titles as its menu shows them: content/issue/issue.txt's, centred
// in 15 cells.
inline const char* const kSampleTitles[7] = {
    " From Da Staff ", "   The Scene   ", "  Coder Stuff  ", "      Lit      ",
    "    Reviews    ", " Da Interviewz ", "     Bleah     ",
};

// Raw length bytes for an entry's strings; -1 writes the true length.
struct Lengths {
    int author = -1, email = -1, subject = -1;
};

// Writes "hell.no", "fuck.dat" and (when asked) "suck.me" in the formats the reader reads,
// with the sample issue's "reader.dat" (its pictures and section titles) beside them.
class IssueWriter {
public:
    // Appends text records; returns the record number of the first. A lengthByte of -1 writes
    // each line's true length.
    int addLines(const std::vector<std::string>& lines, int lengthByte = -1) {
        int first = static_cast<int>(text_.size() / 79);
        for (const std::string& l : lines) putLenString(text_, 78, l, lengthByte);
        return first;
    }
    // Lines "<tag> line 1" .. "<tag> line n".
    int addNumberedLines(const std::string& tag, int n) {
        std::vector<std::string> lines;
        for (int i = 1; i <= n; ++i) lines.push_back(numberedLine(tag, i));
        return addLines(lines);
    }
    static std::string numberedLine(const std::string& tag, int i) { return tag + " line " + std::to_string(i); }

    // Appends an index entry; returns its articleNumber.
    int addEntry(int section, int lineCount, const std::string& author, const std::string& email,
                 const std::string& subject, int firstLine, Lengths raw = Lengths()) {
        int number = static_cast<int>(index_.size() / 110);
        index_.push_back(static_cast<std::uint8_t>(section));
        index_.push_back(static_cast<std::uint8_t>(lineCount & 0xFF));
        index_.push_back(static_cast<std::uint8_t>((lineCount >> 8) & 0xFF));
        putLenString(index_, 25, author, raw.author);
        putLenString(index_, 40, email, raw.email);
        putLenString(index_, 35, subject, raw.subject);
        for (int b = 0; b < 4; ++b) index_.push_back(static_cast<std::uint8_t>((firstLine >> (8 * b)) & 0xFF));
        return number;
    }
    // Six frames; frame k is filled with the digit k in attribute 0x10+k.
    void addFrames() {
        frames_.clear();
        for (int k = 1; k <= 6; ++k)
            for (int cell = 0; cell < 2000; ++cell) {
                frames_.push_back(static_cast<std::uint8_t>('0' + k));
                frames_.push_back(static_cast<std::uint8_t>(0x10 + k));
            }
    }

    void write(const fs::path& dir) const {
        fs::create_directories(dir);
        writeBytes(dir / "hell.no", index_);
        writeBytes(dir / "fuck.dat", text_);
        if (!frames_.empty()) writeBytes(dir / "suck.me", frames_);
        fs::copy_file(sampleIssue() / "reader.dat", dir / "reader.dat", fs::copy_options::overwrite_existing);
    }

private:
    static void putLenString(std::vector<std::uint8_t>& out, int capacity, const std::string& s, int lengthByte) {
        out.push_back(static_cast<std::uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(s.size())));
        for (int i = 0; i < capacity; ++i)
            out.push_back(i < static_cast<int>(s.size()) ? static_cast<std::uint8_t>(s[i]) : static_cast<std::uint8_t>('~'));
    }
    static void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> index_, text_, frames_;
};

// A scratch folder for one test, removed with it.
struct ScratchDir {
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "suite";
        for (char& c : name)
            if (c == '/') c = '_';
        path = fs::temp_directory_path() / ("emag-screens-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    fs::path path;
};

// The body of the program a test runs: a ProgramInfo entry is a plain function, so the body
// it calls is held here.
inline std::function<void()>& programBody() {
    static std::function<void()> body;
    return body;
}
inline void runProgramBody() { programBody()(); }

// The reader's start-up as far as the screens rely on it: console, break check off, cursor
// hidden, black background, and a captured palette.
inline void readerStartup() {
    platform::consoleStartup();
    platform::setBreakCheck(false);
    platform::setTextBackground(0);
    reader::capturePalette();
}

inline HeadlessResult runBody(const fs::path& dir, std::function<void()> body, const Script& script,
                              bool pictures = false) {
    programBody() = std::move(body);
    emu::MachineConfig config;
    config.workingDirectory = dir;
    host::HeadlessOptions options;
    options.renderPictures = pictures;
    // The body runs with the issue's part loaded from `dir`, as the reader's own run has it.
    return host::runHeadless({"SCREENS", &runProgramBody, nullptr, {}, nullptr, &host::kReaderIssuePart}, config, script, options);
}

inline const Checkpoint& at(const HeadlessResult& r, const std::string& name) {
    const Checkpoint* c = r.find(name);
    if (!c) throw std::runtime_error("no checkpoint " + name + " (" + r.message + ")");
    return *c;
}

// Where two screens differ first, or "" when they are equal.
inline std::string screenDifference(const Checkpoint& a, const Checkpoint& b) {
    for (int i = 0; i < 4000; ++i)
        if (a.screen[i] != b.screen[i])
            return "column " + std::to_string((i % 160) / 2 + 1) + ", row " + std::to_string(i / 160 + 1) +
                   ((i & 1) ? " attribute" : " character");
    return "";
}
inline bool sameDac(const Checkpoint& a, const Checkpoint& b) { return a.dac == b.dac; }

// The shapes the bar gives its two characters.
inline std::array<std::uint8_t, 16> barShape(std::uint8_t mask) {
    std::array<std::uint8_t, 16> rows{};
    rows[3] = rows[4] = rows[5] = rows[9] = mask;
    return rows;
}

// The value the bar on row 23 shows, read back from its cells and the uploaded glyphs; -1
// when the cells or shapes are not a well-formed bar.
inline int barValue(const Checkpoint& c) {
    int q = 0;
    while (q < 13 && c.character(53 + q, 23) == 198) ++q;
    if (q == 13 || c.character(53 + q, 23) != 199) return -1;
    for (int col = 54 + q; col <= 65; ++col)
        if (c.character(col, 23) != ' ') return -1;
    auto full = c.changedGlyphs.find(198);
    auto part = c.changedGlyphs.find(199);
    if (full == c.changedGlyphs.end() || full->second != barShape(0xFF)) return -1;
    if (part == c.changedGlyphs.end()) return -1;
    for (int r = 0; r < 8; ++r)
        if (part->second == barShape(static_cast<std::uint8_t>(0xFF00 >> r))) return q * 8 + r;
    return -1;
}

}  // namespace screens_test
