// A file name is outside input too: one holding an escape sequence, a newline and every byte
// from 80h to FFh must reach no terminal as it is, in any message of any program or tool.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string plantedName() {
    std::string name = "bad\x1B]0;owned\x07\x1B[2J\nname";
    for (int c = 0x80; c <= 0xFF; ++c) name += static_cast<char>(c);
    return name;
}

class PlantedNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::freshTestDir("planted_names");
        bad_ = plantedName();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `args` in dir_; its standard output and error together.
    std::string run(const std::vector<std::string>& args) {
        return test_support::runProgram(dir_, args, {.errorsWithOutput = true}).out;
    }

    fs::path dir_;
    std::string bad_;
};

TEST_F(PlantedNames, EveryToolPrintsThemEscaped) {
    const std::string src = (fs::path(EMAG_SOURCE_DIR) / "content" / "issue").string();
    const std::string demo = (fs::path(EMAG_SOURCE_DIR) / "tools" / "oplrender" / "demo.log").string();
    const std::string nowhere = "nowhere/" + bad_;  // a folder that is not there: nothing can be written
    std::ofstream(dir_ / "file") << "a regular file";
    std::ofstream(dir_ / "tour.script") << "wait 10\n";
    // The sample's sources with one more article, not listed in order.txt.
    fs::copy(src, dir_ / "src", fs::copy_options::recursive);
    fs::copy_file(dir_ / "src" / "articles" / "news.txt", dir_ / "src" / "articles" / (bad_ + ".txt"));
    std::ofstream(dir_ / bad_) << "in the way of a folder";

    const std::vector<std::vector<std::string>> cases = {
        {READER_PATH, "--headless", "--script", nowhere},
        {READER_PATH, "--headless", "--script", bad_},  // there, and no script: its line is named
        {READER_PATH, "--headless", "--script", "tour.script", "--out", bad_},
        {READER_PATH, "--headless", "--script", "tour.script", "--wav", nowhere},
        {READER_PATH, "--headless", "--issue", nowhere},
        {ADVERT_PATH, "--headless", "--script", "tour.script", "--out", "file/" + bad_},
        {ISSUE_PATH, "check", nowhere},
        {ISSUE_PATH, "show", nowhere},
        {ISSUE_PATH, "export", nowhere, "--text", "x.txt"},
        {ISSUE_PATH, "export", (fs::path(EMAG_BINARY_DIR) / "issue").string(), "--text", nowhere},
        {ISSUE_PATH, "build", nowhere, "out"},
        {ISSUE_PATH, "build", "src", bad_ + "/out"},
        {ISSUE_PATH, "build", "src", "built"},  // warns of the article order.txt leaves out
        {ARTPACK_PATH, "--show", nowhere},
        {ARTPACK_PATH, "import", nowhere, "x.art"},
        {RADMAKE_PATH, "--check", nowhere},
        {RADMAKE_PATH, "--bin", nowhere, (fs::path(EMAG_SOURCE_DIR) / "content" / "advert" / "music.tune").string()},
        {MODPLAY_PATH, nowhere},
        {OPLRENDER_PATH, nowhere},
        {OPLRENDER_PATH, demo, nowhere},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += " " + a.substr(0, 30);
        SCOPED_TRACE(shown);
        const std::string output = run(args);
        EXPECT_NE(output.find("bad\\x1B]0;owned\\x07\\x1B[2J\\x0Aname\\x80\\x81"), std::string::npos) << output;
        EXPECT_NE(output.find("\\xFE\\xFF"), std::string::npos) << output;
        for (unsigned char c : output) {
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " in: " << output;
            if (!(c == '\n' || (c >= 0x20 && c < 0x7F))) break;
        }
    }
}

}  // namespace
