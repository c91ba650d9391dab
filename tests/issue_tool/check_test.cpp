// issue check: every kind of violation found on a small issue, and the exit statuses.
#include <gtest/gtest.h>

#include <functional>

#include "tools/issue/check.h"
#include "tests/issue_tool/issue_fixture.h"

namespace {

using namespace issue_test;
using issue::Bytes;

// reader.dat with the given titles and a small picture in every place but `emptyPictures`.
Bytes partWith(const issue::SectionTitles& titles, int emptyPictures) {
    issue::IssueArt art;
    // Starts at emptyPictures, which is thus a count from the front: 0 fills all seven places, and
    // 1 leaves out the first, which is the title picture.
    for (int i = emptyPictures; i < 7; ++i) art.pictures[static_cast<std::size_t>(i)] = {0x07, 0x10, 'x'};
    return issue::encodePart({5, "TESTMAG", "", titles}, art);
}

// Two articles: section 1 with lines 0-2, section 2 with lines 3-4.
struct Files {
    Bytes frames = Bytes(24000, 0x20);
    // The two runs, 3 lines from 0 and 2 lines from 3, cover the five lines below exactly. A case
    // that changes a count, a first line or the number of lines therefore causes an overlap, a gap
    // or an overrun.
    std::vector<issue::Entry> entries = {issue::makeEntry(1, 3, "Author", "a@b.c", "First", 0),
                                         issue::makeEntry(2, 2, "Other", "", "Second", 3)};
    std::vector<std::string> lines = {"one", "two", "three", "four", "five"};
    Bytes part = partWith(kTitles, 0);
    Bytes index, text;  // when set, used instead of the entries and lines
    int extraIndexBytes = 0, extraLineBytes = 0;

    // Turns entries and lines into file bytes, but leaves index and text alone if they already
    // hold something. A case can therefore call this itself and then patch a byte, and the later
    // call from check() keeps the patch. The extra bytes are added on each call, so such a case
    // must leave both extra counts at 0. Cleared entries leave the index empty, which gives the
    // empty file one case needs.
    void encode() {
        if (index.empty())
            for (const auto& e : entries) {
                // Grows the buffer by one record first, then encodes into its last 110 bytes. The
                // pointer is taken after the resize, which may move the data.
                index.resize(index.size() + 110);
                issue::encodeEntry(e, index.data() + index.size() - 110);
            }
        if (text.empty())
            for (const auto& l : lines) {
                text.resize(text.size() + 79);
                issue::encodeLine(l, text.data() + text.size() - 79);
            }
        index.resize(index.size() + extraIndexBytes, 0);
        text.resize(text.size() + extraLineBytes, 0);
    }
};

// One change to a sound issue and what must come of it. A message together with the outcome Clean
// is a remark that does not fail the check. A null message means that the number of remarks is
// tested instead.
struct CheckCase {
    const char* name;
    std::function<void(Files&)> change;
    issue::CheckOutcome outcome;
    const char* message;  // expected among the messages
};

class IssueCheck : public ScratchDir {
protected:
    // Takes the files by value, so encoding here does not alter the caller's copy. The folder is
    // made anew, so nothing from an earlier check stays in it, and it is left in place for tests
    // that go on to change it.
    issue::CheckOutcome check(Files files, issue::Diagnostics& d) {
        files.encode();
        fs::remove_all(out_);
        fs::create_directories(out_);
        auto put = [&](const char* name, const Bytes& b) {
            writeFile(out_ / name, std::string(b.begin(), b.end()));
        };
        put("suck.me", files.frames);
        put("hell.no", files.index);
        put("fuck.dat", files.text);
        put("reader.dat", files.part);
        return issue::checkIssue(out_, d);
    }
};

TEST_F(IssueCheck, EachViolationIsFound) {
    using O = issue::CheckOutcome;
    const std::vector<CheckCase> cases = {
        {"sound", [](Files&) {}, O::Clean, nullptr},
        {"short suck.me", [](Files& f) { f.frames.resize(23999); }, O::Problems, "suck.me: is 23999 bytes"},
        {"long suck.me", [](Files& f) { f.frames.resize(24001); }, O::Problems, "suck.me: is 24001 bytes"},
        {"partial index entry", [](Files& f) { f.extraIndexBytes = 1; }, O::Problems,
         "hell.no: is 221 bytes, not a whole number of 110-byte entries"},
        {"empty index", [](Files& f) { f.entries.clear(); }, O::Problems, "hell.no: is empty"},
        {"section out of range", [](Files& f) { f.entries[1].section = 9; }, O::Problems,
         "hell.no: entry 2: section is 9"},
        {"section 0", [](Files& f) { f.entries[1].section = 0; }, O::Problems, "section is 0"},
        {"eleventh entry in a section",
         [](Files& f) {
             // Ten more beside the one already there make eleven in section 1. They follow two
             // entries, so the one too many is entry 12.
             for (int i = 0; i < 10; ++i) f.entries.push_back(issue::makeEntry(1, 1, "A", "", "S", 0));
         },
         O::Problems, "hell.no: entry 12: section 1 (From Da Staff) has 11 articles and a section holds 10: 1 over"},
        {"line count 0", [](Files& f) { f.entries[0].lineCount = 0; }, O::Problems, "entry 1: line count is 0"},
        {"line count 226", [](Files& f) { f.entries[0].lineCount = 226; }, O::Problems, "line count is 226"},
        {"lines past the end", [](Files& f) { f.entries[1].lineCount = 3; }, O::Problems,
         "entry 2: lines 3-5 run past the end of fuck.dat, which holds 5 lines"},
        {"negative first line", [](Files& f) { f.entries[1].firstLine = -1; }, O::Problems, "first line is -1"},
        {"author length byte", [](Files& f) { f.entries[0].authorLength = 30; }, O::Problems,
         "entry 1: author length byte is 30, the field holds 25"},
        {"email length byte", [](Files& f) { f.entries[0].emailLength = 41; }, O::Problems,
         "email length byte is 41, the field holds 40"},
        {"subject length byte", [](Files& f) { f.entries[0].subjectLength = 36; }, O::Problems,
         "subject length byte is 36, the field holds 35"},
        {"subject longer than the pop-up shows",
         [](Files& f) { f.entries[0] = issue::makeEntry(1, 3, "A", "", std::string(28, 's'), 0); }, O::Clean,
         "entry 1: subject is 28 characters, wider than the list's subject column (27): it runs into the author's column"},
        {"author longer than the pop-up shows",
         [](Files& f) { f.entries[0] = issue::makeEntry(1, 3, std::string(13, 'a'), "", "S", 0); }, O::Clean,
         "author is 13 characters, wider than the list's author column (12)"},
        {"partial line record", [](Files& f) { f.extraLineBytes = 5; }, O::Problems,
         "fuck.dat: is 400 bytes, not a whole number of 79-byte lines: 5 bytes left over"},
        {"line length byte",
         [](Files& f) {
             // Encodes early so that there are bytes to patch. Record 2 starts at 79 * 2 = 158
             // with its length byte, and 80 is more than the 78 characters that follow it.
             f.encode();
             f.text[79 * 2] = 80;
         },
         O::Problems, "fuck.dat: line record 2: length byte is 80, a line holds 78"},
        {"console control in a line", [](Files& f) { f.lines[4] = "a\rb"; }, O::Clean,
         "line record 4: the line holds code 13"},
        {"overlapping runs", [](Files& f) { f.entries[1].firstLine = 2; f.lines.pop_back(); }, O::Clean,
         "hell.no: entry 2: shares line 2 with entry 1"},
        {"unused lines", [](Files& f) { f.lines.push_back("spare"); f.lines.push_back("spare"); }, O::Clean,
         "fuck.dat: lines 5-6 belong to no article"},
        {"reader.dat of another program", [](Files& f) { f.part[0] = 'X'; }, O::Problems,
         "reader.dat: not the issue's part of the reader"},
        {"a picture past the end of reader.dat", [](Files& f) { f.part[offsetof(reader::IssuePart, pictureLengths)] = 200; },
         O::Problems, "reader.dat: the title picture's 200 bytes run past the end of the file"},
        {"an empty picture in reader.dat", [](Files& f) { f.part = partWith(kTitles, 1); }, O::Problems,
         "reader.dat: the title picture is empty: the reader draws nothing there"},
        {"a title the console acts on",
         [](Files& f) {
             // Changes a copy, since kTitles serves the other cases too. Titles are indexed from
             // 0, so t[1] belongs to section 2.
             issue::SectionTitles t = kTitles;
             t[1] = "The\aScene";
             f.part = partWith(t, 0);
         },
         O::Problems, "reader.dat: the title of section 2 holds code 7"},
        {"a section with no articles", [](Files&) {}, O::Clean,
         "hell.no: section 3 (Coder Stuff) has no articles: the menu shows it and its list opens empty"},
        {"unused lines between", [](Files& f) { f.entries[1].firstLine = 4; f.entries[1].lineCount = 1; }, O::Clean,
         "fuck.dat: line 3 belongs to no article"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        c.change(files);
        issue::Diagnostics d;
        EXPECT_EQ(check(files, d), c.outcome);
        std::ostringstream printed;
        d.print(printed);
        if (c.message)
            EXPECT_TRUE(d.mentions(c.message)) << printed.str();
        else  // the small issue leaves sections 3 to 7 empty, which is all there is to say of it
            EXPECT_EQ(d.items().size(), 5u) << printed.str();
    }
}

TEST_F(IssueCheck, MissingFilesAndFoldersAndTheExitStatuses) {
    std::ostringstream out, err;
    EXPECT_EQ(issue::runCheck(dir_ / "nowhere", out, err), 2);
    EXPECT_EQ(err.str().rfind((dir_ / "nowhere").string() + ": error: no such folder", 0), 0u) << err.str();

    issue::Diagnostics clean;
    // Also leaves a sound issue in out_, which the steps below damage one after another, so their
    // order matters. Its remarks about empty sections do not keep runCheck from returning 0.
    ASSERT_EQ(check(Files{}, clean), issue::CheckOutcome::Clean);
    EXPECT_EQ(issue::runCheck(out_, out, err), 0);

    fs::remove(out_ / "fuck.dat");
    issue::Diagnostics d;
    EXPECT_EQ(issue::checkIssue(out_, d), issue::CheckOutcome::Problems);
    EXPECT_TRUE(d.mentions("fuck.dat: missing"));
    // Both streams gather text over several calls, so err is emptied to keep the earlier message
    // out of the next comparison.
    err.str("");
    EXPECT_EQ(issue::runCheck(out_, out, err), 1);
    // Printed, the file is named with the folder it was checked in.
    EXPECT_NE(err.str().find((out_ / "fuck.dat").string() + ": error: missing"), std::string::npos) << err.str();

    // A file that is absent is a problem of the issue and gives 1. Something there that cannot be
    // read as a file gives 2, the same status as a folder that does not exist.
    fs::create_directory(out_ / "fuck.dat");  // there, but no file to read
    EXPECT_EQ(issue::runCheck(out_, out, err), 2);

    fs::remove(out_ / "fuck.dat");
    fs::create_symlink("/dev/zero", out_ / "fuck.dat");  // endless: refused without a read
    issue::Diagnostics endless;
    EXPECT_EQ(issue::checkIssue(out_, endless), issue::CheckOutcome::Unreadable);
    EXPECT_TRUE(endless.mentions("fuck.dat: cannot be read (a device, not a file)"));
}

TEST_F(IssueCheck, ManyFaultsOfOneKindAreSummed) {
    Files files;
    // Sixty entries with section 0 give sixty faults of one kind. With 40 reported as not shown,
    // 20 are listed, and the limit of 50 below leaves room for the other kinds.
    for (int i = 0; i < 60; ++i) files.entries.push_back(issue::makeEntry(0, 1, "A", "", "S", 0));
    issue::Diagnostics d;
    EXPECT_EQ(check(files, d), issue::CheckOutcome::Problems);
    EXPECT_TRUE(d.mentions("40 more like \"section\" not shown"));
    EXPECT_LT(d.items().size(), 50u);
}

}  // namespace
