// Fields: the cells a drawing marks for the values, the values file, the forms a value
// is shown in, and the refusal of a value that does not fit its field.
#include <gtest/gtest.h>

#include <string>

#include "tools/art/art.h"

namespace {

// A 12x2 picture: row 1 "issue 05 NAME" with fields over "05" and "NAME", in colour 7 on
// blue; row 2 "ab" and the rest left out.
const std::string kArt =
    "picture menu\n"
    "size 12x2\n"
    "field n number:2\n"
    "field m name:lower   # a comment\n"
    "--- text\n"
    "issue 05 NAM\n"
    "ab\n"
    "--- fg\n"
    "777777777777\n"
    "77\n"
    "--- bg\n"
    "111111111111\n"
    "--- fields\n"
    "......nn.mmm\n";

// Parses the text under the fixed name issue.txt, which the expected messages below repeat.
art::ArtValues values(const std::string& text) { return art::parseArtValues(text, "issue.txt"); }

// Collects the character codes of row `r`, counted from 0, out of the row-by-row cell array.
// Left-out cells are included, so the result is always `columns` long and trailing blanks show.
std::string row(const art::ArtSource& a, int r) {
    std::string s;
    for (int c = 0; c < a.columns; ++c) s += static_cast<char>(a.cells[static_cast<std::size_t>(r) * a.columns + c].character);
    return s;
}

// Parses one picture, fills copies of it from several values files, then tests the forms by
// themselves through fieldText().
TEST(ArtFields, ValuesFillTheirCellsInTheFormTheFieldAsks) {
    art::ArtSource a = art::parseArt(kArt, "menu.art");
    ASSERT_EQ(a.fields.size(), 2u);
    EXPECT_EQ(a.fields[0].value, "number:2");
    // The line is that of the mark in the fields layer, not of the `field` declaration. Columns
    // here count from 0, so `m` starts at 9, while the fault messages call the same cell column
    // 10.
    EXPECT_EQ(a.fields[0].line, 14);
    EXPECT_EQ(a.fields[1].column, 9);
    EXPECT_EQ(a.fields[1].width, 3);
    // Without values the text layer shows.
    EXPECT_EQ(row(a, 0), "issue 05 NAM");

    // The values reach the cells through the forms number:2 and name:lower, so 6 shows as "06" and
    // Zin as "zin". The second case has a comment, an empty line, extra spaces and a carriage
    // return; the third starts with a UTF-8 byte order mark. None of these may reach the picture.
    struct Case {
        const char* values;
        const char* shows;
    } cases[] = {
        {"number 6\nname Zin\n", "issue 06 zin"},
        {"# comment\n\n  number   12  \r\nname AB\n", "issue 12 ab "},  // a short value leaves blanks
        {"\xEF\xBB\xBFnumber 0\nname X\n", "issue 00 x  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // Each case fills a fresh copy, so a short value cannot pass thanks to characters left by
        // the case before.
        art::ArtSource filled = a;
        art::fillFields(filled, values(c.values), "menu.art");
        EXPECT_EQ(row(filled, 0), c.shows);
        for (std::size_t i = 0; i < a.cells.size(); ++i) {  // colours stay
            EXPECT_EQ(filled.cells[i].attribute, a.cells[i].attribute) << i;
            EXPECT_EQ(filled.cells[i].written, a.cells[i].written) << i;
        }
    }

    // The digit in number:N is a least width: 7 becomes "007" under number:3, but 123 stays whole
    // under number:2. Whether a value fits is settled when the field is filled. The spaced form
    // puts a blank between all characters, so the blank inside "Glow tube" becomes three and 9
    // characters become 17.
    struct Form {
        const char* value;
        const char* number;
        const char* shows;
    } forms[] = {
        {"number", "7", "7"},        {"number:3", "7", "007"},  {"number:2", "123", "123"},
        {"number:words", "5", "five"}, {"number:words", "21", "twenty-one"}, {"number:words", "40", "forty"},
        {"number:words", "13", "thirteen"}, {"name:lower", "7", "glow tube"},
        {"name:upper", "7", "GLOW TUBE"}, {"name", "7", "Glow tube"}, {"name:spaced", "7", "G l o w   t u b e"},
        {"name:upper:spaced", "7", "G L O W   T U B E"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.value);
        EXPECT_EQ(art::fieldText(f.value, values(std::string("number ") + f.number + "\nname Glow tube\n")), f.shows);
    }
    // An unknown form throws, and so does adding spaced to number:words, although
    // name:upper:spaced is accepted above.
    EXPECT_THROW(art::fieldText("number:roman", values("number 5\n")), art::ArtError);
    EXPECT_THROW(art::fieldText("number:words:spaced", values("number 5\n")), art::ArtError);
}

// Each case holds one fault, either in the art, thrown by parseArt(), or in the values, thrown by
// values() or fillFields(). Lines and columns in the messages count from 1. For a left-out cell
// the column is that of the first offending cell: with colours `77..` and marks `.nn`, column 2 is
// written and column 3 is reported.
TEST(ArtFields, FaultsNameTheirPlaceAndWhatToChange) {
    struct Case {
        const char* name;
        std::string art;
        const char* values;  // nullptr: the fault is in the art itself
        const char* says;
    } cases[] = {
        {"value longer than its field", kArt, "number 123\nname ab\n",
         "menu.art:14: column 7: field 'n' (number:2): the value \"123\" is 3 characters and the field 2 cells"},
        {"name longer than its field", kArt, "number 1\nname Glowtube\n", "menu.art:14: column 10: field 'm'"},
        {"value the field needs is missing", kArt, "number 1\n", "shows 'name', which issue.txt does not give"},
        {"number that is not one", kArt, "number five\nname a\n", "'number:2' needs a whole number"},
        {"words beyond 99", "picture x\nsize 12x1\nfield w number:words\n--- text\n--- fg\n7777\n--- fields\nwwww\n",
         "number 100\n", "writes 0 to 99 in words"},
        {"character the card cannot show", kArt, "number 1\nname \xE2\x98\x83\n", "a character the card cannot show"},
        {"undeclared mark", "picture x\nsize 4x1\n--- text\n--- fg\n7777\n--- fields\n.q\n", nullptr,
         "x.art:7: column 2: 'q' marks no field"},
        {"declared field marks nothing", "picture x\nsize 4x1\nfield n number\n--- text\n--- fg\n7777\n--- fields\n.\n",
         nullptr, "x.art:3: field 'n' marks no cell"},
        {"field without the layer", "picture x\nsize 4x1\nfield n number\n--- text\n--- fg\n7777\n", nullptr,
         "x.art:3: a 'field' line but no '--- fields' layer"},
        {"field over a left-out cell", "picture x\nsize 4x1\nfield n number\n--- text\n--- fg\n77..\n--- fields\n.nn\n",
         nullptr, "x.art:8: column 3: field 'n' covers a cell the picture leaves out"},
        {"bad field line", "picture x\nsize 4x1\nfield nn number\n--- text\n--- fg\n7777\n", nullptr,
         "x.art:3: write 'field LETTER VALUE'"},
        {"unknown form", "picture x\nsize 4x1\nfield n number:roman\n--- text\n--- fg\n7777\n", nullptr,
         "x.art:3: field value \"number:roman\": write KEY or KEY:FORM"},
        {"same letter twice", "picture x\nsize 4x1\nfield n number\nfield n name\n--- text\n--- fg\n7777\n", nullptr,
         "x.art:4: a second 'field n' line (the first is on line 3)"},
        {"fields row too wide", "picture x\nsize 2x1\nfield n number\n--- text\n--- fg\n77\n--- fields\nnnn\n", nullptr,
         "x.art:8: column 3: the fields row is 3 cells wide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The file name given here is the one the expected messages begin with: menu.art for
            // faults in the values, x.art for faults in the art.
            art::ArtSource a = art::parseArt(c.art, c.values ? "menu.art" : "x.art");
            // Stops the test if art that should be faulty parses after all. Going on would build a
            // std::string from a null pointer in values().
            ASSERT_NE(c.values, nullptr) << "the art parsed";
            art::fillFields(a, values(c.values), "menu.art");
            // Reached only when neither parsing nor filling threw.
            ADD_FAILURE() << "no fault reported";
        } catch (const art::ArtError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(ArtFields, ValuesFileFaults) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"number 5\nnumber 6\n", "issue.txt:2: a second 'number' (the first is on line 1)"},
        {"# c\nnumber\n", "issue.txt:2: 'number' has no value"},
        {"number-five 5\n", "issue.txt:1: write 'KEY VALUE'"},
        {"name caf\xE9\n", "issue.txt:1: the value of 'name' is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // The result is dropped, since the parse is expected to throw. ADD_FAILURE does not
            // end the test, so the remaining cases still run.
            values(c.text);
            ADD_FAILURE() << "no fault reported";
        } catch (const art::ArtError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
