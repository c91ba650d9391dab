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

namespace issue_test {

namespace fs = std::filesystem;

// A full-screen opening frame: "frame K" written on row 1, every cell coloured.
inline std::string frameArt(int k) {
    std::string s = "screen\nsize 80x25\n--- text\n";
    for (int r = 0; r < 25; ++r) s += (r == 0 ? "frame " + std::to_string(k) + " \xE2\x96\x88" : std::string()) + "\n";
    s += "--- fg\n";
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

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::path(EMAG_BINARY_DIR) / "tests" / "issue_tool_tmp" / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        src_ = dir_ / "src";
        out_ = dir_ / "out";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeFile(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void writeFrames() {
        for (int k = 1; k <= 6; ++k) writeFile(src_ / "opening" / ("frame" + std::to_string(k) + ".art"), frameArt(k));
    }
    void writeArticle(const std::string& name, const std::string& text) { writeFile(src_ / "articles" / name, text); }

    fs::path dir_, src_, out_;
};

}  // namespace issue_test
