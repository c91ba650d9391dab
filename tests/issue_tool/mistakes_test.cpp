// An editor's mistakes, one table: each gives exactly one message, in the FILE[:LINE:COLUMN]:
// error|warning: form, and a failed build writes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "tools/issue/issue_cli.h"
#include "tests/issue_tool/issue_fixture.h"

namespace {

using namespace issue_test;

// Spoils a sound issue in one way at a time and holds the issue tool to its exact answer. A case's
// `make` edits the sources that writeSoundIssue() laid down, run() calls the tool in this process
// and keeps its status and both streams, and messages() picks out the diagnostics for comparison
// with the table. The sound issue must build without a single message, or that would add to the
// one expected. The second test tries folders that cannot be used and looks for one phrase
// instead.
class Mistakes : public ScratchDir {
protected:
    // A sound issue: one article in every section, named by number, and the first by its title
    // as well, as editors write them.
    void writeSoundIssue() {
        writeBasics();
        // Seven articles fill the seven sections, since a section left empty draws a warning of
        // its own. Article 1 names its section by title, so a case that changes that title in
        // issue.txt also touches what the article refers to.
        for (int k = 1; k <= 7; ++k)
            writeArticle("a" + std::to_string(k) + ".txt", article(k == 1 ? "From Da Staff" : std::to_string(k), "Ann",
                                                                    "Subject " + std::to_string(k), "Text.\n"));
    }
    int run(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        return test_support::runCaptured(issue::runIssueTool, args, out, err);
    }
    // Replaces the first place where `from` stands, which may be part of a line: "section1 From"
    // leaves " Da Staff" behind it. `from` must be in the file: find() would otherwise give npos
    // and replace() throw std::out_of_range, which fails the test instead of running a case on
    // unspoilt sources.
    void replaceLine(const fs::path& file, const std::string& from, const std::string& to) {
        std::string text = readText(file);
        text.replace(text.find(from), from.size(), to);
        writeFile(file, text);
    }
    std::string out, err;
};

// The lines of `text` that are messages (" error: " or " warning: " after the place).
std::vector<std::string> messages(const std::string& text) {
    // Lines with neither mark are passed over, so other output of the tool does not upset the
    // comparison; messages keep the order they were printed in.
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(": error: ") != std::string::npos || line.find(": warning: ") != std::string::npos)
            found.push_back(line);
    return found;
}

TEST_F(Mistakes, EachGetsOneMessageInPlace) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* command;  // "build" SRC OUT, or "check" of what `make` leaves in OUT
        int status;
        // Begins at the slash after the source folder. SRC further in stands for that folder
        // again, as its path is known only at run time.
        std::string message;  // the one message, after the source folder's path
    };
    const std::vector<Case> cases = {
        {"a section with no articles", [this] { fs::remove(src_ / "articles" / "a4.txt"); }, "build", 0,
         "/issue.txt:6:1: warning: section 4 (Lit) has no articles: the menu shows it and its list opens empty"},
        {"a subject wider than its column",
         [this] { replaceLine(src_ / "articles" / "a2.txt", "Subject 2", "Squeezing a 2400 baud modem in"); },
         "build", 0,
         "/articles/a2.txt:4:10: warning: subject is 30 characters, wider than the list's subject column (27): it "
         "runs into the author's column; shorten it to 27"},
        {"a misspelt key", [this] { replaceLine(src_ / "issue.txt", "number 5", "nubmer 6"); }, "build", 1,
         "/issue.txt:1:1: error: unknown key \"nubmer\": did you mean 'number'?"},
        {"a number that is no number", [this] { replaceLine(src_ / "issue.txt", "number 5", "number six"); }, "build", 1,
         "/issue.txt:1:8: error: number \"six\" is no issue number: write a whole number, 0 to 999"},
        {"a misspelt title key, the title an article names",
         [this] { replaceLine(src_ / "issue.txt", "section1 From", "secton1 From"); }, "build", 1,
         "/issue.txt:3:1: error: unknown key \"secton1\": did you mean 'section1'?"},
        {"a title too long for the menu, the title an article names",
         [this] {
             // The title and the article that names it change together, so the length is the one
             // fault: "From Da Staff Room" has 18 characters against the menu's 15.
             replaceLine(src_ / "issue.txt", "section1 From Da Staff", "section1 From Da Staff Room");
             replaceLine(src_ / "articles" / "a1.txt", "From Da Staff", "From Da Staff Room");
         },
         "build", 1, "/issue.txt:3:10: error: the title is 18 characters, the menu shows 15: shorten it"},
        {"an unknown key", [this] { replaceLine(src_ / "issue.txt", "number 5", "number 5\nprice 3"); },
         "build", 1, "/issue.txt:2:1: error: unknown key \"price\": the keys are number, name, date, section1 to section7"},
        {"a value no field can show, in many drawings",
         [this] {
             // All six frames get the same field, and 150 is beyond the 99 that number:words can
             // write, yet one message is due, at the first frame. Its line is 83: 3 header lines,
             // 26 each for text, fg and bg with their markers, the `--- fields` line, then the
             // cells.
             for (int k = 1; k <= 6; ++k) {
                 std::string frame = frameArt(k);
                 frame.replace(frame.find("--- text"), 0, "field w number:words\n");
                 writeFile(src_ / "opening" / ("frame" + std::to_string(k) + ".art"), frame + "--- fields\nwwwwwww\n");
             }
             replaceLine(src_ / "issue.txt", "number 5", "number 150");
         },
         "build", 1,
         "/opening/frame1.art:83:1: error: field 'w' (number:words): 'number:words' writes 0 to 99 in words, and " +
             std::string("SRC/issue.txt gives 150: show it as 'number' instead (told once for all the drawings that show it)")},
        {"a section with more articles than it holds",
         [this] {
             // With a5.txt these make 13 in section 5. There is no order.txt, so articles go by
             // file name: a5 and r10 to r18 are the ten that fit, and r19 is the first one over.
             for (int i = 0; i < 12; ++i) writeArticle("r" + std::to_string(10 + i) + ".txt", article("5", "A", "s", "x\n"));
         },
         "build", 1,
         "/articles/r19.txt: error: section 5 (Reviews) has 13 articles and the menu holds 10 a section: 3 over, "
         "from this one on; move them to another section or out of the order"},
        {"a missing drawing", [this] { fs::remove(src_ / "art" / "menu.art"); }, "build", 1,
         "/art/menu.art: error: missing: the issue's menu picture is drawn in this file"},
        {"a missing frame", [this] { fs::remove(src_ / "opening" / "frame4.art"); }, "build", 1,
         "/opening/frame4.art: error: missing: frame 4 of the opening's six"},
        {"a drawing that holds another picture",
         [this] { replaceLine(src_ / "art" / "help.art", "picture help", "picture hidden"); }, "build", 1,
         "/art/help.art:2: error: this file holds the picture 'help': start it with 'picture help'"},
        {"a picture copied from another issue",
         [this] { replaceLine(src_ / "art" / "title.art", "size 12x3\n", "size 12x3\ndrawn name OLDMAG\ndrawn number 04\n"); },
         "build", 0,
         "/art/title.art:4:1: warning: the drawing draws the name \"OLDMAG\" and the number \"04\" as art, and "
         "issue.txt gives \"TESTMAG\" and \"5\": redraw it for this issue, then change its 'drawn' line"},
        {"a colour that is no colour in a drawing",
         [this] { replaceLine(src_ / "art" / "title.art", "--- fg\nFFF", "--- fg\nFFG"); }, "build", 1,
         "/art/title.art:9:3: error: 'G' is not a foreground colour: use 0-9, A-F, or '.' for a cell left out"},
        {"a drawn line the format does not know",
         [this] { replaceLine(src_ / "art" / "title.art", "size 12x3\n", "size 12x3\ndrawn logo GLOWTUBE\n"); }, "build", 1,
         "/art/title.art:4: error: write 'drawn name VALUE' or 'drawn number VALUE': the name or number the drawing "
         "draws as art, e.g. 'drawn number 5'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A change made by the last case must not linger, and the output folder of a build that
        // passed with a warning would break the check for no output below.
        fs::remove_all(dir_);
        writeSoundIssue();
        c.make();
        std::string expected = c.message;
        for (std::size_t at; (at = expected.find("SRC")) != std::string::npos;) expected.replace(at, 3, src_.string());
        EXPECT_EQ(run({c.command, src_.string(), out_.string()}), c.status) << err;
        // Comparing whole lists catches a missing message, a second one and a wrong word alike.
        // err and out are joined, so a message counts on either stream.
        EXPECT_EQ(messages(err + out), std::vector<std::string>{src_.string() + expected}) << err;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(out_));  // nothing half-written
        }
    }
}

TEST_F(Mistakes, FoldersThatAreNoIssueFolderSaySo) {
    writeSoundIssue();
    // One plain file serves two cases: as the output folder itself, and as the parent of one,
    // where the system refuses to make a folder.
    writeFile(dir_ / "plain", "not a folder");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a plain file as the output folder", {"build", src_.string(), (dir_ / "plain").string()}, 1,
         (dir_ / "plain").string() + " is a file, not a folder: give a folder for the issue"},
        {"a folder that cannot be made", {"build", src_.string(), (dir_ / "plain" / "issue").string()}, 1,
         (dir_ / "plain" / "issue").string() + ": cannot make the folder (Not a directory)"},
        {"a source folder given to check", {"check", src_.string()}, 1,
         src_.string() + ": error: is an issue's source folder; 'issue check' checks a built one: run 'issue build " +
             src_.string() + " OUT', then 'issue check OUT'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args), c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(readText(dir_ / "plain"), "not a folder");
}

}  // namespace
