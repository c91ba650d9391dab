// Build tool: makes the card's ROM character set, glyph n being the code page 437 character
// n, from PSF console fonts (version 1 or 2, gzip-compressed) with Unicode tables. Every
// glyph comes from the base font unless the glyph table names another font of the same
// folder for its code; either way the glyph is found through its font's Unicode table.
//   fontgen BASE.psf.gz GLYPHS.txt OUT.cpp
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/cp437.h"

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> readGzip(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw Failure("cannot read " + path);
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    gzclose(f);
    if (n < 0) throw Failure("cannot read " + path);
    return data;
}

// An 8x16 PSF font: its glyphs and, when it has one, its Unicode table.
struct Font {
    std::string path;
    std::vector<std::uint8_t> d;
    std::size_t glyphs = 0, headerSize = 0, glyphBytes = 0;
    bool hasTable = false;
    std::map<char32_t, std::size_t> byCodePoint;

    explicit Font(const std::string& file) : path(file), d(readGzip(file)) {
        auto fail = [&](const std::string& what) { throw Failure(path + ": " + what); };
        if (d.size() < 4) fail("not a PSF font");
        std::size_t height = 0;
        bool psf2 = false;
        if (d[0] == 0x36 && d[1] == 0x04) {
            glyphs = (d[2] & 1) ? 512 : 256;
            hasTable = d[2] & 2;
            height = d[3];
            headerSize = 4;
            glyphBytes = height;
        } else if (d.size() >= 32 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
            auto u32 = [&](int at) { return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint32_t(d[at + 3]) << 24; };
            psf2 = true;
            headerSize = u32(8);
            hasTable = u32(12) & 1;
            glyphs = u32(16);
            glyphBytes = u32(20);
            height = u32(24);
            if (u32(28) != 8) fail("font is not 8 dots wide");
        } else {
            fail("not a PSF font");
        }
        if (height != 16 || glyphBytes != 16) fail("font is not 16 lines high");
        std::size_t tableAt = headerSize + glyphs * glyphBytes;
        if (d.size() < tableAt) fail("font file is cut short");

        // Unicode table: for each glyph a list of code points, ended by FFFFh (PSF1, UCS-2) or
        // FFh (PSF2, UTF-8); FFFEh/FEh starts sequences, which we skip.
        if (!hasTable) return;
        std::size_t p = tableAt;
        for (std::size_t g = 0; g < glyphs && p < d.size(); ++g) {
            bool inSequence = false;
            while (p < d.size()) {
                char32_t cp;
                if (!psf2) {
                    if (p + 1 >= d.size()) break;
                    cp = d[p] | d[p + 1] << 8;
                    p += 2;
                    if (cp == 0xFFFF) break;
                    if (cp == 0xFFFE) { inSequence = true; continue; }
                } else {
                    std::uint8_t b = d[p];
                    if (b == 0xFF) { ++p; break; }
                    if (b == 0xFE) { ++p; inSequence = true; continue; }
                    auto c = text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(&d[p]), d.size() - p));
                    if (!c) fail("font's Unicode table is not valid UTF-8");
                    cp = c->codePoint;
                    p += c->length;
                }
                if (!inSequence) byCodePoint.emplace(cp, g);
            }
        }
    }

    // The glyph of code page 437 character `code`, or nothing when the font lacks it.
    const std::uint8_t* glyph(int code) const {
        if (!hasTable) return &d[headerSize + static_cast<std::size_t>(code) * glyphBytes];
        auto it = byCodePoint.find(text::cp437ToUnicode(static_cast<std::uint8_t>(code)));
        if (it == byCodePoint.end()) return nullptr;
        return &d[headerSize + it->second * glyphBytes];
    }
};

// The glyph table: "CODE FONT" a line, CODE in hexadecimal, '#' to the line's end a comment.
std::map<int, std::string> readGlyphTable(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw Failure("cannot read " + file);
    std::map<int, std::string> table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string code, font, extra;
        if (!(words >> code)) continue;
        std::size_t used = 0;
        int value = -1;
        try {
            value = std::stoi(code, &used, 16);
        } catch (const std::exception&) {
        }
        if (used != code.size() || value < 1 || value > 255 || !(words >> font) || (words >> extra))
            throw Failure(file + ":" + std::to_string(number) + ": write 'CODE FONT', CODE in hexadecimal 01-FF");
        if (!table.emplace(value, font).second)
            throw Failure(file + ":" + std::to_string(number) + ": code " + code + " is named twice");
    }
    return table;
}

void run(const std::string& basePath, const std::string& tablePath, const std::string& outPath) {
    const Font base(basePath);
    const std::filesystem::path folder = std::filesystem::path(basePath).parent_path();
    std::map<std::string, Font> others;
    std::map<int, const std::uint8_t*> chosen;
    for (const auto& [code, name] : readGlyphTable(tablePath)) {
        auto it = others.find(name);
        if (it == others.end()) it = others.emplace(name, Font((folder / name).string())).first;
        const std::uint8_t* g = it->second.glyph(code);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", code);
        if (!g) throw Failure(it->second.path + " has no glyph for code " + hex);
        chosen[code] = g;
    }

    std::ostringstream out;
    out << "// Generated from " << basePath << " and " << tablePath << " by fontgen. Do not edit.\n"
        << "#include <array>\n#include <cstdint>\n\nnamespace emu {\n\n"
        << "const std::array<std::uint8_t, 256 * 16>& romFont8x16() {\n"
        << "    static const std::array<std::uint8_t, 256 * 16> font = {\n";
    int missing = 0;
    for (int code = 0; code < 256; ++code) {
        const std::uint8_t* g = nullptr;
        if (code != 0) {
            auto it = chosen.find(code);
            g = it != chosen.end() ? it->second : base.glyph(code);
            if (!g) {
                // Not in the base font's table: the glyph at the code's own position.
                g = &base.d[base.headerSize + static_cast<std::size_t>(code) * base.glyphBytes];
                if (code != 0x20) ++missing;
            }
        }
        out << "        ";
        for (int row = 0; row < 16; ++row) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X,", g ? g[row] : 0);
            out << hex;
        }
        out << "  // " << code << "\n";
    }
    out << "    };\n    return font;\n}\n\n}  // namespace emu\n";
    std::ofstream file(outPath);
    file << out.str();
    if (!file.flush()) throw Failure("cannot write " + outPath);
    if (missing)
        std::fprintf(stderr, "fontgen: %d code page 437 characters not in the font, taken by position\n", missing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fontgen BASE.psf.gz GLYPHS.txt OUT.cpp\n");
        return 1;
    }
    try {
        run(argv[1], argv[2], argv[3]);
    } catch (const Failure& e) {
        std::fprintf(stderr, "fontgen: %s\n", e.what());
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
