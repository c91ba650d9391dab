// Build tool: turns a PSF console font (version 1 or 2, gzip-compressed) with a Unicode
// table into the card's ROM character set, glyph n being the code page 437 character n.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/cp437.h"

namespace {

std::vector<std::uint8_t> readGzip(const char* path) {
    gzFile f = gzopen(path, "rb");
    if (!f) return {};
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    gzclose(f);
    return data;
}

int fail(const std::string& msg) {
    std::fprintf(stderr, "fontgen: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: fontgen FONT.psf.gz OUT.cpp");
    std::vector<std::uint8_t> d = readGzip(argv[1]);
    if (d.size() < 4) return fail(std::string("cannot read ") + argv[1]);

    std::size_t glyphs = 0, height = 0, headerSize = 0, glyphBytes = 0;
    bool hasTable = false, psf2 = false;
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
        if (u32(28) != 8) return fail("font is not 8 dots wide");
    } else {
        return fail("not a PSF font");
    }
    if (height != 16) return fail("font is not 16 lines high");
    std::size_t tableAt = headerSize + glyphs * glyphBytes;
    if (d.size() < tableAt) return fail("font file is cut short");

    // Unicode table: for each glyph a list of code points, ended by FFFFh (PSF1, UCS-2) or
    // FFh (PSF2, UTF-8); FFFEh/FEh starts sequences, which we skip.
    std::map<char32_t, std::size_t> byCodePoint;
    if (hasTable) {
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
                    if (!c) return fail("font's Unicode table is not valid UTF-8");
                    cp = c->codePoint;
                    p += c->length;
                }
                if (!inSequence) byCodePoint.emplace(cp, g);
            }
        }
    }

    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " by fontgen. Do not edit.\n"
        << "#include <array>\n#include <cstdint>\n\nnamespace emu {\n\n"
        << "const std::array<std::uint8_t, 256 * 16>& romFont8x16() {\n"
        << "    static const std::array<std::uint8_t, 256 * 16> font = {\n";
    int missing = 0;
    for (int code = 0; code < 256; ++code) {
        std::size_t g = code;
        if (hasTable) {
            auto it = byCodePoint.find(text::cp437ToUnicode(static_cast<std::uint8_t>(code)));
            if (code == 0) it = byCodePoint.end();
            if (it != byCodePoint.end()) g = it->second;
            else if (code != 0 && code != 0x20) ++missing;
        }
        out << "        ";
        for (int row = 0; row < 16; ++row) {
            unsigned v = code == 0 ? 0 : d[headerSize + g * glyphBytes + row];
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X,", v);
            out << hex;
        }
        out << "  // " << code << "\n";
    }
    out << "    };\n    return font;\n}\n\n}  // namespace emu\n";
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    if (missing) std::fprintf(stderr, "fontgen: %d code page 437 characters not in the font, taken by position\n", missing);
    return 0;
}
