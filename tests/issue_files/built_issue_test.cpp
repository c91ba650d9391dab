// What the issue tool builds is what the reader reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/issue/build.h"
#include "reader/issue_files.h"
#include "machine/machine.h"
#include "host/main_reader.h"
#include "host/runner.h"
#include "reader/sequence.h"
#include "tools/issue/sources.h"

namespace fs = std::filesystem;

namespace {

// Has to be set before the run starts, since runBody calls it unchecked.
void (*gBody)() = nullptr;
void runBody() { gBody(); }

// The body runs inside the machine and takes no arguments, so it leaves its results here for the
// test to check once the run is over.
reader::SectionIndex gIndex;
reader::ArticleEntry gEntry;
std::vector<std::string> gLines;
std::string gFrames;

void readEverything() {
    reader::loadSectionIndex(gIndex);
    // Entries count from 0, so this is the third article, c.txt. Its firstLine and lineCount then
    // say which lines to fetch.
    gEntry = reader::readIndexEntry(2);
    reader::ArticleBuffer* b = reader::readArticleLines(gEntry.firstLine, gEntry.lineCount);
    for (int i = 1; i <= gEntry.lineCount; ++i) {
        const reader::ArticleLine* l = reader::articleLine(*b, i);
        // Copied into a string of its own, because the block the line was looked up in is released
        // after the loop.
        gLines.emplace_back(reinterpret_cast<const char*>(l->characters()), l->length());
    }
    reader::releaseBlock(b);
    reader::OpeningFrames* f = reader::readOpeningFrames();
    gFrames.assign(reinterpret_cast<const char*>(f), sizeof *f);
    reader::releaseBlock(f);
}

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // build reads it. Binary mode keeps the line ends as given.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(BuiltIssue, TheReaderReadsWhatTheToolWrote) {
    fs::path dir = fs::path(EMAG_BINARY_DIR) / "tests" / "issue_files_tmp" / "built_issue";
    fs::remove_all(dir);
    for (int k = 1; k <= 6; ++k) {
        std::string art = "screen\nsize 80x25\n--- text\nframe " + std::to_string(k) + "\n--- fg\n";
        // The digit is the colour of all 80 cells in the row, so each frame can be told by its
        // attribute: frame 6 is drawn in 0x06.
        for (int r = 0; r < 25; ++r) art += std::string(80, static_cast<char>('0' + k)) + "\n";
        put(dir / "src" / "opening" / ("frame" + std::to_string(k) + ".art"), art);
    }
    std::string longBody;
    // Each fenced block gives one article line, 225 in all, ending in a UTF-8 shade character that
    // has to arrive as the single byte 0xB2.
    for (int i = 1; i <= 225; ++i) longBody += "~~~\nline " + std::to_string(i) + " \xE2\x96\x93\n~~~\n";
    // This article names its section by title and the other two by number; both forms must lead to
    // the right section.
    put(dir / "src" / "articles" / "a.txt", "section: The Scene\nauthor: Ann\nemail: ann@x\nsubject: First\n\nHi.\n");
    put(dir / "src" / "articles" / "b.txt", "section: 1\nauthor: Ben\nemail: ben@x\nsubject: Second\n\nHo.\n");
    put(dir / "src" / "articles" / "c.txt",
        "section: 2\nauthor: Cy\nemail: cy@x\nsubject: Third \xC3\xA9\n\n" + longBody);
    put(dir / "src" / "issue.txt", "number 7\nname TESTMAG\nsection1 One\nsection2 The Scene\nsection3 Three\n"
                                   "section4 Four\nsection5 Five\nsection6 Six\nsection7 Seven\n");
    fs::create_directories(dir / "src" / "art");
    for (const auto& f : fs::directory_iterator(fs::path(EMAG_SOURCE_DIR) / "tests" / "images" / "art"))
        fs::copy_file(f.path(), dir / "src" / "art" / f.path().filename());
    std::ostringstream out, err;
    ASSERT_EQ(issue::buildIssue(dir / "src", dir / "issue", out, err), 0) << err.str();

    // The issue's part, as the host loads it into the program: the titles padded as the menu
    // shows them, the pictures' streams one after another, the template's cells.
    host::loadProgramPart(host::kReaderProgram, dir / "issue");
    // Titles are centred in 15 characters: "The Scene" has 9, leaving 3 spaces on each side. The
    // array counts from 0, so section 2 is at index 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader::issuePart.sectionTitles[1]), 15), "   The Scene   ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader::issuePart.sectionTitles[6]), 15), "     Seven     ");
    EXPECT_EQ(reader::issuePart.number[0], 7);
    reader::PackedImage title = reader::issuePicture(reader::kTitleSlot);
    reader::PackedImage letter = reader::issuePicture(reader::kLetterSlot);
    EXPECT_EQ(title.bytes, reader::issuePart.pictureBytes);
    // The second stream starts right where the first ends, so a wrong length for one picture would
    // misplace the next.
    EXPECT_EQ(letter.bytes, title.bytes + title.length);
    EXPECT_GT(letter.length, 0);
    EXPECT_EQ(reader::issuePart.popup.cells[14][0].character, 0xD3);

    emu::Machine machine(emu::MachineConfig{dir / "issue", "READER", 400 * 1024});
    gBody = readEverything;
    // The checks below read what the body stored, so they mean something only if the run ended
    // with status 0.
    ASSERT_EQ(host::runProgram(machine, runBody), 0) << machine.dos().standardOutput();

    const reader::SectionTables& scene = reader::sectionTables(gIndex, 2);
    ASSERT_EQ(scene.count, 2);
    // Articles are numbered across the whole issue, not within a section: a.txt is 0 and c.txt is
    // 2, while b.txt, number 1, went to section 1.
    EXPECT_EQ(scene.articleNumbers[0], 0);
    EXPECT_EQ(scene.articleNumbers[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scene.subjects[1].characters()), scene.subjects[1].length()),
              "Third \x82");
    ASSERT_EQ(reader::sectionTables(gIndex, 1).count, 1);
    EXPECT_EQ(reader::sectionTables(gIndex, 1).articleNumbers[0], 1);

    EXPECT_EQ(gEntry.lineCount, 225);
    // The two articles before it have one line each, at 0 and 1.
    EXPECT_EQ(gEntry.firstLine, 2);
    ASSERT_EQ(gLines.size(), 225u);
    EXPECT_EQ(gLines[0], "line 1 \xB2");
    EXPECT_EQ(gLines[224], "line 225 \xB2");
    // A frame takes 80 * 25 * 2 = 4000 bytes, so the sixth starts at 20000. Character and
    // attribute alternate: 'f', 0x06, 'r', 0x06.
    EXPECT_EQ(gFrames.substr(5 * 4000, 4), std::string("f\x06r\x06", 4));
}

}  // namespace
