#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>

#include "host/headless.h"
#include "machine/machine.h"
#include "host/main_reader.h"
#include "reader/issue_names.h"

namespace {

using namespace host;

const ProgramInfo& kReader = kReaderProgram;

std::filesystem::path sampleIssue() { return std::filesystem::path(EMAG_BINARY_DIR) / "issue"; }

// A scratch folder with a copy of the sample issue, less the files a case removes.
struct IssueCopy {
    explicit IssueCopy(const std::string& tag, std::initializer_list<const char*> without = {}) {
        dir = std::filesystem::temp_directory_path() / ("emag-spine-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const char* f : reader::kIssueFiles) std::filesystem::copy_file(sampleIssue() / f, dir / f);
        for (const char* f : without) std::filesystem::remove(dir / f);
    }
    ~IssueCopy() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

emu::MachineConfig in(const std::filesystem::path& dir) {
    emu::MachineConfig c;
    c.workingDirectory = dir;
    return c;
}

// The error code of a whole output that is exactly one line "Runtime error NNN at XXXX:YYYY."
// with CR LF (hexadecimal digits in upper case), or "" for any other output. Written out by
// hand: std::regex trips GCC's maybe-uninitialized warning in optimised sanitizer builds.
std::string errorLineCode(const std::string& out) {
    const std::string head = "Runtime error ", at = " at ", tail = ".\r\n";
    if (out.size() != head.size() + 3 + at.size() + 9 + tail.size()) return "";
    if (out.compare(0, head.size(), head) != 0) return "";
    std::size_t p = head.size();
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(out[p + i]))) return "";
    std::string code = out.substr(p, 3);
    p += 3;
    if (out.compare(p, at.size(), at) != 0) return "";
    p += at.size();
    for (std::size_t i = 0; i < 9; ++i) {
        char c = out[p + i];
        bool ok = i == 4 ? c == ':' : (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
        if (!ok) return "";
    }
    p += 9;
    if (out.compare(p, tail.size(), tail) != 0) return "";
    return code;
}

TEST(ReaderSpine, MissingOpeningFramesStopsBeforeAnythingIsDrawn) {
    IssueCopy issue("nosuck", {"suck.me"});
    HeadlessResult r = runHeadless(kReader, in(issue.dir), {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(errorLineCode(r.standardOutput), "002") << r.standardOutput;
    // The DOS screen stays: the prompt on row 1, the message where the cursor was, the
    // cursor hidden, nothing else written.
    EXPECT_EQ(r.end.text(1, 1, 10), "C:\\>READER");
    EXPECT_EQ(r.end.text(2, 1, 17), "Runtime error 002");
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(r.end.text(row), std::string(80, ' ')) << row;
    EXPECT_FALSE(r.end.cursorVisible);
    EXPECT_EQ(r.end.cursorShape, 0x2607);
    // No palette was captured yet (the saved one is all zero): the palette stays as DOS left it.
    emu::Machine fresh;
    EXPECT_EQ(r.end.dac, fresh.vga().dacTable());
}

TEST(ReaderSpine, MissingIndexStopsAfterTheLetterInAVisiblePalette) {
    IssueCopy issue("nohell", {"hell.no"});
    Script s;
    s.key({"Space"}).snap("letter").key({"Esc"});
    HeadlessResult r = runHeadless(kReader, in(issue.dir), s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(errorLineCode(r.standardOutput), "002") << r.standardOutput;
    // The letter faded to black before the index was read; the error stop brings the palette
    // back to full level before it writes its line.
    const Checkpoint* letter = r.find("letter");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(r.end.dac, letter->dac);
}

TEST(ReaderSpine, ShortIndexStopsWith100) {
    IssueCopy issue("short");
    std::ofstream(issue.dir / "hell.no", std::ios::binary | std::ios::app).put('\x01');
    Script s;
    s.key({"Space"}).key({"Esc"});
    HeadlessResult r = runHeadless(kReader, in(issue.dir), s);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(errorLineCode(r.standardOutput), "100") << r.standardOutput;
}

TEST(ReaderSpine, NoMemoryForTheOpeningFramesIs203) {
    IssueCopy issue("nomem");
    emu::MachineConfig c = in(issue.dir);
    c.freeMemory = 23999;
    HeadlessResult r = runHeadless(kReader, c, {});
    EXPECT_EQ(r.exitCode, 203);
    EXPECT_EQ(errorLineCode(r.standardOutput), "203") << r.standardOutput;
}

TEST(ReaderSpine, IssueOnReadOnlyMediaStillReads) {
    emu::MachineConfig c = in(sampleIssue());
    c.readOnlyMedia = true;
    Script s;
    s.key({"Space"}).key({"Esc"}).key({"Esc"});
    HeadlessResult r = runHeadless(kReader, c, s);
    EXPECT_EQ(r.exitCode, 0) << r.standardOutput;
}

TEST(ReaderSpine, ReadOnlyIssueStillReads) {
    IssueCopy issue("ro");
    for (const char* f : reader::kIssueFiles)
        std::filesystem::permissions(issue.dir / f, std::filesystem::perms::owner_read);
    Script s;
    s.key({"Space"}).key({"Esc"}).key({"Esc"});
    HeadlessResult r = runHeadless(kReader, in(issue.dir), s);
    EXPECT_EQ(r.exitCode, 0) << r.standardOutput;
}

TEST(ReaderSpine, EndsOnTheClosingPicture) {
    Script s;
    s.key({"Space"}).key({"Esc"}).snap("menu").key({"Esc"});
    HeadlessResult r = runHeadless(kReader, in(sampleIssue()), s);
    ASSERT_EQ(r.exitCode, 0) << r.message << r.standardOutput;
    EXPECT_EQ(r.standardOutput, "");
    // Rows 23 to 25 blank in 07h below the picture; the picture wrote rows 1 to 22.
    for (int row = 23; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            ASSERT_EQ(r.end.character(col, row), ' ') << col << "," << row;
            ASSERT_EQ(r.end.attribute(col, row), 0x07) << col << "," << row;
        }
    bool wroteRow22 = false;
    for (int col = 1; col <= 80; ++col) wroteRow22 |= r.end.attribute(col, 22) != 0x07 || r.end.character(col, 22) != ' ';
    EXPECT_TRUE(wroteRow22);
    EXPECT_EQ(r.end.cursorColumn, 1);
    EXPECT_EQ(r.end.cursorRow, 23);
    EXPECT_EQ(r.end.cursorShape, 0x0506);
    EXPECT_TRUE(r.end.cursorVisible);
    ASSERT_TRUE(r.end.console);
    EXPECT_EQ(r.end.console->textAttr, 0x07);
    // From the menu's key wait: fadeOut(5) and fadeIn(5), each 64 steps of 5 ms plus
    // 256 entries of four port writes.
    const Checkpoint* menu = r.find("menu");
    ASSERT_NE(menu, nullptr);
    emu::Nanos fade = 64 * (5 * emu::kMillisecond + 1024 * emu::kPortAccessCost);
    EXPECT_EQ(r.end.time - menu->time, 2 * fade);
    // The palette is back at full level: colour 7 light grey.
    EXPECT_EQ(r.end.dac[7 * 3], 0x2A);
}

}  // namespace
