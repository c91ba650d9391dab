// artpack: --help, --check, import and export: files in, files out, and the statuses of bad ones.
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

// Runs the artpack program as a child process and judges it by exit status, standard error and the
// files it leaves. The fixture fills a work directory with small valid pictures. The tests add
// faulty or special inputs with write() or a plain stream, start the tool through run(), then read
// `errors` and the output files. Inputs must be written before run(), and `errors` read before the
// next one, which replaces it. The statuses expected are 0 for success, 1 for faults found by
// --check, 2 for a wrong command line and 65 for input that is refused.
const char* const kNames[] = {"title", "letter", "menu", "hidden", "reader_frame", "help", "closing"};

class Artpack : public ::testing::Test {
protected:
    // Each picture is named after its file, because --check refuses a name that differs. Tests may
    // overwrite these files with their own version, as the fields test does with menu.art.
    void SetUp() override {
        dir_ = test_support::freshTestDir("artpack_work");
        for (const char* name : kNames) write(std::string(name) + ".art", std::string("picture ") + name + "\nsize 2x1\n--- text\nab\n--- fg\n7F\n");
        // The popup has an empty text layer and 15 colour rows of 47 cells. A later --check run
        // expects status 0 for it, so text rows may be left out where the colours are given.
        std::string popup = "template popup\nsize 47x15\n--- text\n--- fg\n";
        for (int r = 0; r < 15; ++r) popup += std::string(47, '5') + "\n";
        write("popup.art", popup);
    }

    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // is complete before artpack starts. Binary mode keeps the line ends as given.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        files_.push_back(dir_ / name);
    }

    // Returns artpack's exit status, or -1 when the shell did not exit normally. The words are
    // joined with spaces and not quoted, so `files` may also hold options or a `>` redirection,
    // and `mode` may carry leading options; paths must therefore contain nothing that the shell
    // would split or interpret.
    int run(const std::string& mode, const std::vector<fs::path>& files) {
        std::string command = std::string(ARTPACK_PATH) + " " + mode;
        for (const fs::path& f : files) command += " " + f.string();
        // The redirection truncates errors.txt on each run, so `errors` holds the messages of the
        // latest run alone.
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
    // Standard error of the last run(); empty when artpack said nothing there.
    std::string errors;
};

// Asked-for help goes to standard output with status 0 and leaves standard error empty. An unknown
// option prints the same usage line to standard error with status 2.
TEST_F(Artpack, HelpIsAnAnswerNotAFault) {
    EXPECT_EQ(run("--help > " + (dir_ / "help.txt").string(), {}), 0);
    std::ifstream in(dir_ / "help.txt");
    std::string first;
    std::getline(in, first);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(first.rfind("usage: artpack", 0), 0u) << first;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("--bogus", {}), 2);
    EXPECT_NE(errors.find("usage: artpack"), std::string::npos);
}

// --check reports every fault of every file: each faulty row, a name unlike the file's.
TEST_F(Artpack, CheckReportsEveryFaultOfEveryFile) {
    write("bad1.art", "picture bad1\nsize 3x2\n--- text\na\tb\n--- fg\n7.7\n7X\n--- bg\n0y\n");
    write("bad2.art", "picture bad2\nsize 2x1\n--- text\nab\n");
    write("bad3.art", "picture menu\nsize 2x1\n--- text\nab\n--- fg\n77\n");
    // The good title.art stands between the bad files: one valid file does not turn the status to
    // 0, and checking goes on after a faulty file.
    EXPECT_EQ(run("--check", {dir_ / "bad1.art", dir_ / "title.art", dir_ / "bad2.art", dir_ / "bad3.art"}), 1);
    for (const char* says : {":4: column 2: a tab character", ":6: column 3: a written cell after a left-out one",
                                    ":7: column 2: 'X' is not a foreground colour", ":9: column 2: 'y' is not a background"})
        EXPECT_NE(errors.find((dir_ / "bad1.art").string() + says), std::string::npos) << says << "\n" << errors;
    EXPECT_NE(errors.find((dir_ / "bad2.art").string() + ":4: no '--- fg' layer"), std::string::npos) << errors;
    EXPECT_NE(errors.find((dir_ / "bad3.art").string() +
                          ":1: picture 'menu' in a file named bad3.art: name the file menu.art or the picture 'bad3'"),
              std::string::npos)
        << errors;
    EXPECT_EQ(run("--check", {dir_ / "title.art", dir_ / "popup.art"}), 0) << errors;
}

// artpack import and export: files in, files out, and the statuses of bad ones.
using ArtpackImportExport = Artpack;

// Exports the shipped title to ANSI, imports that file again and compares the two sources byte for
// byte, so layout and layer order count as well as the cells. The import overwrites the small
// title.art from SetUp.
TEST_F(ArtpackImportExport, ThereAndBackAgain) {
    const fs::path title = fs::path(EMAG_SOURCE_DIR) / "content" / "issue" / "art" / "title.art";
    ASSERT_EQ(run("export", {title, dir_ / "title.ans"}), 0) << errors;
    ASSERT_EQ(run("import", {dir_ / "title.ans", dir_ / "title.art"}), 0) << errors;
    std::ifstream a(title, std::ios::binary), b(dir_ / "title.art", std::ios::binary);
    std::stringstream ta, tb;
    ta << a.rdbuf();
    tb << b.rdbuf();
    // All but its `drawn` lines, which say what the picture draws and stay with the issue.
    std::string shipped = ta.str();
    // Erases from after the newline before `drawn` up to and including the line's own newline. In
    // "a\ndrawn x\nb" `at` is 1 and the next newline is at 9, so 8 characters go and "a\nb"
    // remains. Keeping the earlier newline lets the next search find a `drawn` line that follows
    // directly.
    for (std::size_t at; (at = shipped.find("\ndrawn ")) != std::string::npos;)
        shipped.erase(at + 1, shipped.find('\n', at + 1) - at);
    EXPECT_EQ(shipped, tb.str());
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
    // A .bin file holds a character and an attribute byte for each cell. Number 6 in the form
    // number:2 gives "06", and the colours 7 and F stay, so the bytes are '0' 07h '6' 0Fh. The
    // literal is split because \x07 would otherwise take the following 6 as another hex digit.
    EXPECT_EQ(bin.substr(0, 4), std::string("0\x07" "6\x0F", 4));
}

TEST_F(ArtpackImportExport, BadFilesEndWithStatus65AndTheOffset) {
    // The explicit length 11 keeps the zero bytes; without it the string would end after six. The
    // header is whole but no cell follows, so the fault lies at offset 11, the end of the file.
    std::ofstream(dir_ / "cut.xb", std::ios::binary) << std::string("XBIN\x1a\x50\x00\x19\x00\x10\x00", 11);
    EXPECT_EQ(run("import", {dir_ / "cut.xb", dir_ / "out.art"}), 65);
    EXPECT_NE(errors.find((dir_ / "cut.xb").string() + ": offset 11: the file ends at cell 0"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.art"));


    // The arrow is character 1Bh, the escape that starts ANSI sequences, so an ANSI file cannot
    // hold it as a picture cell. XBin stores characters as plain bytes and takes it.
    write("ctrl.art", "picture p\nsize 2x1\n--- text\n←a\n--- fg\n77\n");
    EXPECT_EQ(run("export", {dir_ / "ctrl.art", dir_ / "ctrl.ans"}), 65);
    EXPECT_NE(errors.find("row 1 column 1: character 1Bh is a control in ANSI files"), std::string::npos) << errors;
    EXPECT_EQ(run("export", {dir_ / "ctrl.art", dir_ / "ctrl.xb"}), 0) << errors;
}

// A BBS screen taller than the screen: refused, cut where asked, or split into screens.
TEST_F(ArtpackImportExport, TallPicturesAreCutOrSplit) {
    std::string tall;
    // Each row carries its own number as text, so the first text row of an imported piece tells
    // where the cut began. The line end after row 60 adds no row: the messages below give 80x60.
    for (int r = 1; r <= 60; ++r) tall += "\x1b[1;3" + std::to_string(r % 8) + "mrow " + std::to_string(r) + "\r\n";
    std::ofstream(dir_ / "board.ans", std::ios::binary) << tall;
    // Skips the header up to the text layer and returns that layer's first row.
    auto firstRow = [&](const fs::path& art) {
        std::ifstream in(art);
        std::string line;
        while (std::getline(in, line) && line != "--- text") {
        }
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(run("import", {dir_ / "board.ans", dir_ / "out.art"}), 65);
    EXPECT_NE(errors.find("the picture reaches row 26 column 1, past the 80x25 screen: cut an 80x25 part of it"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.art"));

    // The options are typed as paths only because run() takes its words as paths.
    struct Cut {
        std::vector<fs::path> options;
        const char* first;  // the first row kept
        const char* warning;
    } cuts[] = {
        {{"--cut"}, "row 1", "the picture is 80x60: kept rows 1-25, columns 1-80; the rest is dropped"},
        {{"--at", "26,1"}, "row 26", "kept rows 26-50, columns 1-80"},
        {{"--at", "50,1"}, "row 50", "kept rows 50-60, columns 1-80"},
    };
    // --at takes a row and column counted from 1. A start at row 50 leaves just 11 rows, so the
    // piece is shorter than 25 and not padded or moved up.
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.first);
        std::vector<fs::path> args = {dir_ / "board.ans", dir_ / "out.art"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run("import", args), 0) << errors;
        EXPECT_NE(errors.find(c.warning), std::string::npos) << errors;
        EXPECT_EQ(firstRow(dir_ / "out.art"), c.first);
    }
    // An option that does not suit the file, or a start outside the picture, is a usage error with
    // status 2, unlike the 65 for the picture itself being too tall.
    EXPECT_EQ(run("import", {dir_ / "board.ans", dir_ / "out.art", "--width", "80"}), 2);
    EXPECT_NE(errors.find("board.ans: --width gives the width of a .bin file"), std::string::npos) << errors;
    EXPECT_EQ(run("import", {dir_ / "board.ans", dir_ / "out.art", "--at", "61,1"}), 2);
    EXPECT_NE(errors.find("--at 61,1: the picture is 80x60: give a row 1-60 and a column 1-80"), std::string::npos)
        << errors;

    const fs::path listing = dir_ / "listing.txt";
    // The `>` and the listing path pass through run() as words, so the shell sends standard output
    // to listing.txt. Sixty rows split into 25, 25 and 10.
    ASSERT_EQ(run("import", {dir_ / "board.ans", "--split", dir_ / "screens", ">", listing}), 0) << errors;
    std::ifstream in(listing);
    std::string listed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const fs::path screens = dir_ / "screens";
    EXPECT_EQ(listed, (screens / "board_01.art").string() + ": rows 1-25, columns 1-80\n" +
                          (screens / "board_02.art").string() + ": rows 26-50, columns 1-80\n" +
                          (screens / "board_03.art").string() + ": rows 51-60, columns 1-80\n");
    EXPECT_EQ(firstRow(screens / "board_02.art"), "row 26");
    std::ifstream second(screens / "board_02.art");
    std::string note;
    std::getline(second, note);
    EXPECT_EQ(note, "# from board.ans: rows 26-50, columns 1-80");
    // Split screens must pass --check, which also requires each picture's name to match its
    // numbered file.
    EXPECT_EQ(run("--check", {screens / "board_01.art", screens / "board_02.art", screens / "board_03.art"}), 0) << errors;
}

// What ANSI and .bin cannot carry is named once; --strict makes it a refusal.
TEST_F(ArtpackImportExport, WhatAnExportLeavesOutIsNamed) {
    // The palette changes colour 4 to FF0000, and glyphs 41h and 42h are the letters A and B used
    // in the text. That gives the warnings one palette and two glyphs to name.
    write("red.art", "picture red\nsize 2x1\npalette 000000 0000AA 00AA00 00AAAA FF0000 AA00AA AA5500 AAAAAA 555555 "
                     "5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF\nglyph 41 00000000000000000000000000000000\n"
                     "glyph 42 FF000000000000000000000000000000\n--- text\nAB\n--- fg\n44\n");
    struct Case {
        const char* file;
        std::vector<fs::path> options;
        int status;
        const char* says;  // nullptr: no word at all
    } cases[] = {
        {"red.ans", {}, 0, "warning: an ANSI file cannot carry the palette and 2 redefined glyphs: they are left out"},
        {"red.bin", {}, 0, "warning: a .bin file cannot carry the palette and 2 redefined glyphs"},
        {"red.xb", {}, 0, nullptr},
        {"strict.ans", {"--strict"}, 65, "red.art: an ANSI file cannot carry the palette and 2 redefined glyphs: they are "
                                         "left out (an XBin file keeps them) (--strict)"},
        {"red.nfo", {}, 2, "red.nfo: export writes .ans (ANSI), .bin or .xb (XBin)"},
    };
    // Each case writes to its own file name, so the existence check below cannot be met by an
    // earlier case's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<fs::path> args = {dir_ / "red.art", dir_ / c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run("export", args), c.status) << errors;
        if (c.says) EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        else EXPECT_EQ(errors, "");
        // A warning still leaves a file behind; a refusal, by --strict or for an unknown
        // extension, leaves none.
        EXPECT_EQ(fs::exists(dir_ / c.file), c.status == 0);
    }
}

}  // namespace
