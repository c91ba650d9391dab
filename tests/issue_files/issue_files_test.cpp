// The reader's data-file operations, run on an emulated machine over files the tests write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "reader/issue_files.h"
#include "machine/machine.h"
#include "host/runner.h"
#include "reader/issue_names.h"
#include "reader/sequence.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The program a test runs: whatever the test put here.
std::function<void()> gProgram;
// Calls whatever gProgram holds at that moment, so run() stores the body there before it hands
// this function to host::runProgram.
void runTestProgram() { gProgram(); }

// The tests fill this by position, as in {2, 1, "a", "b", "c", 0}, so the order of the fields
// matters. An empty {} gives an entry in section 1 with one line.
struct EntrySpec {
    int section = 1;
    int lineCount = 1;
    std::string author = "author";
    std::string email = "mail@example.org";
    std::string subject = "subject";
    std::int32_t firstLine = 0;
    int authorLength = -1;  // a length byte other than the text's own
    int subjectLength = -1;
};

// A field of 1 + capacity bytes; the bytes behind the text are filled with junk, which
// must never be shown.
void putLenString(Bytes& out, std::size_t offset, int capacity, const std::string& text, int lengthByte) {
    out[offset] = static_cast<std::uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(text.size()));
    for (int i = 0; i < capacity; ++i)
        out[offset + 1 + i] = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i]) : 0xAA;
}

// Builds one 110-byte record: section at 0, line count at 1-2, author at 3-28, email at 29-69,
// subject at 70-105 and first line at 106-109. A text field is one length byte plus 25, 40 or 35
// characters, so a change to one capacity moves all that follows it.
Bytes entryBytes(const EntrySpec& e) {
    Bytes b(110, 0);
    b[0] = static_cast<std::uint8_t>(e.section);
    // Low byte first: 0x0102 becomes 02 01, and -2 becomes FE FF, which a signed 16-bit field
    // reads back as -2.
    b[1] = static_cast<std::uint8_t>(e.lineCount & 0xFF);
    b[2] = static_cast<std::uint8_t>((e.lineCount >> 8) & 0xFF);
    putLenString(b, 3, 25, e.author, e.authorLength);
    putLenString(b, 29, 40, e.email, -1);
    putLenString(b, 70, 35, e.subject, e.subjectLength);
    auto u = static_cast<std::uint32_t>(e.firstLine);
    for (int i = 0; i < 4; ++i) b[106 + i] = static_cast<std::uint8_t>(u >> (8 * i));
    return b;
}

// Joins the records with no header or gap, so entry n starts at byte n * 110 and an empty list
// gives an empty file.
Bytes indexBytes(const std::vector<EntrySpec>& entries) {
    Bytes out;
    for (const auto& e : entries) {
        Bytes b = entryBytes(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Record n reads "line n" and is padded with junk.
Bytes lineBytes(int records) {
    Bytes out;
    for (int n = 0; n < records; ++n) {
        // One length byte and 78 characters, so record n starts at byte 79 * n.
        Bytes r(79, 0xAA);
        std::string text = "line " + std::to_string(n);
        r[0] = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), r.begin() + 1);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

std::string text(const reader::ArticleLine& line) {
    return std::string(reinterpret_cast<const char*>(line.characters()), line.length());
}
template <int N>
std::string text(const reader::LenString<N>& s) {
    return std::string(reinterpret_cast<const char*>(s.characters()), s.length());
}

// Gives a test a scratch folder for the machine's files. write() puts a data file there, run()
// executes reader code on a new machine, and output() and dos() then show what that machine left
// behind. The members are public because the setUp functions of FailureCase reach them through an
// IssueFiles reference, which protected access would refuse from a derived test class.
class IssueFiles : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = test_support::freshTestDir("issue_files_tmp");
    }
    void TearDown() override {
        std::error_code ec;
        // Some tests take rights away from the data files, so these are given back before the
        // folder is deleted. The folder comes first, because listing it needs rights on the folder
        // itself.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& f : fs::directory_iterator(dir_, ec))
            fs::permissions(f.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs `body` as the program; the exit code (0 when it returns).
    int run(std::function<void()> body) {
        // A new machine for each run lets output, open handles and live blocks start afresh. It is
        // kept afterwards for output() and dos(), which must not be called before the first run().
        machine_ = std::make_unique<emu::Machine>(emu::MachineConfig{dir_, "READER", 400 * 1024});
        gProgram = std::move(body);
        return host::runProgram(*machine_, runTestProgram);
    }
    std::string output() const { return machine_->dos().standardOutput(); }
    emu::Dos& dos() { return machine_->dos(); }

    fs::path dir_;
    std::unique_ptr<emu::Machine> machine_;
};

// ---------------------------------------------------------------------------------------
// Record layouts

TEST_F(IssueFiles, IndexEntryFieldsAreReadFromTheirOffsetsLittleEndian) {
    EntrySpec first;
    EntrySpec second{6, 0x0102, "Some Author", "who@where.example", "A subject of some length", 0x01020304};
    EntrySpec negative{3, -2, "", "", "x", -7};
    write("hell.no", indexBytes({first, second, negative}));

    reader::ArticleEntry e{}, n{};
    ASSERT_EQ(run([&] {
                  // Entry numbers start at 0, so 1 and 2 are the second and third records, at
                  // bytes 110 and 220. The results go into locals outside the program, to be
                  // compared once it has ended.
                  e = reader::readIndexEntry(1);
                  n = reader::readIndexEntry(2);
              }),
              0);
    EXPECT_EQ(e.section, 6);
    EXPECT_EQ(e.lineCount, 0x0102);
    EXPECT_EQ(text(e.author), "Some Author");
    EXPECT_EQ(text(e.email), "who@where.example");
    EXPECT_EQ(text(e.subject), "A subject of some length");
    EXPECT_EQ(e.firstLine, 0x01020304);
    EXPECT_EQ(n.lineCount, -2);
    EXPECT_EQ(n.firstLine, -7);
    EXPECT_EQ(n.author.length(), 0);
    EXPECT_EQ(dos().openHandles(), 0);
}

TEST_F(IssueFiles, ArticleLinesAreTheRunFromFirstLineAndTheRestIsEmpty) {
    write("fuck.dat", lineBytes(300));
    struct Case {
        std::int32_t firstLine;
        int lineCount;
        int expectLines;  // lines that arrive; the buffer holds 225
    } cases[] = {{2, 3, 3}, {0, 225, 225}, {10, 290, 225}, {5, 0, 0}, {5, -4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("firstLine " + std::to_string(c.firstLine) + " lineCount " + std::to_string(c.lineCount));
        std::vector<std::string> got;
        ASSERT_EQ(run([&] {
                      reader::ArticleBuffer* b =
                          reader::readArticleLines(c.firstLine, static_cast<std::int16_t>(c.lineCount));
                      // Line numbers start at 1 here. The texts are copied out because the block
                      // is released before the program ends.
                      for (int i = 1; i <= reader::kMaxArticleLines; ++i) got.push_back(text(*reader::articleLine(*b, i)));
                      reader::releaseBlock(b);
                  }),
                  0);
        for (int i = 0; i < reader::kMaxArticleLines; ++i)
            EXPECT_EQ(got[i], i < c.expectLines ? "line " + std::to_string(c.firstLine + i) : "") << "line " << i + 1;
        EXPECT_EQ(dos().openHandles(), 0);
        EXPECT_EQ(dos().liveBlocks(), 0);
    }
}

TEST_F(IssueFiles, ArticleLineOutsideTheBufferIsNone) {
    // Numbers 1 to 225 map to lines[0] to lines[224], and the neighbours on both sides of that
    // range give a null pointer.
    reader::ArticleBuffer b{};
    EXPECT_EQ(reader::articleLine(b, 0), nullptr);
    EXPECT_EQ(reader::articleLine(b, 226), nullptr);
    EXPECT_EQ(reader::articleLine(b, 225), &b.lines[224]);
}

TEST_F(IssueFiles, OpeningFramesAreSixScreensAndAShortFileLeavesTheRestBlank) {
    // 24000 bytes are six screens of 4000. With 9000 there are two whole screens and 1000 bytes of
    // the third, and the rest must read as zero.
    for (int size : {24000, 9000}) {
        SCOPED_TRACE("suck.me of " + std::to_string(size) + " bytes");
        Bytes frames(size);
        // The low four bits hold the screen number, 1 to 6, and the high four hold i % 7. No
        // written byte is therefore 0, which stands for blank below, and a read shifted by one
        // byte shows. Byte 4000 is 2 + 3 * 16 = 50.
        for (int i = 0; i < size; ++i) frames[i] = static_cast<std::uint8_t>(i / 4000 + 1 + (i % 7) * 16);
        write("suck.me", frames);
        Bytes got;
        ASSERT_EQ(run([&] {
                      reader::OpeningFrames* f = reader::readOpeningFrames();
                      auto* p = reinterpret_cast<const std::uint8_t*>(f);
                      got.assign(p, p + sizeof(reader::OpeningFrames));
                      reader::releaseBlock(f);
                  }),
                  0);
        for (int i = 0; i < 24000; ++i) ASSERT_EQ(got[i], i < size ? frames[i] : 0) << "byte " << i;
        EXPECT_EQ(dos().openHandles(), 0);
    }
}

// ---------------------------------------------------------------------------------------
// Failures end the program with the DOS error number or 100

// "Runtime error NNN at XXXX:YYYY." and CR LF, with four upper-case hex digits each side.
bool isErrorLine(const std::string& out, const std::string& code) {
    const std::string head = "Runtime error " + code + " at ";
    // The exact length is settled first, which keeps the indexing below inside the string.
    if (out.size() != head.size() + 9 + 3 || out.compare(0, head.size(), head) != 0) return false;
    for (std::size_t i = 0; i < 9; ++i) {
        char c = out[head.size() + i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        // Position 4 must be the colon and the other eight upper-case hex digits, as in 12AB:00FF.
        if (i == 4 ? c != ':' : !hex) return false;
    }
    return out.compare(head.size() + 9, 3, ".\r\n") == 0;
}

// One way to fail: setUp prepares the folder, operation then runs as the program, and code is
// expected both as the exit code and, in three digits, in the error line.
struct FailureCase {
    const char* name;
    std::function<void(IssueFiles&)> setUp;
    std::function<void()> operation;
    int code;
};

using IssueFileFailures = IssueFiles;

TEST_F(IssueFileFailures, EachOperationStopsWithItsErrorNumber) {
    auto lines = [](std::int32_t first, int count) {
        // Captures by value, because first and count are gone by the time the returned function
        // runs. The buffer is not released, as these cases expect the call to end the program.
        return [=] { reader::readArticleLines(first, static_cast<std::int16_t>(count)); };
    };
    auto index = [] {
        static reader::SectionIndex si;
        reader::loadSectionIndex(si);
    };
    // The numbers sit just past a limit. Two entries are 0 and 1, so entry 2 would start at the
    // end of the file; lines(8, 3) needs records 8 to 10 of a file that ends with 9; and
    // 0x7FFFFFF0 * 79 does not fit in a 32-bit offset. An absent file gives 2, a folder in its
    // place 5, and a position or read that cannot be satisfied 100.
    const std::vector<FailureCase> cases = {
        {"suck.me missing", [](IssueFiles&) {}, [] { reader::readOpeningFrames(); }, 2},
        {"hell.no missing", [](IssueFiles&) {}, index, 2},
        {"hell.no missing for one entry", [](IssueFiles&) {}, [] { reader::readIndexEntry(0); }, 2},
        {"fuck.dat missing", [](IssueFiles& t) { t.write("hell.no", indexBytes({{}})); },
         lines(0, 1), 2},
        {"hell.no empty", [](IssueFiles& t) { t.write("hell.no", {}); }, index, 100},
        {"entry past the end of hell.no",
         [](IssueFiles& t) { t.write("hell.no", indexBytes({{}, {}})); },
         [] { reader::readIndexEntry(2); }, 100},
        {"negative article number",
         [](IssueFiles& t) { t.write("hell.no", indexBytes({{}})); },
         [] { reader::readIndexEntry(-1); }, 100},
        {"lines past the end of fuck.dat",
         [](IssueFiles& t) { t.write("fuck.dat", lineBytes(10)); }, lines(8, 3), 100},
        {"partial last line record",
         [](IssueFiles& t) {
             // Leaves 236 of 237 bytes: records 0 and 1 are whole, and record 2 lacks its last
             // byte.
             Bytes b = lineBytes(3);
             b.pop_back();
             t.write("fuck.dat", b);
         },
         lines(0, 3), 100},
        {"negative first line",
         [](IssueFiles& t) { t.write("fuck.dat", lineBytes(10)); }, lines(-1, 2), 100},
        {"first line beyond any DOS offset",
         [](IssueFiles& t) { t.write("fuck.dat", lineBytes(10)); },
         lines(0x7FFFFFF0, 1), 100},
        {"a folder where hell.no should be", [](IssueFiles& t) { fs::create_directory(t.dir_ / "hell.no"); }, index, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of an earlier case would spoil the next one: the last case makes a folder named
        // hell.no, which cannot be done while a file of that name is there.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.setUp(*this);
        EXPECT_EQ(run(c.operation), c.code);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%03d", c.code);
        EXPECT_TRUE(isErrorLine(output(), expected)) << output();
    }
}

// The reader only reads its files, so an issue with the read-only attribute (or on a medium
// that refuses writing) works.
TEST_F(IssueFiles, ReadOnlyFilesAreRead) {
    write("suck.me", Bytes(24000, 7));
    write("hell.no", indexBytes({{2, 1, "a", "b", "c", 0}}));
    write("fuck.dat", lineBytes(1));
    // Comes after the writing, since an ordinary user could not open the files for writing again.
    // By default fs::permissions replaces the whole mode, so no write right is left.
    for (const char* name : reader::kDataFiles)
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    reader::SectionIndex index{};
    ASSERT_EQ(run([&] {
                  // One run goes through four reading operations, and the last takes its first
                  // line and count from the entry read before it. Both buffers are released, as
                  // the check of liveBlocks() below requires.
                  reader::releaseBlock(reader::readOpeningFrames());
                  reader::loadSectionIndex(index);
                  reader::ArticleEntry e = reader::readIndexEntry(0);
                  reader::releaseBlock(reader::readArticleLines(e.firstLine, e.lineCount));
              }),
              0)
        << output();
    EXPECT_EQ(reader::sectionTables(index, 2).count, 1);
    EXPECT_EQ(dos().liveBlocks(), 0);
}

TEST_F(IssueFiles, FileTheUserMayNotReadIsRefusedWith005) {
    write("hell.no", indexBytes({{}}));
    fs::permissions(dir_ / "hell.no", fs::perms::none);
    // A user such as root can read the file in spite of its mode. No refusal can be seen then, so
    // the test is skipped.
    if (::access((dir_ / "hell.no").c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights to read any file";
    reader::SectionIndex index{};
    EXPECT_EQ(run([&] { reader::loadSectionIndex(index); }), 5);
}

// ---------------------------------------------------------------------------------------
// The section index

TEST_F(IssueFiles, ArticleNumbersCountAcrossSectionsInFileOrder) {
    // The article number is the position in the file, so section 2 gets numbers 0 and 2 and
    // section 1 gets 1. Counting within each section would give section 2 the numbers 0 and 1
    // instead.
    write("hell.no", indexBytes({{2, 1, "A0", "", "S0", 0}, {1, 1, "A1", "", "S1", 0}, {2, 1, "A2", "", "S2", 0}}));
    reader::SectionIndex index{};
    std::vector<std::int32_t> visited;
    ASSERT_EQ(run([&] {
                  reader::forEachIndexEntry(
                      [](const reader::ArticleEntry&, std::int32_t n, void* v) {
                          static_cast<std::vector<std::int32_t>*>(v)->push_back(n);
                      },
                      &visited);
                  reader::loadSectionIndex(index);
              }),
              0);
    EXPECT_EQ(visited, (std::vector<std::int32_t>{0, 1, 2}));
    const auto& two = reader::sectionTables(index, 2);
    ASSERT_EQ(two.count, 2);
    EXPECT_EQ(two.articleNumbers[0], 0);
    EXPECT_EQ(two.articleNumbers[1], 2);
    EXPECT_EQ(text(two.subjects[1]), "S2");
    EXPECT_EQ(text(two.authors[1]), "A2");
    const auto& one = reader::sectionTables(index, 1);
    ASSERT_EQ(one.count, 1);
    EXPECT_EQ(one.articleNumbers[0], 1);
    EXPECT_EQ(text(one.subjects[0]), "S1");
    for (int s = 3; s <= 7; ++s) EXPECT_EQ(reader::sectionTables(index, s).count, 0);
    EXPECT_EQ(dos().openHandles(), 0);
}

TEST_F(IssueFiles, PartialLastIndexRecordStopsAfterEveryWholeEntryIsIn) {
    for (int n : {1, 3}) {
        SCOPED_TRACE(std::to_string(n) + " whole entries");
        std::vector<EntrySpec> entries;
        for (int i = 0; i < n; ++i) entries.push_back({i % 2 + 1, 1, "A" + std::to_string(i), "", "S", 0});
        Bytes b = indexBytes(entries);
        // The file is now 111 or 331 bytes long: enough to begin a further record but not to
        // finish it.
        b.push_back(1);
        write("hell.no", b);
        reader::SectionIndex index{};
        EXPECT_EQ(run([&] { reader::loadSectionIndex(index); }), 100);
        // The index belongs to the test, so what was stored before the program stopped with 100
        // can still be counted. Three entries go to sections 1, 2 and 1, giving 2 + 1.
        EXPECT_EQ(reader::sectionTables(index, 1).count + reader::sectionTables(index, 2).count, n);
        EXPECT_EQ(text(reader::sectionTables(index, 1).authors[0]), "A0");
    }
}

TEST_F(IssueFiles, EntriesWithoutRoomInTheTablesAreLeftOut) {
    std::vector<EntrySpec> entries;
    // Sections 0, 8 and 255 lie outside 1 to 7. These entries still use up article numbers 0 to 2,
    // so section 3 starts at number 3.
    entries.push_back({0, 1, "zero", "", "s", 0});
    entries.push_back({8, 1, "eight", "", "s", 0});
    entries.push_back({255, 1, "ff", "", "s", 0});
    // Eleven entries, numbers 3 to 13, for a table of ten: number 13 has to be left out.
    for (int i = 0; i < 11; ++i) entries.push_back({3, 1, "in three " + std::to_string(i), "", "s", 0});
    // Length bytes claiming more than the fields hold.
    entries.push_back({4, 1, "long author", "", "long subject", 0, 200, 36});
    // An article number past what the tables' 8-bit slots hold.
    while (entries.size() < 256) entries.push_back({0, 1, "pad", "", "s", 0});
    entries.push_back({5, 1, "article 256", "", "s", 0});
    write("hell.no", indexBytes(entries));

    reader::SectionIndex index{};
    // Mark every slot so that stray writes show.
    std::memset(&index, 0x5A, sizeof index);
    ASSERT_EQ(run([&] { reader::loadSectionIndex(index); }), 0);

    const auto& three = reader::sectionTables(index, 3);
    ASSERT_EQ(three.count, 10);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(three.articleNumbers[j], 3 + j);
        EXPECT_EQ(text(three.authors[j]), "in three " + std::to_string(j));
    }
    const auto& four = reader::sectionTables(index, 4);
    ASSERT_EQ(four.count, 1);
    EXPECT_EQ(four.authors[0].size, 25);
    EXPECT_EQ(four.subjects[0].size, 35);
    // The length was cut from 200 to 25, but the text has 11 characters. The other 14 are junk, so
    // they are not compared.
    EXPECT_EQ(text(four.authors[0]).substr(0, 11), "long author");
    EXPECT_EQ(reader::sectionTables(index, 5).count, 0);
    // The counts were filled with 0x5A before the call, so zeros here show that loading also
    // resets sections that get no entries.
    for (int s : {1, 2, 6, 7}) EXPECT_EQ(reader::sectionTables(index, s).count, 0) << "section " << s;
    // Slot 2 of section 4 was never written.
    EXPECT_EQ(four.articleNumbers[1], 0x5A);
}

// However large the index, the walk stops where no record can matter any more.
TEST_F(IssueFiles, AHugeIndexIsWalkedNoFurtherThanItsArticleNumbersReach) {
    std::vector<EntrySpec> entries(1000, {1, 1, "A", "", "S", 0});
    write("hell.no", indexBytes(entries));
    int visits = 0;
    EXPECT_EQ(run([&] {
                  reader::forEachIndexEntry([](const reader::ArticleEntry&, std::int32_t, void* count) { ++*static_cast<int*>(count); },
                                            &visits);
              }),
              0);
    // A walk to the end of the file would count 1000. Stopping early is a normal end, hence the
    // exit code 0 above.
    EXPECT_EQ(visits, reader::kMostIndexRecords);
}

TEST(LenString, LengthNeverExceedsTheCapacity) {
    // An AuthorString holds 25 characters. Bytes of 26 and 255 count as 25, and copyLenString
    // stores that cut length in the copy, not the raw byte.
    struct Case {
        std::uint8_t size;
        int length;
    } cases[] = {{0, 0}, {5, 5}, {25, 25}, {26, 25}, {255, 25}};
    for (const Case& c : cases) {
        reader::AuthorString s{};
        s.size = c.size;
        EXPECT_EQ(s.length(), c.length) << int(c.size);
        reader::AuthorString copy{};
        reader::copyLenString(copy, s);
        EXPECT_EQ(copy.size, c.length);
    }
}

}  // namespace
