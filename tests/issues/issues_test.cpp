// The two issues in the tree, the sample (GLOWTUBE 5) and content/issue6 (NEONPIPE 6), each
// read headless through every screen: the opening frames, title, letter, menu, help, hidden
// picture, every section's list and every article, and the closing picture. Each shows its
// own name and number, and no screen of either shows the other's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/main_reader.h"
#include "tools/issue/part.h"

namespace {

namespace fs = std::filesystem;

struct Issue {
    fs::path dir;
    std::string name;  // as issue.txt gives it
    int number;
    const char* words;  // the number in words
};

const Issue kIssues[] = {
    {fs::path(EMAG_BINARY_DIR) / "issue", "GLOWTUBE", 5, "five"},
    {fs::path(EMAG_BINARY_DIR) / "issue6", "NEONPIPE", 6, "six"},
};

// Every screen of the reader: after the title and the letter, each section's list and in it
// every slot opened (Down past the last slot stays on it), help, the hidden picture, the end.
host::Script everyScreen() {
    host::Script s;
    s.snap("title").key({"Space"}).snap("letter").key({"Esc"}).snap("menu");
    s.key({"F1"}).snap("help").key({"Esc"}).key({"Alt-x"}).snap("hidden").key({"Enter"});
    for (int section = 1; section <= 7; ++section) {
        if (section > 1) s.key({"Down"});
        s.key({"Enter"}).snap("list" + std::to_string(section));
        for (int slot = 1; slot <= 10; ++slot) {
            if (slot > 1) s.key({"Down"});
            s.key({"Enter"}).snap("article" + std::to_string(section) + "-" + std::to_string(slot)).key({"Esc"});
        }
        s.key({"Esc"});
    }
    return s.key({"Esc"});
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The screen's 25 rows as one lower-case text, a row a line.
std::string screenText(const std::uint8_t* cells) {
    std::string text;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) text += static_cast<char>(cells[(row * 80 + col) * 2]);
        text += '\n';
    }
    return lower(text);
}

// What would show `issue` on a screen: its name (also spaced out, "g l o w t u b e") and its
// number where the pictures write it ("issue 05", "#05", "issue five").
std::vector<std::string> marksOf(const Issue& issue) {
    std::string spaced;
    for (char c : lower(issue.name)) spaced += std::string(spaced.empty() ? "" : " ") + c;
    std::string n = std::to_string(issue.number), nn = (issue.number < 10 ? "0" : "") + n;
    return {lower(issue.name), spaced, "issue " + nn, "issue " + n + " ", "#" + nn, "issue " + std::string(issue.words)};
}

// The screens an issue shows: every checkpoint of the walk, and the six opening frames.
std::vector<std::pair<std::string, std::string>> screensOf(const Issue& issue) {
    emu::MachineConfig config;
    config.workingDirectory = issue.dir;
    host::HeadlessOptions options;
    options.renderPictures = false;
    host::HeadlessResult r = host::runHeadless(host::kReaderProgram, config, everyScreen(), options);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    std::vector<std::pair<std::string, std::string>> screens;
    for (const host::Checkpoint& c : r.checkpoints) screens.emplace_back(c.name, screenText(c.screen.data()));
    screens.emplace_back("end", screenText(r.end.screen.data()));
    std::ifstream in(issue.dir / "suck.me", std::ios::binary);
    std::vector<std::uint8_t> frames{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::size_t k = 0; k * 4000 + 4000 <= frames.size(); ++k)
        screens.emplace_back("frame" + std::to_string(k + 1), screenText(frames.data() + k * 4000));
    return screens;
}

TEST(TwoIssues, NeitherShowsTheOthersNameOrNumber) {
    for (const Issue& issue : kIssues) {
        const Issue& other = issue.number == kIssues[0].number ? kIssues[1] : kIssues[0];
        SCOPED_TRACE(issue.dir.string());
        auto screens = screensOf(issue);
        ASSERT_GT(screens.size(), 80u);
        for (const auto& [name, text] : screens)
            for (const std::string& mark : marksOf(other))
                EXPECT_EQ(text.find(mark), std::string::npos) << name << " shows \"" << mark << "\":\n" << text;
        // And its own, where the pictures write them.
        auto shown = [&](const char* checkpoint, const std::string& mark) {
            auto it = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.first == checkpoint; });
            ASSERT_NE(it, screens.end()) << checkpoint;
            EXPECT_NE(it->second.find(mark), std::string::npos) << checkpoint << " lacks \"" << mark << "\":\n" << it->second;
        };
        const std::vector<std::string> own = marksOf(issue);
        shown("menu", own[0]);
        shown("menu", own[2]);
        shown("article1-1", own[1]);  // the reader frame's spaced-out name
        shown("end", own[0]);
        shown("frame1", own[5]);
    }
}

// The built folders carry each issue's own section titles and masthead in reader.dat.
TEST(TwoIssues, EachFolderCarriesItsOwnMasthead) {
    for (const Issue& issue : kIssues) {
        issue::Diagnostics d;
        std::optional<issue::DecodedPart> part = issue::readPart(issue.dir, d);
        ASSERT_TRUE(part) << issue.dir;
        EXPECT_EQ(part->masthead.name, issue.name);
        EXPECT_EQ(part->masthead.number, issue.number);
    }
    issue::Diagnostics d;
    EXPECT_EQ(issue::readPart(kIssues[1].dir, d)->masthead.titles[1], "Scene Report");
    EXPECT_EQ(issue::readPart(kIssues[0].dir, d)->masthead.titles[1], "The Scene");
}

}  // namespace
