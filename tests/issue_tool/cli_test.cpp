// The issue command: build, check and show in a round trip, and bad command lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include "files/exit_status.h"
#include "tools/issue/issue_cli.h"
#include "tests/issue_tool/issue_fixture.h"

namespace {

using namespace issue_test;

class IssueTool : public ScratchDir {
protected:
    // The tests read out and err as the text of the latest run alone, for example when they count
    // the lines of one error message.
    int run(const std::vector<std::string>& args) { return test_support::runCaptured(issue::runIssueTool, args, out, err); }
    std::string out, err;
};

// The body of `show DIR N`: everything after the first blank line.
std::string bodyOf(const std::string& shown) {
    // Cuts at the first blank line only, so blank lines inside the article stay in the body.
    // Without a blank line the result is empty.
    std::size_t at = shown.find("\n\n");
    return at == std::string::npos ? std::string() : shown.substr(at + 2);
}

TEST_F(IssueTool, BuildCheckAndShowRoundTrip) {
    writeBasics();
    const std::string art =
        "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9 \xE2\x98\xBA \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\n"
        "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D   \xC2\xBD \xC3\x9F \xCF\x80\n";
    const std::string prose = "A short paragraph that fits on one line.\n\nAnd a second one.\n";
    // The section can be given by title or by number. The ~~~ lines mark the art and are not part
    // of it: the body shown later must equal art without them.
    writeArticle("one.txt", article("The Scene", "Alice", "Art in the scene", "~~~\n" + art + "~~~\n"));
    writeArticle("two.txt", article("1", "Bob", "Editorial", prose));
    writeArticle("three.txt", article("2", "Carol", "More scene", "Text.\n"));
    // Gives article 1 to section 2, article 2 to section 1 and article 3 to section 2. The order
    // by number thus differs from the order by section, and the positions compared below can tell
    // them apart.
    writeFile(src_ / "order.txt", "one.txt\ntwo.txt\nthree.txt\n");

    ASSERT_EQ(run({"build", src_.string(), out_.string()}), 0) << err;
    EXPECT_EQ(run({"check", out_.string()}), 0) << err;
    EXPECT_EQ(err, "");

    ASSERT_EQ(run({"show", out_.string()}), 0) << err;
    // Articles are numbered from 1 in order.txt's order and listed under their sections.
    std::size_t staff = out.find("1 From Da Staff"), scene = out.find("2 The Scene"), coder = out.find("3 Coder Stuff");
    ASSERT_NE(staff, std::string::npos) << out;
    EXPECT_NE(out.find("  2  Editorial"), std::string::npos) << out;
    EXPECT_GT(out.find("  2  Editorial"), staff);
    EXPECT_LT(out.find("  2  Editorial"), scene);
    EXPECT_GT(out.find("  1  Art in the scene"), scene);
    EXPECT_LT(out.find("  3  More scene"), coder);
    EXPECT_NE(out.find("Carol"), std::string::npos);

    ASSERT_EQ(run({"show", out_.string(), "1"}), 0) << err;
    EXPECT_EQ(bodyOf(out), art);
    EXPECT_NE(out.find("Author:  Alice"), std::string::npos);
    EXPECT_NE(out.find("Email:   Alice@example.org"), std::string::npos);
    ASSERT_EQ(run({"show", out_.string(), "2"}), 0) << err;
    EXPECT_EQ(bodyOf(out), prose);

    // The numbers just outside the range 1 to 3. They are well-formed, so the status is 1 and not
    // the one for a bad command line.
    for (const char* missing : {"0", "4"}) {
        EXPECT_EQ(run({"show", out_.string(), missing}), 1);
        EXPECT_NE(err.find(std::string("no article ") + missing + "; hell.no holds articles 1 to 3"), std::string::npos)
            << err;
    }
    // The frames are the art's cells: "frame 1 █" on row 1, foreground 1 on blue.
    std::string frames = readText(out_ / "suck.me");
    ASSERT_EQ(frames.size(), 24000u);
    EXPECT_EQ(frames.substr(0, 4), std::string("f\x11r\x11", 4));
    // A cell is a character byte and then a colour byte. "frame 1 " takes eight cells, so the
    // block is at byte 16. The sixth frame starts at 5 * 4000, and the byte after its first
    // character is 0x16, foreground 6 on blue.
    EXPECT_EQ(static_cast<unsigned char>(frames[16]), 0xDB);
    EXPECT_EQ(frames[5 * 4000 + 1], '\x16');
}

TEST_F(IssueTool, AnIssueOfOneArticleIsCountedInTheSingular) {
    writeBasics();
    writeArticle("one.txt", article("1", "Ann", "Alone", "One line.\n"));
    ASSERT_EQ(run({"build", src_.string(), out_.string()}), 0) << err;
    EXPECT_EQ(out, "issue build: 1 article, 1 line into " + out_.string() + "\n");
    ASSERT_EQ(run({"show", out_.string()}), 0) << err;
    EXPECT_EQ(out.substr(0, out.find('\n')), "1 article, 1 line");
}

TEST_F(IssueTool, HelpGivesEachCommandsUsageAndWhatItDoes) {
    ASSERT_EQ(run({"--help"}), 0) << err;
    for (const char* command : {"new", "build", "check", "show", "export", "publish"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(out.find(std::string(" issue ") + command + " "), std::string::npos) << out;
        const std::size_t line = out.find(std::string("\n  ") + command + " ");
        ASSERT_NE(line, std::string::npos) << out;
        // The distance runs from the newline before the row to the one that ends it. "publish"
        // with its indent accounts for 10 of it, so more than 20 needs further text.
        EXPECT_GT(out.find('\n', line + 1) - line, 20u) << out;  // a description follows the name
    }
}

TEST_F(IssueTool, BadCommandLinesGiveOneLineAndStatus64) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"publish"},
        {"build", "src"},
        {"build", "a", "b", "c"},
        {"check"},
        {"check", "--verbose", "dir"},
        {"show"},
        {"show", "dir", "twelve"},
        {"show", "dir", "1", "2"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(run(args), exit_status::kUsage);
        // Exactly one newline: a bad command line gets a single message, not the whole help text.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("issue: ", 0), 0u) << err;
    }
}

TEST_F(IssueTool, TheProgramReturnsTheStatuses) {
    // Runs the built program through the shell, where run() calls the tool's function inside the
    // test. If the program did not exit normally the result is -1, which matches no expected
    // status.
    auto status = [&](const std::string& args) {
        int s = std::system((std::string(ISSUE_TOOL_PATH) + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    };
    EXPECT_EQ(status("frobnicate"), 64);
    EXPECT_EQ(status("check " + (dir_ / "nowhere").string()), 2);
}

TEST_F(IssueTool, MessagesNameTheToolAsItWasStarted) {
    const fs::path link = dir_ / "emag-issue";
    // Starting the same program through a link with another name changes the name it is called by,
    // and its messages have to follow.
    fs::create_symlink(ISSUE_TOOL_PATH, link);
    auto said = [&](const std::string& args) {
        // Both output streams go to one log, since help and errors are tested alike. The shell
        // truncates the log on each call, so the text returned is that of the latest command.
        const fs::path log = dir_ / "said.txt";
        std::system((link.string() + " " + args + " >" + log.string() + " 2>&1").c_str());
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string help = said("--help");
    EXPECT_EQ(help.rfind("usage: emag-issue new ", 0), 0u) << help;
    EXPECT_EQ(help.find("usage: issue"), std::string::npos) << help;
    const std::string wrong = said("frobnicate");
    EXPECT_EQ(wrong.rfind("emag-issue: unknown command", 0), 0u) << wrong;
    EXPECT_EQ(wrong.find(" issue "), std::string::npos) << wrong;
    EXPECT_NE(said("check " + (dir_ / "nowhere").string()).find("emag-issue check: "), std::string::npos);
}

}  // namespace
