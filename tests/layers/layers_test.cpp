// The layer check on the tree itself, and on a small tree of its own with one wrong use planted
// at a time, which it must name with its file and line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "tests/layers/layer_check.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs on the real sources, so an include or link that goes against the README's diagram fails
// here. The messages are joined into one text so that a single failure lists every wrong use, not
// just the first.
TEST(Layers, TheTreeKeepsToTheReadmesDiagram) {
    std::vector<std::string> messages = layers::checkTree(EMAG_SOURCE_DIR);
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    EXPECT_TRUE(messages.empty()) << all;
}

// A tree of three layers: reader/ -> platform/ -> machine/, with tests/ free.
using Tree = std::map<std::string, std::string>;
// Must agree with its own diagram, or each case below gets messages it does not expect. The
// expected line numbers count from these texts: a line added to reader/menu.cpp shifts the
// "reader/menu.cpp:5" of a case. machine/rom.h may include platform/video.h only through the
// machine/rom.* line, and "local.h", which names no folder, has to pass without a message.
Tree smallTree() {
    return {
        {"README.md", "# a tree\n\n<!-- layers -->\n```\n"
                      "reader/ advert/  \u2500\u25BA platform/        the programs\n"
                      "platform/   \u2500\u25BA machine/         its only way to the hardware\n"
                      "machine/    \u2500\u25BA (nothing)\n"
                      "machine/rom.*  \u2500\u25BA platform/   (a part in a folder: a file pattern wins)\n"
                      "tests/      \u2500\u25BA *\n```\n"},
        {"machine/vga.h", "#pragma once\n"},
        {"machine/rom.h", "#include \"platform/video.h\"\n"},
        {"machine/CMakeLists.txt", "add_library(emu_machine STATIC vga.cpp)  # the PC\n"},
        {"platform/video.h", "#pragma once\n#include <vector>\n#include \"machine/vga.h\"\n"},
        {"platform/CMakeLists.txt", "add_library(emu_platform STATIC video.cpp)\n"
                                    "target_link_libraries(emu_platform PRIVATE emu_machine)\n"},
        {"reader/menu.cpp", "#include \"reader/menu.h\"\n\n#include \"platform/video.h\"\n#include \"local.h\"\n"},
        {"reader/menu.h", "#pragma once\n"},
        {"reader/local.h", "#pragma once\n"},
        {"reader/CMakeLists.txt", "add_library(reader_program STATIC menu.cpp)\n"
                                  "target_link_libraries(reader_program PUBLIC emu_platform)\n"},
        {"tests/menu_test.cpp", "#include \"machine/vga.h\"\n#include \"reader/menu.h\"\n"},
        {"tests/CMakeLists.txt", "add_executable(menu_tests menu_test.cpp)\n"
                                 "target_link_libraries(menu_tests PRIVATE reader_program emu_machine)\n"},
    };
}

// Creating the parent of each path also makes the root itself, through README.md; an ofstream
// would not create a missing folder.
void writeTree(const fs::path& root, const Tree& tree) {
    for (const auto& [path, text] : tree) {
        fs::create_directories((root / path).parent_path());
        // The unnamed stream closes at the end of the statement, so the text is on disk before
        // checkTree reads it.
        std::ofstream(root / path, std::ios::binary) << text;
    }
}

TEST(Layers, EachWrongUseIsNamedWithItsFileAndLine) {
    struct Case {
        const char* name;
        // Changes the map before it is written: += on a path already there appends to that file,
        // while a path not yet there, such as tools/pack.cpp, becomes a new file.
        std::function<void(Tree&)> plant;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"as drawn", [](Tree&) {}, {}},
        {"a program past the platform",
         [](Tree& t) { t["reader/menu.cpp"] += "#include \"machine/vga.h\"\n"; },
         {"reader/menu.cpp:5: includes machine/vga.h: reader/ may not use machine/ (the README's layer diagram)"}},
        {"the machine up to a program",
         [](Tree& t) { t["machine/vga.h"] = "#pragma once\n// the card\n#  include \"reader/menu.h\"\n"; },
         {"machine/vga.h:3: includes reader/menu.h: machine/ may not use reader/ (the README's layer diagram)"}},
        {"a link the wrong way, over lines",
         [](Tree& t) {
             t["machine/CMakeLists.txt"] += "target_link_libraries(emu_machine\n  PUBLIC\n    emu_platform)\n";
         },
         {"machine/CMakeLists.txt:4: emu_machine links emu_platform: machine/ may not use platform/ (the README's "
          "layer diagram)"}},
        {"two parts drawn on one line are still two",
         [](Tree& t) { t["advert/run.cpp"] = "#include \"platform/video.h\"\n#include \"reader/menu.h\"\n"; },
         {"advert/run.cpp:2: includes reader/menu.h: advert/ may not use reader/ (the README's layer diagram)"}},
        {"a folder the diagram leaves out",
         [](Tree& t) { t["tools/pack.cpp"] = "#include \"machine/vga.h\"\n"; },
         {"tools/: sources in no part of the README's layer diagram"}},
        {"the file pattern's own use is not its folder's",
         [](Tree& t) { t["machine/vga.h"] += "#include \"platform/video.h\"\n"; },
         {"machine/vga.h:2: includes platform/video.h: machine/ may not use platform/ (the README's layer diagram)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = test_support::freshTestDir("layers") / "tree";
        // A file planted by an earlier case, such as advert/run.cpp, would add its own message to
        // the later ones, so each case starts with no tree. remove_all accepts a path that does
        // not exist.
        fs::remove_all(root);
        // A new copy for each case, so what one plants never reaches the next.
        Tree tree = smallTree();
        c.plant(tree);
        writeTree(root, tree);
        // Compares the whole list, so an extra message fails as much as a missing one; "as drawn"
        // expects none at all.
        EXPECT_EQ(layers::checkTree(root), c.messages);
    }
}

TEST(Layers, ADiagramItCannotReadIsRefusedWithItsLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# no diagram\n", "no layer diagram"},
        {"<!-- layers -->\nno block\n", "no layer diagram"},
        {"intro\n<!-- layers -->\n```\nreader/ \u2500\u25BA platform/\nplatform/ machine/\n```\n", "line 5 has no arrow"},
        {"<!-- layers -->\n```\nthe reader \u2500\u25BA platform/\n```\n", "line 3: before the arrow only parts"},
        {"<!-- layers -->\n```\n  \u2500\u25BA platform/\n```\n", "line 3: nothing before the arrow"},
    };
    for (const auto& [readme, expected] : cases) {
        try {
            layers::readDiagram(readme);
            // Reached only when readDiagram accepts the text. It records the failure without
            // throwing, so the remaining texts are still tried.
            ADD_FAILURE() << "read: " << readme;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

}  // namespace
