// issue new: the next issue's sources from the latest one beside it.
#include <gtest/gtest.h>

#include "tools/issue/issue_cli.h"
#include "tests/issue_tool/issue_fixture.h"

namespace {

using namespace issue_test;

// Runs `issue new` in this process and looks at the folder it makes, what it prints and what it
// refuses. The first test builds a chain: issue 5 is the source of six, and six, now the highest
// number beside the new folder, becomes the source of seven without being named. The second gives
// it folders it must turn down, with status 1 and a phrase that says why.
class IssueNew : public ScratchDir {
protected:
    int run(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        return test_support::runCaptured(issue::runIssueTool, args, out, err);
    }
    std::string out, err;
};

TEST_F(IssueNew, CopiesTheLatestIssueWithTheNextNumberAndLeavesTheArticles) {
    writeBasics();
    writeArticle("a.txt", article("1", "Ann", "Old news", "Text.\n"));
    writeFile(src_ / "order.txt", "a.txt\n");
    // kIssueTxt has no date, so one is put in front here for the check below that it is not
    // carried over.
    writeFile(src_ / "issue.txt", "date 1996-11-01\n" + kIssueTxt);

    const fs::path six = dir_ / "six";
    ASSERT_EQ(run({"new", six.string(), "--from", src_.string()}), 0) << err;
    const std::string txt = readText(six / "issue.txt");
    EXPECT_NE(txt.find("\nnumber 6\n"), std::string::npos) << txt;
    EXPECT_EQ(txt.find("date 1996"), std::string::npos) << txt;  // the new issue has no date yet
    EXPECT_EQ(readText(six / "art" / "title.art"), readText(src_ / "art" / "title.art"));
    EXPECT_TRUE(fs::exists(six / "opening" / "frame6.art"));
    EXPECT_TRUE(fs::is_empty(six / "articles"));
    EXPECT_FALSE(fs::exists(six / "order.txt"));
    EXPECT_NE(out.find(six.string() + "/articles/: this issue's articles"), std::string::npos) << out;
    EXPECT_NE(out.find(six.string() + "/art/letter.art: the editors' letter"), std::string::npos) << out;

    // Without --from: the issue with the highest number beside the new folder.
    ASSERT_EQ(run({"new", (dir_ / "seven").string()}), 0) << err;
    // src with 5 and six with 6 both lie beside seven; the higher one is taken, which gives 7.
    EXPECT_NE(readText(dir_ / "seven" / "issue.txt").find("\nnumber 7\n"), std::string::npos);
    EXPECT_NE(out.find("made from " + six.string() + " (issue 6)"), std::string::npos) << out;
}

TEST_F(IssueNew, RefusesWhatItCannotStartFrom) {
    writeBasics();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    // lonely/parent is an empty folder, so `next` has no neighbour to start from, and lonely
    // itself holds no issue.txt.
    fs::create_directories(dir_ / "lonely" / "parent");
    const std::vector<Case> cases = {
        {"a folder that is there", {"new", src_.string(), "--from", src_.string()}, "is there already"},
        {"no issue beside it", {"new", (dir_ / "lonely" / "parent" / "next").string()}, "no issue beside"},
        {"a source that is no issue", {"new", (dir_ / "x").string(), "--from", (dir_ / "lonely").string()},
         "is no issue's source folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args), 1);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // A refused source must not leave the new folder behind.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
