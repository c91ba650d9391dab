// artpack --cpp: all pictures and the template or no output at all.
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

class ArtpackCpp : public ::testing::Test {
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

    // Runs artpack --cpp out.cpp on the files; returns the exit status, stderr in `errors`.
    int pack(const std::vector<fs::path>& files) { return run("--cpp " + (dir_ / "out.cpp").string(), files); }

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

    fs::path out() const { return dir_ / "out.cpp"; }

    fs::path dir_;
    std::vector<fs::path> files_;
    std::string errors;
};

TEST_F(ArtpackCpp, WritesEveryPictureAndTheTemplate) {
    ASSERT_EQ(pack(files_), 0) << errors;
    std::ifstream in(out());
    std::stringstream text;
    text << in.rdbuf();
    for (const char* variable : {"titlePicture", "letterPicture", "menuPicture", "hiddenPicture",
                                 "readerFramePicture", "helpPicture", "closingPicture"})
        EXPECT_NE(text.str().find(std::string("const PackedImage ") + variable + "{"), std::string::npos) << variable;
    EXPECT_NE(text.str().find("const PopupPanel PopupTemplate"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp.tmp"));
}

TEST_F(ArtpackCpp, FaultsLeaveNoOutputBehind) {
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        std::string says;
    };
    write("closing2.art", "picture closing\nsize 1x1\n--- text\n--- fg\n7\n");
    write("broken.art", "picture help\nsize 2x1\n--- text\n--- fg\n7Z\n");
    write("frame.art", "screen\nsize 80x25\n--- text\n--- fg\n" + [] {
        std::string s;
        for (int r = 0; r < 25; ++r) s += std::string(80, '7') + "\n";
        return s;
    }());
    const std::vector<fs::path> all(files_.begin(), files_.begin() + 8);
    auto without = [&](const char* name) {
        std::vector<fs::path> v;
        for (const fs::path& f : all)
            if (f.filename() != name) v.push_back(f);
        return v;
    };
    auto with = [&](const char* name) {
        std::vector<fs::path> v = all;
        v.push_back(dir_ / name);
        return v;
    };
    std::vector<Case> cases = {
        {"a picture missing", without("menu.art"), "missing picture 'menu'"},
        {"the template missing", without("popup.art"), "missing the pop-up template"},
        {"a duplicate", with("closing2.art"),
         (dir_ / "closing2.art").string() + ":1: a second 'picture closing' (the first is " +
             (dir_ / "closing.art").string() + ":1:"},
        {"a bad file", with("broken.art"), (dir_ / "broken.art").string() + ":5: column 2: 'Z'"},
        {"a screen among the pictures", with("frame.art"), (dir_ / "frame.art").string() + ":1: a screen"},
        {"an unreadable file", with("nonexistent.art"), "nonexistent.art:1: cannot read the file (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(out()) << "stale";
        EXPECT_EQ(pack(c.files), 1);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_FALSE(fs::exists(out()));
        EXPECT_FALSE(fs::exists(dir_ / "out.cpp.tmp"));
    }
}

TEST_F(ArtpackCpp, FieldsAreFilledFromTheValuesFile) {
    write("menu.art", "picture menu\nsize 2x1\nfield n number:2\n--- text\nab\n--- fg\n7F\n--- fields\nnn\n");
    std::ofstream(dir_ / "issue.txt") << "number 6\n";
    std::ofstream(dir_ / "big.txt") << "number 123\n";
    std::vector<fs::path> files(files_.begin(), files_.begin() + 8);
    files[2] = dir_ / "menu.art";
    EXPECT_EQ(pack(files), 1);
    EXPECT_NE(errors.find("menu.art:9: the art has fields: give the values they show with --values FILE"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(run("--values " + (dir_ / "big.txt").string() + " --cpp " + out().string(), files), 1);
    EXPECT_NE(errors.find("menu.art:9: column 1: field 'n' (number:2): the value \"123\" is 3 characters"),
              std::string::npos)
        << errors;
    ASSERT_EQ(run("--values " + (dir_ / "issue.txt").string() + " --cpp " + out().string(), files), 0) << errors;
    std::ifstream in(out());
    std::stringstream text;
    text << in.rdbuf();
    // The menu's stream: foreground 7, background 0, then "06" where the text layer has "ab".
    EXPECT_NE(text.str().find("menuPictureBytes[105] = {\n    0x07, 0x10, 0x30, 0x0F, 0x36,"), std::string::npos)
        << text.str();
}

TEST_F(ArtpackCpp, CheckReportsEveryBadFileAndGoesOn) {
    write("bad1.art", "picture x\nsize 2x1\n--- text\n--- fg\n7.7\n");
    write("bad2.art", "picture y\nsize 2x1\n--- text\nab\n");
    EXPECT_EQ(run("--check", {dir_ / "bad1.art", dir_ / "title.art", dir_ / "bad2.art"}), 1);
    EXPECT_NE(errors.find((dir_ / "bad1.art").string() + ":5: column 3:"), std::string::npos) << errors;
    EXPECT_NE(errors.find((dir_ / "bad2.art").string() + ":4: no '--- fg' layer"), std::string::npos) << errors;
    EXPECT_EQ(run("--check", {dir_ / "title.art", dir_ / "popup.art"}), 0) << errors;
}

// artpack import and export: files in, files out, and the statuses of bad ones.
using ArtpackImportExport = ArtpackCpp;

TEST_F(ArtpackImportExport, ThereAndBackAgain) {
    const fs::path title = fs::path(EMAG_SOURCE_DIR) / "content" / "art" / "title.art";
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
