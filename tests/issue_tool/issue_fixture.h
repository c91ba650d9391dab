// A scratch folder per test with helpers to write an issue's sources.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/issue/issue_data.h"
#include "tools/issue/part.h"
#include "tests/support/test_support.h"

namespace issue_test {

namespace fs = std::filesystem;

// A full-screen opening frame: "frame K" written on row 1, every cell coloured.
inline std::string frameArt(int k) {
    std::string s = "screen\nsize 80x25\n--- text\n";
    // Row 0 carries the label and the other 24 are empty, yet each takes a line: the frame comes
    // to 80 lines, which expected line numbers rely on.
    for (int r = 0; r < 25; ++r) s += (r == 0 ? "frame " + std::to_string(k) + " \xE2\x96\x88" : std::string()) + "\n";
    s += "--- fg\n";
    // Row r of frame k gets digit (r + k) % 16, so row 0 of frame 6 is all '6'.
    for (int r = 0; r < 25; ++r) s += std::string(80, "0123456789ABCDEF"[(r + k) % 16]) + "\n";
    s += "--- bg\n";
    for (int r = 0; r < 25; ++r) s += std::string(80, '1') + "\n";
    return s;
}

inline std::string article(const std::string& section, const std::string& author, const std::string& subject,
                           const std::string& body, const std::string& extraHeader = "") {
    return "section: " + section + "\nauthor: " + author + "\nemail: " + author + "@example.org\nsubject: " + subject +
           "\n" + extraHeader + "\n" + body;
}

using test_support::readText;

// The sample issue's section titles, and an issue.txt with them.
inline const issue::SectionTitles kTitles = {"From Da Staff", "The Scene", "Coder Stuff", "Lit", "Reviews",
                                             "Da Interviewz", "Bleah"};
inline const std::string kIssueTxt =
    "number 5\nname TESTMAG\nsection1 From Da Staff\nsection2 The Scene\nsection3 Coder Stuff\nsection4 Lit\n"
    "section5 Reviews\nsection6 Da Interviewz\nsection7 Bleah\n";

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::freshTestDir("issue_tool_tmp");
        // Just paths: writeFile creates src_ when needed, and out_ stays absent until a build or a
        // test makes it.
        src_ = dir_ / "src";
        out_ = dir_ / "out";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeFile(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // What every issue needs besides its articles: issue.txt, the six opening frames and the
    // reader's pictures (the image tests' small fixture drawings).
    void writeBasics() {
        writeFile(src_ / "issue.txt", kIssueTxt);
        for (int k = 1; k <= 6; ++k) writeFile(src_ / "opening" / ("frame" + std::to_string(k) + ".art"), frameArt(k));
        fs::create_directories(src_ / "art");
        for (const auto& f : fs::directory_iterator(fs::path(EMAG_SOURCE_DIR) / "tests" / "images" / "art"))
            fs::copy_file(f.path(), src_ / "art" / f.path().filename(), fs::copy_options::overwrite_existing);
    }
    void writeArticle(const std::string& name, const std::string& text) { writeFile(src_ / "articles" / name, text); }

    fs::path dir_, src_, out_;
};

}  // namespace issue_test
