// `issue publish`: the shelf it makes from sources and a web edition, the folders it will not
// take as a shelf, and a failed run leaving the shelf that was there. (The shelf in a browser:
// tests/web/shelf.test.js.)
#include <gtest/gtest.h>

#include <sstream>

#include "files/exit_status.h"
#include "tests/issue_tool/issue_fixture.h"
#include "tools/issue/publish.h"
#include "tools/issue/shelf.h"

namespace issue_test {
namespace {

// Publishes a shelf from real issue sources and a mock web edition, then reads the result back
// from disk. SetUp() lays out the web folder and a second issue, copied from the sample and given
// its own number, name and date; publish() runs the tool's function on the chosen sources;
// tarEntries() unpacks the download so that its files can be compared with the published folder.
// Further tests start from a fault or a broken source and check what stays on disk.
struct TarEntry {
    std::string name, data;
    bool checksumRight = false;
};

// Steps from header to header in blocks of 512 bytes and ends at a block that starts with a zero
// byte, as the archive's closing blocks do, or when less than a block is left.
std::vector<TarEntry> tarEntries(const std::string& tar) {
    std::vector<TarEntry> entries;
    for (std::size_t at = 0; at + 512 <= tar.size() && tar[at] != '\0';) {
        TarEntry e;
        e.name = std::string(tar.c_str() + at);
        const std::size_t size = std::stoul(tar.substr(at + 124, 11), nullptr, 8);
        unsigned sum = 0;
        // The checksum is the sum of the header's bytes with its own eight, 148 to 155, counted as
        // spaces, because it is worked out before it is stored.
        for (std::size_t i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(tar[at + i]);
        e.checksumRight = std::stoul(tar.substr(at + 148, 6), nullptr, 8) == sum;
        e.data = tar.substr(at + 512, size);
        entries.push_back(e);
        // Data is padded to whole blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, so the next
        // header is 1536 bytes on; an empty file takes just its header.
        at += 512 + (size + 511) / 512 * 512;
    }
    return entries;
}

class PublishTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        web_ = dir_ / "web";
        // A web edition: its page and program, and an issue of its own that stays out.
        for (const char* f : {"index.html", "index.html.br", "reader.0123456789ab.wasm", "sw.js", "suck.me", "suck.me.br",
                              "issue.html", "issue.json"})
            writeFile(web_ / f, std::string("web ") + f);
        sample_ = fs::path(EMAG_SOURCE_DIR) / "content" / "issue";
        second_ = dir_ / "second";
        fs::copy(sample_, second_, fs::copy_options::recursive);
        setValue("number", "6");
        // A quote, < and & are written differently in HTML, in JSON and in a folder name, so this
        // one name tests all three.
        setValue("name", "NE\"ON<&");
        setValue("date", "2027-01-04");
        site_ = dir_ / "site";
    }
    // Sets KEY in the second issue's issue.txt.
    void setValue(const std::string& key, const std::string& value) {
        // Drops the lines that start with KEY and a space, then puts the new one at the end, so
        // the key stands there once however often it is set.
        std::istringstream in(readText(second_ / "issue.txt"));
        std::string text, line;
        while (std::getline(in, line))
            if (line.rfind(key + " ", 0) != 0) text += line + "\n";
        writeFile(second_ / "issue.txt", text + key + " " + value + "\n");
    }
    int publish(const std::vector<fs::path>& sources) {
        out_.str("");
        err_.str("");
        return issue::runPublish(sources, site_, {web_, {}}, out_, err_);
    }
    fs::path web_, sample_, second_, site_;
    // out_ is a stream here and hides ScratchDir's path of that name.
    std::ostringstream out_, err_;
};

TEST_F(PublishTest, ShelvesEveryIssueWithTheWebEditionOnce) {
    ASSERT_EQ(publish({sample_, second_}), 0) << err_.str();
    EXPECT_EQ(readText(site_ / "read.html"), "web index.html");
    EXPECT_EQ(readText(site_ / "read.html.br"), "web index.html.br");
    EXPECT_TRUE(fs::exists(site_ / "reader.0123456789ab.wasm"));
    for (const char* f : {"suck.me", "suck.me.br", "issue.html", "issue.json"}) EXPECT_FALSE(fs::exists(site_ / f)) << f;
    const std::string shelf = readText(site_ / "index.html");
    EXPECT_NE(shelf.find("GLOWTUBE, issue 5"), std::string::npos);
    EXPECT_NE(shelf.find("NE&quot;ON&lt;&amp;, issue 6"), std::string::npos);
    EXPECT_NE(shelf.find("read.html?issue=issues/ne-on-6/"), std::string::npos);
    EXPECT_NE(shelf.find("<time datetime=\"2027-01-04\">"), std::string::npos);
    EXPECT_NE(shelf.find("<time datetime=\"1996-11-01\">"), std::string::npos);
    const fs::path six = site_ / "issues" / "ne-on-6";
    EXPECT_NE(readText(six / "issue.json").find("\"name\": \"NE\\\"ON<&\""), std::string::npos);
    EXPECT_TRUE(fs::exists(six / "issue.html"));
    EXPECT_TRUE(fs::exists(six / "issue.txt"));
    // The download: the built folder's files, each whole, under the issue's folder name.
    const auto entries = tarEntries(readText(site_ / "issues" / "ne-on-6.tar"));
    ASSERT_EQ(entries.size(), 4u);
    for (const TarEntry& e : entries) {
        EXPECT_TRUE(e.checksumRight) << e.name;
        // The entry's name begins with the issue's folder, so joined to issues/ it leads to the
        // published file it must match.
        EXPECT_EQ(e.data, readText(site_ / "issues" / e.name)) << e.name;
    }
    EXPECT_EQ(entries[1].name, "ne-on-6/hell.no");
    // A second run replaces the shelf: the issue left out is gone.
    ASSERT_EQ(publish({second_}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(site_ / "issues" / "glowtube-5"));
    EXPECT_TRUE(fs::exists(six / "hell.no"));
}

TEST_F(PublishTest, RefusesWhatCannotBecomeAShelf) {
    enum Fault { SiteIsAFile, SiteHoldsOtherFiles, NoWebEdition, TwoIssuesOneFolder };
    struct Case {
        const char* name;
        Fault fault;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"site is a file", SiteIsAFile, exit_status::kCannotCreate, "it is not a folder"},
        {"site holds other files", SiteHoldsOtherFiles, exit_status::kCannotCreate, "something else than a shelf"},
        {"no web edition", NoWebEdition, exit_status::kNoInput, "--web DIR"},
        {"two issues, one folder", TwoIssuesOneFolder, exit_status::kUsage, "issues/glowtube-5"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        // Called by hand to lay the folders out again, since the last fault spoiled them.
        SetUp();
        switch (c.fault) {
            case SiteIsAFile: writeFile(site_, "mine"); break;
            case SiteHoldsOtherFiles: writeFile(site_ / "notes.txt", "mine"); break;
            case NoWebEdition: fs::remove_all(web_); break;
            case TwoIssuesOneFolder: setValue("number", "5"); setValue("name", "GLOWTUBE"); break;
        }
        // Taken before the run: true for the two faults that put somebody's own file in the way,
        // which must survive. For the other two no shelf may appear.
        const bool fileBefore = fs::is_regular_file(site_) || fs::exists(site_ / "notes.txt");
        EXPECT_EQ(publish({sample_, second_}), c.status) << c.name;
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.name << ": " << err_.str();
        if (fileBefore) EXPECT_EQ(readText(fs::is_regular_file(site_) ? site_ : site_ / "notes.txt"), "mine") << c.name;
        else EXPECT_FALSE(fs::exists(site_ / "index.html")) << c.name;
    }
}

TEST_F(PublishTest, ASourceThatDoesNotBuildLeavesTheShelfThatWasThere) {
    ASSERT_EQ(publish({sample_}), 0) << err_.str();
    const std::string before = readText(site_ / "index.html");
    writeFile(second_ / "articles" / "broken.txt", "section: 9\n\nno header\n");
    // The order must name the broken article, as one that is not listed draws no error and the
    // build would pass.
    writeFile(second_ / "order.txt", readText(second_ / "order.txt") + "broken.txt\n");
    EXPECT_EQ(publish({sample_, second_}), exit_status::kFailure);
    EXPECT_EQ(readText(site_ / "index.html"), before);
    EXPECT_TRUE(fs::exists(site_ / "issues" / "glowtube-5" / "hell.no"));
    EXPECT_FALSE(fs::exists(site_ / "issues" / "ne-on-6"));
}

// Runs of other characters become one hyphen, with none at either end, so a name full of dots and
// slashes still gives one plain folder name. With nothing left the result is "issue".
TEST(ShelfSlug, LettersAndDigitsInLowerCase) {
    EXPECT_EQ(issue::shelfSlug("GLOWTUBE", "5"), "glowtube-5");
    EXPECT_EQ(issue::shelfSlug("  Neon  Pipe! ", "12"), "neon-pipe-12");
    EXPECT_EQ(issue::shelfSlug("../../etc", ""), "etc");
    EXPECT_EQ(issue::shelfSlug("", ""), "issue");
}

}  // namespace
}  // namespace issue_test
