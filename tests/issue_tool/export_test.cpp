// issue export: the whole issue as one HTML page and as plain text.
#include <gtest/gtest.h>

#include "tools/issue/issue_cli.h"
#include "tests/issue_tool/issue_fixture.h"

namespace {

using namespace issue_test;

class IssueExport : public ScratchDir {
protected:
    // Builds an issue of two sections: prose with markup characters in its header, and a
    // preformatted box of code page 437 art beside a paragraph.
    void SetUp() override {
        ScratchDir::SetUp();
        writeBasics();
        writeArticle("art.txt", article("The Scene", "Dot & Dash", "Boxes <and> lines",
                                        "Before the box.\n\n~~~\n\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97  caf\xC3\xA9\n"
                                        "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\n~~~\n"));
        writeArticle("hello.txt", article("1", "Alice", "Hello", "First paragraph.\n\nSecond one.\n"));
        writeFile(src_ / "order.txt", "art.txt\nhello.txt\n");
        std::ostringstream o, e;
        ASSERT_EQ(issue::runIssueTool({"build", src_.string(), out_.string()}, o, e), 0) << e.str();
    }
    int run(const std::string& format, const fs::path& file) {
        std::ostringstream o, e;
        int status = issue::runIssueTool({"export", out_.string(), format, file.string()}, o, e);
        err = e.str();
        return status;
    }
    std::string err;
};

TEST_F(IssueExport, HtmlHasSectionsArticlesAndKeepsPreformattedBlocks) {
    fs::path page = dir_ / "issue.html";
    ASSERT_EQ(run("--html", page), 0) << err;
    std::string html = readText(page);
    // Sections in menu order, as headings, each article under its own.
    std::size_t staff = html.find("<h2 id=\"section-1\">From Da Staff</h2>");
    std::size_t scene = html.find("<h2 id=\"section-2\">The Scene</h2>");
    ASSERT_NE(staff, std::string::npos) << html;
    ASSERT_NE(scene, std::string::npos) << html;
    EXPECT_LT(staff, html.find(">Hello</h3>"));
    EXPECT_LT(html.find(">Hello</h3>"), scene);
    EXPECT_LT(scene, html.find(">Boxes &lt;and&gt; lines</h3>"));
    // Header fields escaped; the author and the address with every article.
    EXPECT_NE(html.find("<span class=\"author\">Dot &amp; Dash</span>, <span class=\"email\">Dot &amp; Dash@example.org</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<p>First paragraph.</p>\n<p>Second one.</p>"), std::string::npos);
    // The box stays as laid out, in Unicode.
    EXPECT_NE(html.find("<pre>\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97  caf\xC3\xA9\n\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\n</pre>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<p>Before the box.</p>"), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
}

// What a reader of the page, a screen reader or a link needs: the masthead in the title and
// the heading, a way back to the reader, anchors that count articles as `issue show` does,
// pictures as labelled figures that are not read out cell by cell, and an indented paragraph
// as a paragraph.
TEST_F(IssueExport, HtmlIsAnAccessibleEditionOfTheIssue) {
    writeArticle("indent.txt", article("3", "Ivy", "Indented", "~~~\n   An indented first line, and the rest\nof the paragraph below it.\n~~~\n"));
    writeArticle("table.txt", article("3", "Ivy", "A table", "~~~\n\xE2\x94\x82 Name \xE2\x94\x82 Job  \xE2\x94\x82\n"
                                                           "\xE2\x94\x82 Ann  \xE2\x94\x82 code \xE2\x94\x82\n~~~\n"));
    writeFile(src_ / "order.txt", "art.txt\nhello.txt\nindent.txt\ntable.txt\n");
    std::ostringstream o, e;
    ASSERT_EQ(issue::runIssueTool({"build", src_.string(), out_.string()}, o, e), 0) << e.str();
    fs::path page = dir_ / "issue.html";
    ASSERT_EQ(run("--html", page), 0) << err;
    std::string html = readText(page);
    EXPECT_NE(html.find("<title>TESTMAG, issue 5</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<h1>TESTMAG, issue 5</h1>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"index.html\">Read this issue in the reader</a>"), std::string::npos);
    // art.txt is the index's first article: article 1, as `issue show DIR 1` shows it.
    EXPECT_NE(html.find("<h3 id=\"article-1\">Boxes &lt;and&gt; lines</h3>"), std::string::npos) << html;
    EXPECT_NE(html.find("<a href=\"#article-2\">Hello</a>"), std::string::npos);
    EXPECT_EQ(html.find("article-0"), std::string::npos);
    EXPECT_NE(html.find("<figure role=\"img\" aria-label=\"Picture drawn in text characters\"><pre>\xE2\x95\x94"),
              std::string::npos);
    // A table drawn with box characters is heard as its words.
    EXPECT_NE(html.find("<figure role=\"img\" aria-label=\"Table: Name Job Ann code\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>An indented first line, and the rest\nof the paragraph below it.</p>"), std::string::npos);
}

TEST_F(IssueExport, TextIsTheSameInPlainUtf8) {
    fs::path file = dir_ / "issue.txt";
    ASSERT_EQ(run("--text", file), 0) << err;
    EXPECT_EQ(readText(file),
              "TESTMAG, issue 5\n================\n\n\nFrom Da Staff\n=============\n\nHello\nBy Alice, Alice@example.org\n\nFirst paragraph.\n\nSecond one.\n"
              "\n\nThe Scene\n=========\n\nBoxes <and> lines\nBy Dot & Dash, Dot & Dash@example.org\n\nBefore the box.\n\n"
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97  caf\xC3\xA9\n\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\n");
}

TEST_F(IssueExport, BrokenIssueWritesNothing) {
    // The index claims lines the lines file does not hold.
    fs::resize_file(out_ / "fuck.dat", 79);
    fs::path page = dir_ / "issue.html";
    EXPECT_EQ(run("--html", page), 1);
    EXPECT_NE(err.find("holds 1 lines"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(page));
    fs::remove(out_ / "hell.no");
    EXPECT_EQ(run("--text", dir_ / "issue.txt"), 2);
    EXPECT_NE(err.find("hell.no cannot be read"), std::string::npos) << err;
}

}  // namespace
