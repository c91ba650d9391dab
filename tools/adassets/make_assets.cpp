// adassets: turns the advertisement's content into the C++ tables the program holds.
//   adassets OUT.cpp PICTURE.art MARQUEE.txt CREDIT.txt
// The picture is a `screen` art file (80x25) whose rows 1-3 and 22-25 are blank in 0Fh; the
// marquee message and the credit are UTF-8 text of code page 437 characters. Every fault
// stops the build with "FILE:LINE: what to change" and leaves no OUT.cpp behind.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/atomic_file.h"
#include "files/read_file.h"
#include "text/quote.h"
#include "tools/art/art.h"
#include "text/cp437.h"

namespace {

namespace fs = std::filesystem;

// Exact length in code page 437 bytes, joining spaces included; textAsset refuses a text even one
// shorter or longer.
constexpr std::size_t kMessageLength = 595;  // the marquee's message between its blanks
constexpr std::size_t kCreditLength = 35;

struct AssetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readFile(const fs::path& file) {
    std::string text, why;
    // Reading is bounded at 1 MiB (1 << 20). The fault belongs to no line, hence the 0.
    if (!files::readBounded(file, 1 << 20, text, why))
        throw AssetError(text::quotedName(file.string()) + ":0: cannot read the file: " + why);
    return text;
}

// The code page 437 bytes of one line of UTF-8 text.
std::vector<std::uint8_t> cp437Line(const std::string& line, const std::string& where) {
    std::vector<std::uint8_t> out;
    // rest shrinks by one decoded sequence a turn, so the output has one byte a character however
    // many UTF-8 bytes it took.
    for (std::string_view rest = line; !rest.empty();) {
        std::optional<text::Utf8Char> decoded = text::decodeUtf8(rest);
        if (!decoded) throw AssetError(where + "the text is not valid UTF-8");
        char32_t cp = decoded->codePoint;
        rest.remove_prefix(decoded->length);
        // Tested before the table lookup, which would map the ASCII controls to codes 0..31
        // instead of refusing them.
        if (cp < 0x20 || cp == 0x7F) throw AssetError(where + "control characters cannot be shown: remove them");
        auto code = text::unicodeToCp437(cp);
        // Forms such as U+263A do have a code, but one below 20h, and are refused too.
        if (!code || *code < 0x20) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
            throw AssetError(where + hex + " has no printable form in code page 437");
        }
        out.push_back(*code);
    }
    return out;
}

// A text asset: its non-comment lines, trimmed, joined by single spaces.
std::vector<std::uint8_t> textAsset(const fs::path& file, std::size_t length, const char* what) {
    std::string text = readFile(file);
    std::vector<std::uint8_t> out;
    std::istringstream lines(text);
    std::string line;
    int number = 0, last = 0;
    while (std::getline(lines, line)) {
        ++number;
        // getline cuts at LF, so a file with CR LF line ends leaves the CR here; cp437Line would
        // refuse it as a control.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only spaces are trimmed: a tab at either end stays and cp437Line refuses it. A '#'
        // further along the line is ordinary text.
        std::size_t a = line.find_first_not_of(' '), b = line.find_last_not_of(' ');
        if (a == std::string::npos || line[a] == '#') continue;
        auto bytes = cp437Line(line.substr(a, b - a + 1), file.string() + ":" + std::to_string(number) + ": ");
        // The joining space counts towards the length: lines of 300 and 294 characters make 300 +
        // 1 + 294 = 595.
        if (!out.empty()) out.push_back(' ');
        out.insert(out.end(), bytes.begin(), bytes.end());
        // The length fault is reported at the last line that gave text, or at 0 when none did.
        last = number;
    }
    if (out.size() != length)
        throw AssetError(file.string() + ":" + std::to_string(last) + ": the " + what + " is " +
                         std::to_string(out.size()) + " characters long; it must be exactly " + std::to_string(length));
    return out;
}

std::vector<std::uint8_t> pictureAsset(const fs::path& file) {
    art::ArtSource art = art::loadArt(file);
    std::string at = file.string() + ":" + std::to_string(art.headerLine) + ": ";
    // This check makes the indexing below valid: the parser lets a screen through only at 80x25,
    // so there are 2000 cells. Row 4, column 1 is cell 3 * 80 + 0 = 240.
    if (art.kind != art::ArtKind::Screen) throw AssetError(at + "the advertisement's picture is a 'screen' (80x25)");
    std::vector<std::uint8_t> out;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            const art::ArtCell& cell = art.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
            bool margin = row <= 3 || row >= 22;
            if (margin && (cell.character != ' ' || cell.attribute != 0x0F))
                throw AssetError(at + "row " + std::to_string(row) + ", column " + std::to_string(column) +
                                 ": rows 1-3 and 22-25 hold only spaces in white on black (fg F, bg 0)");
            // Character then attribute, row by row: 2000 cells give 4000 bytes.
            out.push_back(cell.character);
            out.push_back(cell.attribute);
        }
    return out;
}

// `characters`: the table is of char, so each byte is written as a character literal.
void table(std::ostream& out, const char* declaration, const std::vector<std::uint8_t>& bytes, bool characters = false) {
    static const char* kHex = "0123456789ABCDEF";
    out << declaration << " = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        // Where char is signed, a byte from 80h up written as 0x80 inside the braces would be a
        // narrowing error; the literal '\x80' is already a char.
        if (characters)
            out << " '\\x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15] << "',";
        else
            out << " 0x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15] << ",";
    }
    out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: adassets OUT.cpp PICTURE.art MARQUEE.txt CREDIT.txt\n";
        return 2;
    }
    try {
        std::vector<std::uint8_t> picture = pictureAsset(argv[2]);
        // 80 blanks, the 595 characters, a zero, 80 blanks: 756 bytes.
        std::vector<std::uint8_t> marquee(80, ' ');
        std::vector<std::uint8_t> message = textAsset(argv[3], kMessageLength, "marquee message");
        marquee.insert(marquee.end(), message.begin(), message.end());
        marquee.push_back(0);
        marquee.insert(marquee.end(), 80, ' ');
        std::vector<std::uint8_t> credit = {'\r', '\n'};
        std::vector<std::uint8_t> words = textAsset(argv[4], kCreditLength, "credit");
        // DOS prints up to the first '$', so one inside the words would cut the credit short.
        for (std::uint8_t c : words)
            if (c == '$') throw AssetError(std::string(argv[4]) + ":1: the credit cannot hold '$', which ends it for DOS");
        credit.insert(credit.end(), words.begin(), words.end());
        // 2 + 35 + 4 = 41 bytes, with the zero after the '$'.
        credit.insert(credit.end(), {'\r', '\n', '$', 0});

        // The whole output is built in memory before the file is written, so a fault in any of the
        // three inputs ends the run with OUT.cpp untouched.
        std::ostringstream out;
        out << "// Made by adassets from content/advert; edit those files, not this one.\n"
            << "#include \"advert/run.h\"\n\nnamespace advert {\n\n";
        table(out, "const std::uint8_t kAdPicture[kScreenBytes]", picture);
        table(out, "const std::uint8_t kMarqueeText[kMarqueeBytes]", marquee);
        table(out, "const char kCreditLine[kCreditBytes + 1]", credit, true);
        out << "}  // namespace advert\n";

        std::string why;
        if (!files::writeAtomically(argv[1], out.str(), &why))
            throw AssetError(text::quotedName(argv[1]) + ":0: cannot write the file: " + why);
    } catch (const AssetError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const art::ArtError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "adassets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
