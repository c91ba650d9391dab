// Article sources: header, reflow, preformatted blocks, code page 437, limits; the order of
// the index; and a build that fails writes nothing.
#include <gtest/gtest.h>

#include "tools/issue/build.h"
#include "tests/issue_tool/issue_fixture.h"
#include "tools/issue/sources.h"

namespace {

using namespace issue_test;

// Checks the path from an author's text to the four files of an issue, one stage at a time.
// parseArticle() turns one text into an Article with its lines in code page 437, readSources()
// takes in a whole folder with its order, issue.txt and opening frames, and buildIssue() and
// writeIssue() put files on disk. Faults gather in a Diagnostics instead of ending the work at the
// first, so a test starts from an empty one and can count errors as well as look for a phrase.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// The two texts are looked for as parts of a message. No `error` means that errors are not
// allowed, whereas no `warning` does not rule warnings out, unless `error` is missing too: then
// there must be no message at all.
struct SourceCase {
    const char* name;
    std::string text;
    const char* error;    // expected in an error, or nullptr for none
    const char* warning;  // expected in a warning, or nullptr for none
};

TEST(ArticleSource, FaultsAreReportedWithFileLineAndWhatToChange) {
    const std::string body = "Some text.\n";
    // Each block keeps its one line, where plain paragraphs would be joined, so 226 blocks make
    // 226 lines, one more than the reader holds.
    std::string manyLines;
    for (int i = 0; i < 226; ++i) manyLines += "~~~\nline\n~~~\n";
    const std::vector<SourceCase> cases = {
        {"clean", article("The Scene", "Someone", "A subject", body), nullptr, nullptr},
        {"subject over capacity", article("2", "Someone", repeat('s', 41), body),
         "a.txt:4:10: subject is 41 characters, the list's subject column holds 27 and the field 35", nullptr},
        {"subject over what the pop-up shows", article("2", "Someone", repeat('s', 30), body), nullptr,
         "a.txt:4:10: subject is 30 characters, wider than the list's subject column (27): it runs into the author's column; shorten it to 27"},
        {"author over capacity", article("2", repeat('a', 26), "S", body), "author is 26 characters", nullptr},
        {"author over what the pop-up shows", article("2", repeat('a', 13), "S", body), nullptr,
         "author is 13 characters, wider than the list's author column (12)"},
        {"email over capacity", "section: 1\nauthor: a\nemail: " + repeat('e', 41) + "\nsubject: s\n\nx\n",
         "a.txt:3:8: email is 41 characters, the field holds 40", nullptr},
        {"no such section", article("Sports", "a", "s", body), "a.txt:1: section 'Sports' is no section", nullptr},
        {"section out of range", article("8", "a", "s", body), "section '8' is no section", nullptr},
        {"missing subject", "section: 1\nauthor: a\nemail: e\n\nx\n", "a.txt:4: the header has no 'subject:'",
         nullptr},
        {"unknown header line", "section: 1\ntitle: x\nauthor: a\nemail: e\nsubject: s\n\nx\n",
         "a.txt:2: unknown header key \"title\": expected a header line", nullptr},
        {"header line without a key", "section: 1\nauthor: a\nemail: e\nsubject: s\nno blank line\n\nx\n",
         "a.txt:5: no 'key:' on this line: expected a header line", nullptr},
        {"second subject", "section: 1\nauthor: a\nemail: e\nsubject: s\nsubject: t\n\nx\n",
         "a.txt:5: second 'subject:' line", nullptr},
        {"no body", "section: 1\nauthor: a\nemail: e\nsubject: s\n", "no blank line after it", nullptr},
        {"empty body", article("1", "a", "s", "\n\n"), "the body is empty", nullptr},
        {"character without a code page 437 form", article("1", "a", "s", "a \xE2\x80\x94 b\n"),
         "a.txt:6:3: character U+2014", nullptr},
        {"curly single quote", article("1", "a", "s", "it\xE2\x80\x99s\n"), "replace it (use \"'\")", nullptr},
        {"curly double quote", article("1", "a", "s", "\xE2\x80\x9Chi\n"), "replace it (use '\"')", nullptr},
        {"bullet is the bell code", article("1", "a", "s", "\xE2\x80\xA2 item\n"), "U+2022", nullptr},
        {"header character without a form", article("1", "a", "s \xE2\x82\xAC", body), "a.txt:4:3: character U+20AC",
         nullptr},
        {"malformed UTF-8", article("1", "a", "s", "caf\xE9\n"), "a.txt:6: byte 4 is not valid UTF-8", nullptr},
        {"control character", article("1", "a", "s", "a\x01" "b\n"), "control character U+0001", nullptr},
        {"preformatted line too long", article("1", "a", "s", "~~~\n" + repeat('x', 79) + "\n~~~\n"),
         "a.txt:7: preformatted line is 79 characters", nullptr},
        {"unclosed block", article("1", "a", "s", "text\n~~~\nart\n"), "a.txt:7: this ~~~ block is never closed",
         nullptr},
        {"over 225 lines", article("1", "a", "s", manyLines), "226 lines after wrapping, the reader holds 225", nullptr},
        {"bad format", article("1", "a", "s", body, "format: fancy\n"), "format 'fancy'", nullptr},
        {"long word", article("1", "a", "s", repeat('w', 90) + "\n"), nullptr, "a word of 90 characters"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        issue::Diagnostics d;
        issue::parseArticle(c.text, "a.txt", kTitles, d);
        std::ostringstream printed;
        d.print(printed);
        if (c.error) {
            EXPECT_TRUE(d.hasErrors()) << printed.str();
            EXPECT_TRUE(d.mentions(c.error)) << printed.str();
        } else {
            EXPECT_FALSE(d.hasErrors()) << printed.str();
        }
        if (c.warning) {
            EXPECT_TRUE(d.mentions(c.warning)) << printed.str();
        }
        if (!c.error && !c.warning) {
            EXPECT_EQ(d.items().size(), 0u) << printed.str();
        }
    }
}

// One fault must not set off a second message that leads the editor astray: `absent` names that
// message. `errors` leaves warnings out, which is why the long word has 0.
TEST(ArticleSource, AFaultIsReportedOnceAndItsAdviceCanBeFollowed) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
        const char* absent;
        int errors;
    } cases[] = {
        // The only line of the body is refused: that is the fault, not an empty body.
        {"long preformatted line", "~~~\n" + repeat('x', 79) + "\n~~~\n", "preformatted line is 79 characters",
         "the body is empty", 1},
        // A word longer than a line makes a line too long in a ~~~ block as well.
        {"long word", repeat('w', 90) + "\n", "a word of 90 characters is longer than a line (78) and is cut: break it",
         "~~~", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        issue::Diagnostics d;
        issue::parseArticle(article("1", "a", "s", c.body), "a.txt", kTitles, d);
        std::ostringstream printed;
        d.print(printed);
        EXPECT_TRUE(d.mentions(c.expected)) << printed.str();
        EXPECT_FALSE(d.mentions(c.absent)) << printed.str();
        EXPECT_EQ(d.errors(), c.errors) << printed.str();
    }
}

// A section is found by its number or its title, with letter case and outer spaces ignored;
// numbers count from 1 in the order of kTitles.
TEST(ArticleSource, HeaderValuesAndSectionsByNumberOrTitle) {
    struct Case {
        const char* section;
        int number;
    } cases[] = {{"1", 1}, {"From Da Staff", 1}, {"  the scene ", 2}, {"CODER STUFF", 3}, {"Lit", 4},
                 {"Reviews", 5}, {"Da Interviewz", 6}, {"7", 7}};
    for (const Case& c : cases) {
        issue::Diagnostics d;
        // The comment line before the header and the capital in "Section" must both be accepted.
        // An email key with no value is no error.
        issue::Article a =
            issue::parseArticle("# a comment\nSection: " + std::string(c.section) +
                                    "\nauthor: J\xC3\xBCrgen\nemail:\nsubject: Caf\xC3\xA9 \xE2\x95\x90\n\nx\n",
                                "a.txt", kTitles, d);
        EXPECT_FALSE(d.hasErrors()) << c.section;
        EXPECT_EQ(a.section, c.number) << c.section;
        // Values are kept in code page 437, one byte a character: hex 81 is u with two dots, 82 is
        // e with an acute accent, CD the double horizontal line.
        EXPECT_EQ(a.author, "J\x81rgen");
        EXPECT_EQ(a.email, "");
        EXPECT_EQ(a.subject, "Caf\x82 \xCD");
    }
}

// One body takes the rules in turn: blank lines at the start and end go, those between paragraphs
// stay, single line breaks are joined, a ~~~ line ends a paragraph without a blank one, and a word
// too long for a line is cut.
TEST(ArticleSource, BodyIsReflowedAt78ColumnsAndBlocksKeptAsWritten) {
    // Thirty 2-letter words after an indent of 2: 25 fit the first line (76 columns).
    std::string words;
    for (int i = 0; i < 30; ++i) words += "ab ";
    std::string exact = repeat('x', 39) + " " + repeat('y', 38);  // exactly 78 columns
    // Tabs move to the next multiple of eight: the first becomes eight spaces, and the one after "
    // |  x", at column 6, becomes two. Spaces at the end of a preformatted line are dropped.
    std::string body = "\n\n  " + words + "\ncontinued\n\n\n" + exact + "\n~~~\n\t\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90  \n  |  x\t|\n~~~\n" +
                       repeat('z', 80) + " end\n\n";
    issue::Diagnostics d;
    issue::Article a = issue::parseArticle(article("1", "a", "s", body), "a.txt", kTitles, d);
    EXPECT_FALSE(d.hasErrors());
    std::string first = "  ";
    for (int i = 0; i < 25; ++i) first += i ? " ab" : "ab";  // indent 2 + 25 words = 76 columns; one more is 79
    std::string second = "ab ab ab ab ab continued";
    std::vector<std::string> expected = {first,
                                         second,
                                         "",
                                         "",
                                         exact,
                                         "        \xDA\xC4\xBF",
                                         "  |  x  |",
                                         repeat('z', 78),
                                         "zz end"};
    EXPECT_EQ(a.lines, expected);
    EXPECT_TRUE(d.mentions("a word of 80 characters"));
    for (const auto& l : a.lines) EXPECT_LE(l.size(), 78u);
}

TEST(ArticleSource, PreformattedFormatKeepsEveryLine) {
    issue::Diagnostics d;
    // With this format the whole body is taken as it is: ~~~ is text and opens no block, so there
    // is none to close, and a last line without a line break still counts.
    issue::Article a =
        issue::parseArticle(article("1", "a", "s", "one   two\n\n~~~\n three", "format: preformatted\n"), "a.txt", kTitles, d);
    EXPECT_FALSE(d.hasErrors());
    EXPECT_EQ(a.lines, (std::vector<std::string>{"one   two", "", "~~~", " three"}));
}

class IssueSources : public ScratchDir {};

TEST_F(IssueSources, OrderFileDecidesTheIndexOrderAndNamesWhatIsWrong) {
    writeBasics();
    writeArticle("a.txt", article("2", "A", "first by name", "a\n"));
    writeArticle("b.txt", article("1", "B", "second by name", "b\n"));
    writeArticle("c.txt", article("2", "C", "third by name", "c\n"));
    {
        issue::Diagnostics d;
        issue::IssueSources s = issue::readSources(src_, d);
        EXPECT_FALSE(d.hasErrors());
        ASSERT_EQ(s.articles.size(), 3u);
        EXPECT_EQ(s.articles[0].subject, "first by name");
        EXPECT_EQ(s.articles[2].subject, "third by name");
    }
    // Comments and blank lines are skipped. b.txt is not named, so it stays out of the issue; that
    // is reported but is no error.
    writeFile(src_ / "order.txt", "# the editor's order\nc.txt\n\na.txt\n");
    {
        issue::Diagnostics d;
        issue::IssueSources s = issue::readSources(src_, d);
        EXPECT_FALSE(d.hasErrors());
        ASSERT_EQ(s.articles.size(), 2u);
        EXPECT_EQ(s.articles[0].subject, "third by name");
        EXPECT_EQ(s.articles[1].subject, "first by name");
        EXPECT_TRUE(d.mentions("b.txt: not listed in order.txt"));
    }
    // A fault does not end the reading: the missing file, the repeat and the path are all told in
    // one run, each with its own line.
    writeFile(src_ / "order.txt", "c.txt\nmissing.txt\nc.txt\nsub/a.txt\n");
    {
        issue::Diagnostics d;
        issue::readSources(src_, d);
        EXPECT_TRUE(d.mentions("order.txt:2:1: no file articles/missing.txt"));
        EXPECT_TRUE(d.mentions("order.txt:3:1: 'c.txt' is listed already on line 1"));
        EXPECT_TRUE(d.mentions("order.txt:4:1: 'sub/a.txt': give the bare file name"));
    }
}

TEST_F(IssueSources, EleventhArticleOfASectionAndBadFramesAreErrors) {
    writeBasics();
    // Numbering from 10 keeps the names equally long, so name order is counting order: a10 to a19
    // are the ten that fit and a20 is the one over.
    for (int i = 0; i < 11; ++i)
        writeArticle("a" + std::to_string(10 + i) + ".txt", article("Reviews", "A", "s" + std::to_string(i), "x\n"));
    writeArticle("b.txt", article("Lit", "A", "s", "x\n"));
    writeFile(src_ / "opening" / "frame3.art", "picture title\nsize 2x1\n--- text\nab\n--- fg\n77\n");
    fs::remove(src_ / "opening" / "frame5.art");
    // Control bytes in a faulty line must come out as the text \x1B and \x07 in the message, since
    // a terminal would obey them if they were printed raw.
    writeFile(src_ / "opening" / "frame6.art", "screen\n\x1B[2J\x1B]0;owned\x07\nsise 80x25\n");  // two faults
    issue::Diagnostics d;
    issue::readSources(src_, d);
    std::ostringstream printed;
    d.print(printed);
    EXPECT_TRUE(d.mentions("a20.txt: section 5 (Reviews) has 11 articles and the menu holds 10 a section: 1 over"))
        << printed.str();
    EXPECT_FALSE(d.mentions("a19.txt: section")) << printed.str();
    EXPECT_TRUE(d.mentions("frame3.art:1: an opening frame is a full screen")) << printed.str();
    EXPECT_TRUE(d.mentions("frame5.art: missing: frame 5 of the opening's six")) << printed.str();
    EXPECT_TRUE(d.mentions("frame6.art:2: unknown line '\\x1B[2J\\x1B]0;owned\\x07'")) << printed.str();
    EXPECT_TRUE(d.mentions("frame6.art:3: unknown line 'sise 80x25'")) << printed.str();
    // One for a20, one each for frames 3 and 5, two for frame 6.
    EXPECT_EQ(d.errors(), 5) << printed.str();
}

TEST_F(IssueSources, FramesShowTheNumberFromIssueTxt) {
    writeBasics();
    writeArticle("a.txt", article("1", "A", "s", "x\n"));
    // Frame 2 marks "frame 2" as a field of the issue number in words.
    std::string art = frameArt(2);
    // A length of 0 makes replace() insert, so the field line goes in ahead of the text block. The
    // seven w's then cover the seven cells of "frame 2".
    art.replace(art.find("--- text"), 0, "field w number:words\n");
    writeFile(src_ / "opening" / "frame2.art", art + "--- fields\nwwwwwww\n");
    auto withNumber = [&](const std::string& line) {
        std::string text = kIssueTxt;
        return text.replace(0, text.find('\n'), line);
    };
    writeFile(src_ / "issue.txt", withNumber("number 6"));
    {
        issue::Diagnostics d;
        issue::IssueSources s = issue::readSources(src_, d);
        EXPECT_FALSE(d.hasErrors());
        // A cell is a character byte and a colour byte, so a frame of 80 x 25 is 4000 bytes and
        // frame 2 starts at offset 4000; 18 bytes are its first nine cells. "six" is filled up
        // with four spaces to the field's seven cells, then come the drawing's own space and its
        // block, hex DB. The colour is hex 12 throughout: background 1 and, in row 0 of frame 2,
        // foreground 2.
        const std::string shown(s.frames.begin() + 4000, s.frames.begin() + 4018);
        EXPECT_EQ(shown, std::string("s\x12i\x12x\x12 \x12 \x12 \x12 \x12 \x12\xDB\x12", 18));
    }
    writeFile(src_ / "issue.txt", withNumber("number 17"));
    {
        issue::Diagnostics d;
        issue::readSources(src_, d);
        // Nine letters do not fit seven cells, and the value is refused rather than cut.
        EXPECT_TRUE(d.mentions("frame2.art:83:1: field 'w' (number:words): the value \"seventeen\" is 9"));
    }
    // A fault in issue.txt is told once, there, and not again by every drawing with a field.
    writeFile(src_ / "issue.txt", withNumber("number 6\nnumber 7"));
    {
        issue::Diagnostics d;
        issue::readSources(src_, d);
        EXPECT_TRUE(d.mentions("issue.txt:2: a second 'number'"));
        EXPECT_EQ(d.errors(), 1);
    }
    fs::remove(src_ / "issue.txt");
    {
        issue::Diagnostics d;
        issue::readSources(src_, d);
        EXPECT_TRUE(d.mentions("issue.txt: missing"));
        EXPECT_EQ(d.errors(), 1);
    }
}

class IssueBuild : public ScratchDir {
protected:
    std::string errors;
    int build() {
        std::ostringstream out, err;
        int status = issue::buildIssue(src_, out_, out, err);
        errors = err.str();
        return status;
    }
    std::map<std::string, std::string> outputFiles() {
        std::map<std::string, std::string> files;
        if (fs::exists(out_))
            for (const auto& f : fs::directory_iterator(out_)) files[f.path().filename().string()] = readText(f.path());
        return files;
    }
};

TEST_F(IssueBuild, FailingBuildLeavesThePreviousIssueUntouched) {
    writeBasics();
    std::string order;
    for (int i = 1; i <= 10; ++i) {
        std::string name = "art" + std::to_string(i) + ".txt";
        // i % 7 + 1 gives 2 to 7 and then 1 for the first seven articles, and 2, 3, 4 for the
        // rest, so no section is empty or near its limit of ten.
        writeArticle(name, article(std::to_string(i % 7 + 1), "A", "Number " + std::to_string(i), "Text.\n"));
        order += name + "\n";
    }
    writeFile(src_ / "order.txt", order);
    ASSERT_EQ(build(), 0) << errors;
    const auto before = outputFiles();
    ASSERT_EQ(before.size(), 4u);

    // The tenth article gains a character the code page lacks; the others change too.
    for (int i = 1; i <= 9; ++i)
        writeArticle("art" + std::to_string(i) + ".txt", article("1", "B", "Changed " + std::to_string(i), "New.\n"));
    // All ten articles are now in section 1, which is just what it holds, so the curly quotes in
    // this one are what stops the build.
    writeArticle("art10.txt", article("1", "A", "Number 10", "\xE2\x80\x9Cquoted\xE2\x80\x9D\n"));
    EXPECT_EQ(build(), 1);
    EXPECT_NE(errors.find("art10.txt:6:1: error: character U+201C"), std::string::npos) << errors;
    EXPECT_NE(errors.find("nothing written"), std::string::npos) << errors;
    EXPECT_EQ(outputFiles(), before);  // same names (no temporary left) and same bytes

    // Without a previous issue, a failed build does not even make the folder.
    fs::remove_all(out_);
    EXPECT_EQ(build(), 1);
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(IssueBuild, WriteReplacesAnExistingIssueWhole) {
    // The members go to suck.me, hell.no, fuck.dat and reader.dat in that order, as the checks
    // below show. Fill bytes tell the two issues apart where the size stays the same, as with the
    // 24000 bytes of six frames; the other sizes double, so a file left from the first issue would
    // show.
    issue::IssueFiles first{issue::Bytes(24000, 1), issue::Bytes(110, 2), issue::Bytes(79, 3), issue::Bytes(10, 4)};
    issue::IssueFiles second{issue::Bytes(24000, 4), issue::Bytes(220, 5), issue::Bytes(158, 6), issue::Bytes(20, 7)};
    std::string error;
    ASSERT_TRUE(issue::writeIssue(out_, first, error)) << error;
    ASSERT_TRUE(issue::writeIssue(out_, second, error)) << error;
    auto files = outputFiles();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files["reader.dat"], std::string(20, '\x07'));
    EXPECT_EQ(files["hell.no"], std::string(220, '\x05'));
    EXPECT_EQ(files["fuck.dat"], std::string(158, '\x06'));
    EXPECT_EQ(files["suck.me"], std::string(24000, '\x04'));
}

}  // namespace
