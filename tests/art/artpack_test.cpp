// artpack --check, import and export: files in, files out, and the statuses of bad ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"title", "letter", "menu", "hidden", "reader_frame", "help", "closing"};

class Artpack : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::freshTestDir("artpack_work");
        for (const char* name : kNames) write(std::string(name) + ".art", std::string("picture ") + name + "\nsize 2x1\n--- text\nab\n--- fg\n7F\n");
        std::string popup = "template popup\nsize 47x15\n--- text\n--- fg\n";
        for (int r = 0; r < 15; ++r) popup += std::string(47, '5') + "\n";
        write("popup.art", popup);
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        files_.push_back(dir_ / name);
    }

    int run(const std::string& mode, const std::vector<fs::path>& files) {
        std::string command = std::string(ARTPACK_PATH) + " " + mode;
        for (const fs::path& f : files) command += " " + f.string();
        command += " 2>" + (dir_ / "errors.txt").string();
        int status = std::system(command.c_str());
        std::ifstream in(dir_ / "errors.txt");
        std::stringstream text;
        text << in.rdbuf();
        errors = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::vector<fs::path> files_;
    std::string errors;
};

TEST_F(Artpack, CheckReportsEveryBadFileAndGoesOn) {
    write("bad1.art", "picture x\nsize 2x1\n--- text\n--- fg\n7.7\n");
    write("bad2.art", "picture y\nsize 2x1\n--- text\nab\n");
    EXPECT_EQ(run("--check", {dir_ / "bad1.art", dir_ / "title.art", dir_ / "bad2.art"}), 1);
    EXPECT_NE(errors.find((dir_ / "bad1.art").string() + ":5: column 3:"), std::string::npos) << errors;
    EXPECT_NE(errors.find((dir_ / "bad2.art").string() + ":4: no '--- fg' layer"), std::string::npos) << errors;
    EXPECT_EQ(run("--check", {dir_ / "title.art", dir_ / "popup.art"}), 0) << errors;
}

using ArtpackImportExport = Artpack;

TEST_F(ArtpackImportExport, ThereAndBackAgain) {
    const fs::path title = fs::path(EMAG_SOURCE_DIR) / "content" / "issue" / "art" / "title.art";
    ASSERT_EQ(run("export", {title, dir_ / "title.ans"}), 0) << errors;
    ASSERT_EQ(run("import", {dir_ / "title.ans", dir_ / "title.art"}), 0) << errors;
    std::ifstream a(title, std::ios::binary), b(dir_ / "title.art", std::ios::binary);
    std::stringstream ta, tb;
    ta << a.rdbuf();
    tb << b.rdbuf();
    EXPECT_EQ(ta.str(), tb.str());
}

// An exported picture shows what the reader shows: its fields filled with the values.
TEST_F(ArtpackImportExport, FieldsAreExportedFilled) {
    write("menu.art", "picture menu\nsize 2x1\nfield n number:2\n--- text\nab\n--- fg\n7F\n--- fields\nnn\n");
    std::ofstream(dir_ / "issue.txt") << "number 6\n";
    EXPECT_EQ(run("export", {dir_ / "menu.art", dir_ / "menu.bin"}), 65);
    EXPECT_NE(errors.find("menu.art:9: the art has fields: give the values they show with --values FILE"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(dir_ / "menu.bin"));
    ASSERT_EQ(run("--values " + (dir_ / "issue.txt").string() + " export", {dir_ / "menu.art", dir_ / "menu.bin"}), 0)
        << errors;
    std::ifstream in(dir_ / "menu.bin", std::ios::binary);
    std::string bin{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bin.size(), 4u);
    EXPECT_EQ(bin.substr(0, 4), std::string("0\x07" "6\x0F", 4));
}

TEST_F(ArtpackImportExport, BadFilesEndWithStatus65AndTheOffset) {
    std::ofstream(dir_ / "cut.xb", std::ios::binary) << std::string("XBIN\x1a\x50\x00\x19\x00\x10\x00", 11);
    EXPECT_EQ(run("import", {dir_ / "cut.xb", dir_ / "out.art"}), 65);
    EXPECT_NE(errors.find((dir_ / "cut.xb").string() + ": offset 11: the file ends at cell 0"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.art"));

    std::ofstream(dir_ / "tall.ans", std::ios::binary) << "A\x1b[30;1HB";
    EXPECT_EQ(run("import", {dir_ / "tall.ans", dir_ / "out.art"}), 65);
    EXPECT_NE(errors.find("offset 8: the picture reaches row 30 column 1"), std::string::npos) << errors;
    EXPECT_EQ(run("import", {dir_ / "tall.ans", dir_ / "out.art", "--cut"}), 0) << errors;
    EXPECT_NE(errors.find("warning: the picture is 80x30: cut to fit 80x25"), std::string::npos) << errors;

    write("ctrl.art", "picture p\nsize 2x1\n--- text\n←a\n--- fg\n77\n");
    EXPECT_EQ(run("export", {dir_ / "ctrl.art", dir_ / "ctrl.ans"}), 65);
    EXPECT_NE(errors.find("row 1 column 1: character 1Bh is a control in ANSI files"), std::string::npos) << errors;
    EXPECT_EQ(run("export", {dir_ / "ctrl.art", dir_ / "ctrl.xb"}), 0) << errors;
}

}  // namespace
