#include "formats/scene.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine/vga.h"
#include "text/cp437.h"
#include "text/quote.h"

namespace formats {
namespace {

constexpr int kScreenColumns = 80, kScreenRows = 25;
constexpr std::uint8_t kEof = 0x1A, kEsc = 0x1B;
constexpr std::size_t kSauceSize = 128, kCommentLine = 64;
// ANSI numbers colours red, green, blue as bits 0, 1, 2; the card's attributes blue, green,
// red. The mapping is its own inverse.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string hexCode(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02Xh", v);
    return buf;
}

// --- SAUCE ---------------------------------------------------------------------------------

struct Sauce {
    bool present = false;
    std::size_t at = 0;       // offset of the record
    std::size_t dataEnd = 0;  // where the picture's bytes end (comment block or record)
    int dataType = 0, fileType = 0, tinfo1 = 0, tinfo2 = 0;
    Info info;
};

// A SAUCE text field: code page 437, space or NUL padded.
std::string fieldText(std::span<const std::uint8_t> field) {
    std::size_t end = 0;
    while (end < field.size() && field[end] != 0) ++end;
    std::size_t begin = 0;
    while (begin < end && field[begin] == ' ') ++begin;
    while (end > begin && field[end - 1] == ' ') --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) text::appendUtf8(out, text::cp437ToUnicode(field[i]));
    return out;
}

Sauce readSauce(std::span<const std::uint8_t> d, std::vector<std::string>& warnings) {
    Sauce s;
    s.dataEnd = d.size();
    if (d.size() < kSauceSize || std::memcmp(&d[d.size() - kSauceSize], "SAUCE", 5) != 0) return s;
    s.present = true;
    s.at = d.size() - kSauceSize;
    const std::uint8_t* r = &d[s.at];
    s.dataEnd = s.at;
    auto u16 = [&](int k) { return r[k] | r[k + 1] << 8; };
    s.info.title = fieldText({r + 7, 35});
    s.info.author = fieldText({r + 42, 20});
    s.info.group = fieldText({r + 62, 20});
    std::string date(reinterpret_cast<const char*>(r + 82), 8);
    if (date.find_first_not_of("0123456789") == std::string::npos) {
        if (date != "00000000") s.info.date = date;
    } else if (date.find_first_not_of(std::string(" \0", 2)) != std::string::npos) {
        warnings.push_back("offset " + std::to_string(s.at + 82) + ": the SAUCE date is not CCYYMMDD; it is not kept");
    }
    s.dataType = r[94];
    s.fileType = r[95];
    s.tinfo1 = u16(96);
    s.tinfo2 = u16(98);
    const int comments = r[104];
    const std::uint8_t flags = r[105];
    s.info.iceColours = flags & 1;
    s.info.dots = ((flags >> 1) & 3) == 1 ? 8 : 9;
    std::string font;
    for (int k = 106; k < 128 && r[k] != 0; ++k) font += static_cast<char>(r[k]);
    while (!font.empty() && font.back() == ' ') font.pop_back();
    font.erase(0, font.find_first_not_of(' ') == std::string::npos ? font.size() : font.find_first_not_of(' '));
    bool printable = std::all_of(font.begin(), font.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable)
        warnings.push_back("offset " + std::to_string(s.at + 106) + ": the SAUCE font name is not ASCII; it is not kept");
    else if (!font.empty())
        s.info.font = font;
    if (comments > 0) {
        const std::size_t block = 5 + comments * kCommentLine;
        if (s.at >= block && std::memcmp(&d[s.at - block], "COMNT", 5) == 0) {
            s.dataEnd = s.at - block;
            for (int k = 0; k < comments; ++k)
                s.info.notes.push_back(fieldText({&d[s.dataEnd + 5 + k * kCommentLine], kCommentLine}));
        } else {
            warnings.push_back("offset " + std::to_string(s.at + 104) + ": SAUCE gives " + std::to_string(comments) +
                               " comment lines but there is no comment block before it; they are not kept");
        }
    }
    return s;
}

// Code page 437 bytes of UTF-8 text that the art parser has checked.
std::string cp437Of(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        auto code = text::unicodeToCp437(cp);
        out += static_cast<char>(code ? *code : '?');
    }
    return out;
}

void putField(std::vector<std::uint8_t>& out, const std::string& value, std::size_t width, char pad) {
    std::string v = value.substr(0, width);
    v.resize(width, pad);
    out.insert(out.end(), v.begin(), v.end());
}

// The end-of-file marker, the comment block (the notes) and the SAUCE record.
void appendSauce(std::vector<std::uint8_t>& out, const Info& info, int dataType, int fileType, int tinfo1,
                 int tinfo2, bool withFlags) {
    const std::size_t dataSize = out.size();
    out.push_back(kEof);
    if (info.notes.size() > 255)
        throw ExportError("the picture has " + std::to_string(info.notes.size()) + " note lines: SAUCE holds 255");
    if (!info.notes.empty()) {
        putField(out, "COMNT", 5, ' ');
        for (const std::string& note : info.notes) {
            std::string line = cp437Of(note);
            if (line.size() > kCommentLine)
                throw ExportError("the note " + text::quoted(note, 64) + " is longer than a SAUCE comment line (64 characters): wrap it");
            putField(out, line, kCommentLine, ' ');
        }
    }
    putField(out, "SAUCE00", 7, ' ');
    putField(out, cp437Of(info.title), 35, ' ');
    putField(out, cp437Of(info.author), 20, ' ');
    putField(out, cp437Of(info.group), 20, ' ');
    putField(out, info.date, 8, ' ');
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(dataSize >> (8 * k)));
    out.push_back(static_cast<std::uint8_t>(dataType));
    out.push_back(static_cast<std::uint8_t>(fileType));
    for (int v : {tinfo1, tinfo2, 0, 0}) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    out.push_back(static_cast<std::uint8_t>(info.notes.size()));
    std::uint8_t flags = 0;
    if (withFlags) flags = static_cast<std::uint8_t>((info.iceColours ? 1 : 0) | (info.dots == 8 ? 1 : 2) << 1);
    out.push_back(flags);
    putField(out, withFlags ? info.font : std::string(), 22, '\0');
}

// --- the drawing being read ------------------------------------------------------------------

class Canvas {
public:
    Canvas(const ImportOptions& options, std::vector<std::string>& warnings) : options_(options), warnings_(warnings) {
        cells_.assign(kScreenColumns * kScreenRows, Cell{});
    }

    void put(long x, long y, std::uint8_t character, std::uint8_t attribute, std::size_t offset) {
        if (x >= kScreenColumns || y >= kScreenRows) {
            if (!options_.cut)
                throw SceneError(offset, "the picture reaches " + where(x, y) +
                                             ", past the 80x25 screen: cut it to 80x25 (--cut) or make it smaller");
            outsideColumns_ = std::max(outsideColumns_, x + 1);
            outsideRows_ = std::max(outsideRows_, y + 1);
            return;
        }
        Cell& c = cells_[static_cast<std::size_t>(y) * kScreenColumns + x];
        c.character = character == 0 ? ' ' : character;  // code 0 shows blank
        c.attribute = attribute;
        c.written = true;
    }
    void clear(long x, long y) {
        if (x < kScreenColumns && y < kScreenRows) cells_[static_cast<std::size_t>(y) * kScreenColumns + x] = Cell{};
    }

    // The drawing, `columns` wide (at least as wide as what was drawn) and at least `rows` high.
    SceneDrawing finish(int columns, int rows, Info info) {
        int columns_ = 0, rows_ = 0;  // what is drawn, after what was erased
        for (int r = 0; r < kScreenRows; ++r)
            for (int c = 0; c < kScreenColumns; ++c)
                if (cells_[r * kScreenColumns + c].written) {
                    columns_ = std::max(columns_, c + 1);
                    rows_ = std::max(rows_, r + 1);
                }
        SceneDrawing d;
        d.columns = std::clamp(std::max(columns, columns_), 1, kScreenColumns);
        d.rows = std::clamp(std::max(rows, rows_), 1, kScreenRows);
        if (outsideColumns_ || outsideRows_)
            warnings_.push_back("the picture is " + std::to_string(std::max<long>(outsideColumns_, d.columns)) + "x" +
                                std::to_string(std::max<long>(outsideRows_, d.rows)) + ": cut to fit 80x25");
        d.cells.resize(static_cast<std::size_t>(d.columns) * d.rows);
        for (int r = 0; r < d.rows; ++r)
            for (int c = 0; c < d.columns; ++c) d.cells[r * d.columns + c] = cells_[r * kScreenColumns + c];
        d.info = std::move(info);
        return d;
    }

private:
    static std::string where(long x, long y) {
        return "row " + std::to_string(y + 1) + " column " + std::to_string(x + 1);
    }
    const ImportOptions& options_;
    std::vector<std::string>& warnings_;
    std::vector<Cell> cells_;
    long outsideColumns_ = 0, outsideRows_ = 0;
};

// A width from SAUCE beyond the screen: refused, or read at that width and cut.
void checkWidth(long width, std::size_t offset, const ImportOptions& options) {
    if (width > kScreenColumns && !options.cut)
        throw SceneError(offset, "the picture is " + std::to_string(width) +
                                     " columns wide, past the 80x25 screen: cut it to 80x25 (--cut)");
}

// --- ANSI ----------------------------------------------------------------------------------

SceneDrawing importAnsi(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
                        std::vector<std::string>& warnings) {
    // The screen is 80 columns wide whatever SAUCE says; a wider picture wraps at its width.
    long width = kScreenColumns;
    if (sauce.present && sauce.dataType == 1 && sauce.tinfo1 > kScreenColumns) width = sauce.tinfo1;
    checkWidth(width, sauce.at + 96, options);
    Canvas canvas(options, warnings);
    constexpr long kFar = 9999;  // cursor positions are kept within this
    long x = 0, y = 0, savedX = 0, savedY = 0;
    int foreground = 7, background = 0;
    bool bold = false, blink = false, reverse = false;
    auto attribute = [&] {
        int fg = foreground | (bold ? 8 : 0), bg = background;
        if (reverse) std::swap(fg, bg);
        return static_cast<std::uint8_t>((fg & 0x0F) | (bg & 7) << 4 | (blink ? 0x80 : 0));
    };
    // Erased cells: left out on a black background, else blanks of the current colours.
    auto erase = [&](long fromX, long fromY, long toX, long toY, std::size_t offset) {
        for (long row = fromY; row <= toY && row < kScreenRows; ++row)
            for (long col = (row == fromY ? fromX : 0); col <= (row == toY ? toX : width - 1) && col < width; ++col) {
                if (background == 0 && !reverse) canvas.clear(col, row);
                else canvas.put(col, row, ' ', attribute(), offset);
            }
    };

    std::size_t end = std::min(sauce.dataEnd, d.size());
    for (std::size_t i = 0; i < end; ++i)
        if (d[i] == kEof) {
            end = i;
            break;
        }
    std::size_t i = 0;
    while (i < end) {
        const std::uint8_t b = d[i];
        if (b != kEsc) {
            if (b == '\r') x = 0;
            else if (b == '\n') { x = 0; y = std::min(y + 1, kFar); }
            else if (b == '\t') x = std::min((x / 8 + 1) * 8, width - 1);
            else {
                canvas.put(x, y, b, attribute(), i);
                if (++x >= width) { x = 0; y = std::min(y + 1, kFar); }
            }
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (i + 1 >= end) {
            warnings.push_back("offset " + std::to_string(start) + ": the file ends inside an escape sequence; it is ignored");
            break;
        }
        if (d[i + 1] != '[') {  // ESC and one character: nothing DOS art needs
            i += 2;
            continue;
        }
        i += 2;
        std::vector<long> params;
        long current = -1;
        bool privateMode = false;
        while (i < end && (d[i] < 0x40 || d[i] > 0x7E)) {
            const std::uint8_t p = d[i++];
            if (p >= '0' && p <= '9') current = std::min((current < 0 ? 0 : current) * 10 + (p - '0'), kFar);
            else if (p == ';') {
                if (params.size() < 16) params.push_back(current);
                current = -1;
            } else if (p == '?' || p == '=' || p == '>' || p == '<') privateMode = true;
            else if (p < 0x20) break;  // a control inside the sequence ends it
        }
        if (i >= end) {
            warnings.push_back("offset " + std::to_string(start) + ": the file ends inside an escape sequence; it is ignored");
            break;
        }
        if (d[i] < 0x40 || d[i] > 0x7E) {  // broken off by a control character, which is then read as text
            warnings.push_back("offset " + std::to_string(start) + ": an escape sequence broken off; it is ignored");
            continue;
        }
        if (params.size() < 16) params.push_back(current);
        const std::uint8_t final = d[i++];
        auto n = [&](std::size_t k, long otherwise) {
            return k < params.size() && params[k] >= 0 ? params[k] : otherwise;
        };
        auto count = [&](std::size_t k) { return std::max(n(k, 1), 1L); };
        if (privateMode) continue;  // ESC[?7h and the like: terminal modes
        switch (final) {
            case 'A': y = std::max(y - count(0), 0L); break;
            case 'B': y = std::min(y + count(0), kFar); break;
            case 'C': x = std::min(x + count(0), width - 1); break;
            case 'D': x = std::max(x - count(0), 0L); break;
            case 'H':
            case 'f':
                y = std::max(n(0, 1), 1L) - 1;
                x = std::min(std::max(n(1, 1), 1L) - 1, width - 1);
                break;
            case 's': savedX = x; savedY = y; break;
            case 'u': x = savedX; y = savedY; break;
            case 'J':
                if (n(0, 0) == 0) erase(x, y, width - 1, kScreenRows - 1, start);
                else if (n(0, 0) == 1) erase(0, 0, x, y, start);
                else if (n(0, 0) == 2) {
                    erase(0, 0, width - 1, kScreenRows - 1, start);
                    x = y = 0;  // as DOS's ANSI.SYS does
                }
                break;
            case 'K':
                if (n(0, 0) == 0) erase(x, y, width - 1, y, start);
                else if (n(0, 0) == 1) erase(0, y, x, y, start);
                else if (n(0, 0) == 2) erase(0, y, width - 1, y, start);
                break;
            case 'm':
                for (std::size_t k = 0; k < params.size(); ++k) {
                    long v = params[k] < 0 ? 0 : params[k];
                    if (v == 0) { foreground = 7; background = 0; bold = blink = reverse = false; }
                    else if (v == 1) bold = true;
                    else if (v == 5 || v == 6) blink = true;
                    else if (v == 7) reverse = true;
                    else if (v == 21 || v == 22) bold = false;
                    else if (v == 25) blink = false;
                    else if (v == 27) reverse = false;
                    else if (v >= 30 && v <= 37) foreground = kAnsiColour[v - 30];
                    else if (v == 39) foreground = 7;
                    else if (v >= 40 && v <= 47) background = kAnsiColour[v - 40];
                    else if (v == 49) background = 0;
                    else if (v == 38 || v == 48) {  // colours outside the 16: skip their values
                        k += k + 1 < params.size() && params[k + 1] == 5 ? 2 : 4;
                    }
                }
                break;
            default:
                warnings.push_back("offset " + std::to_string(start) + ": escape sequence ending in " +
                                   hexCode(final) + " is not one DOS art uses; it is ignored");
        }
    }
    int columns = kScreenColumns, rows = 0;
    if (sauce.present && sauce.dataType == 1) {
        if (sauce.tinfo1 > 0) columns = std::min<int>(sauce.tinfo1, kScreenColumns);
        rows = std::min(sauce.tinfo2, kScreenRows);
    }
    return canvas.finish(columns, rows, sauce.info);
}

// --- .bin and XBin cells ---------------------------------------------------------------------

// Character 0 on attribute 0 is a cell left out.
void putCell(Canvas& canvas, long x, long y, std::uint8_t character, std::uint8_t attribute, std::size_t offset) {
    if (character == 0 && attribute == 0) {
        if (x >= kScreenColumns || y >= kScreenRows) canvas.put(x, y, 0, 0, offset);  // still past the screen
        return;
    }
    canvas.put(x, y, character, attribute, offset);
}

SceneDrawing importBin(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
                       std::vector<std::string>& warnings) {
    long width = kScreenColumns;
    if (sauce.present && sauce.dataType == 5 && sauce.fileType > 0) width = sauce.fileType * 2L;
    checkWidth(width, sauce.at + 95, options);
    std::size_t end = std::min(sauce.dataEnd, d.size());
    if (end % 2 == 1) {
        if (d[end - 1] != kEof)
            warnings.push_back("offset " + std::to_string(end - 1) + ": half a cell at the end of the file; it is ignored");
        --end;
    }
    if (end == 0) throw SceneError(0, "the file holds no cells");
    Canvas canvas(options, warnings);
    for (std::size_t i = 0; i < end / 2; ++i) {
        long x = static_cast<long>(i % width), y = static_cast<long>(i / width);
        if (!options.cut && y >= kScreenRows)
            throw SceneError(2 * i, "the picture has more than 25 rows of " + std::to_string(width) +
                                        " cells: cut it to 80x25 (--cut)");
        if (x < kScreenColumns && y < kScreenRows) putCell(canvas, x, y, d[2 * i], d[2 * i + 1], 2 * i);
        else canvas.put(x, y, 0, 0, 2 * i);
    }
    const long rows = static_cast<long>((end / 2 + width - 1) / width);
    return canvas.finish(static_cast<int>(std::min<long>(width, kScreenColumns)),
                         static_cast<int>(std::min<long>(rows, kScreenRows)), sauce.info);
}

SceneDrawing importXbin(std::span<const std::uint8_t> d, const Sauce& sauce, const ImportOptions& options,
                        std::vector<std::string>& warnings) {
    if (d.size() < 5 || std::memcmp(d.data(), "XBIN\x1A", 5) != 0)
        throw SceneError(0, "not an XBin file: it does not start with \"XBIN\" and 1Ah");
    // A SAUCE record or comment block may start inside the header: the picture's bytes end there.
    const std::size_t end = std::min(sauce.dataEnd, d.size());
    if (end < 11) throw SceneError(end, "the file ends inside the XBin header (11 bytes)");
    const long width = d[5] | d[6] << 8, height = d[7] | d[8] << 8;
    const int fontHeight = d[9];
    const std::uint8_t flags = d[10];
    const bool hasPalette = flags & 1, hasFont = flags & 2, compressed = flags & 4, nonBlink = flags & 8,
               twoFonts = flags & 16;
    if (width == 0 || height == 0)
        throw SceneError(5, "the XBin picture is " + std::to_string(width) + "x" + std::to_string(height) + ": no cells");
    if ((width > kScreenColumns || height > kScreenRows) && !options.cut)
        throw SceneError(5, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                ", past the 80x25 screen: cut it to 80x25 (--cut)");
    std::size_t p = 11;
    Info info = sauce.info;
    info.iceColours = nonBlink;
    if (hasPalette) {
        if (end - p < 48) throw SceneError(end, "the file ends inside the XBin palette (48 bytes from offset 11)");
        std::array<std::uint8_t, 48> palette{};
        for (int k = 0; k < 48; ++k) {
            if (d[p + k] > 63)
                warnings.push_back("offset " + std::to_string(p + k) + ": palette value over 63; its low 6 bits are kept");
            palette[k] = d[p + k] & 0x3F;
        }
        if (palette != defaultPalette()) info.palette = palette;
        p += 48;
    }
    if (hasFont) {
        if (fontHeight < 1 || fontHeight > 32)
            throw SceneError(9, "the XBin font is " + std::to_string(fontHeight) + " rows high: 1 to 32 are possible");
        const std::size_t bytes = static_cast<std::size_t>(fontHeight) * (twoFonts ? 512 : 256);
        if (end - p < bytes)
            throw SceneError(end, "the file ends inside the XBin font (" + std::to_string(bytes) + " bytes from offset " +
                                      std::to_string(p) + ")");
        if (fontHeight != 16) {
            warnings.push_back("offset 9: the file's font is " + std::to_string(fontHeight) +
                               " rows high; the card's glyphs are 16, so it is not kept");
        } else {
            const auto& rom = emu::romFont8x16();
            for (int code = 0; code < 256; ++code) {
                std::array<std::uint8_t, 16> g{};
                std::copy_n(&d[p + code * 16], 16, g.begin());
                if (!std::equal(g.begin(), g.end(), rom.begin() + code * 16)) info.glyphs[code] = g;
            }
            if (twoFonts) warnings.push_back("offset 10: the file's second 256 glyphs are not kept");
        }
        p += bytes;
    }
    if (twoFonts) warnings.push_back("offset 10: attribute bit 3 selects the second font in this file; it is read as bright");
    Canvas canvas(options, warnings);
    const std::uint64_t total = static_cast<std::uint64_t>(width) * height;
    std::uint64_t cell = 0;
    auto put = [&](std::uint8_t character, std::uint8_t attribute, std::size_t at) {
        if (cell >= total) return;
        long x = static_cast<long>(cell % width), y = static_cast<long>(cell / width);
        putCell(canvas, x, y, character, attribute, at);
        ++cell;
    };
    auto cutShort = [&] {
        return SceneError(end, "the file ends at cell " + std::to_string(cell) + " of the " + std::to_string(total) +
                                   " the XBin header gives");
    };
    while (cell < total) {
        if (!compressed) {
            if (end - p < 2) throw cutShort();
            put(d[p], d[p + 1], p);
            p += 2;
            continue;
        }
        if (p >= end) throw cutShort();
        const std::size_t at = p;
        const int kind = d[p] >> 6, n = (d[p] & 0x3F) + 1;
        ++p;
        const std::size_t need = kind == 0 ? 2u * n : kind == 3 ? 2u : 1u + n;
        if (end - p < need) throw cutShort();
        for (int k = 0; k < n; ++k) {
            switch (kind) {
                case 0: put(d[p + 2 * k], d[p + 2 * k + 1], at); break;
                case 1: put(d[p], d[p + 1 + k], at); break;
                case 2: put(d[p + 1 + k], d[p], at); break;
                default: put(d[p], d[p + 1], at); break;
            }
        }
        p += need;
    }
    return canvas.finish(static_cast<int>(std::min<long>(width, kScreenColumns)),
                         static_cast<int>(std::min<long>(height, kScreenRows)), std::move(info));
}

// --- writing ---------------------------------------------------------------------------------

const Cell& cellAt(const SceneDrawing& s, int r, int c) { return s.cells[static_cast<std::size_t>(r) * s.columns + c]; }

std::vector<std::uint8_t> exportAnsi(const SceneDrawing& s) {
    std::vector<std::uint8_t> out;
    auto text = [&](const std::string& t) { out.insert(out.end(), t.begin(), t.end()); };
    int lastRow = -1;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c)
            if (cellAt(s, r, c).written) lastRow = r;
    std::uint8_t current = 0x07;
    for (int r = 0; r <= lastRow; ++r) {
        int end = s.columns;
        while (end > 0 && !cellAt(s, r, end - 1).written) --end;
        for (int c = 0; c < end; ++c) {
            const Cell& cell = cellAt(s, r, c);
            auto at = [&] { return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1); };
            if (!cell.written) throw ExportError(at() + ": a left-out cell before a written one has no form in ANSI");
            const std::uint8_t ch = cell.character;
            if (ch == '\t' || ch == '\n' || ch == '\r' || ch == kEof || ch == kEsc)
                throw ExportError(at() + ": character " + hexCode(ch) + " is a control in ANSI files: export as .bin or .xb");
            const std::uint8_t a = cell.attribute;
            if (a != current) {
                const bool bold = a & 0x08, blink = a & 0x80;
                std::string sgr;
                auto add = [&](int v) { sgr += (sgr.empty() ? "" : ";") + std::to_string(v); };
                if ((!bold && (current & 0x08)) || (!blink && (current & 0x80))) {
                    add(0);
                    if (bold) add(1);
                    if (blink) add(5);
                    if ((a & 7) != 7) add(30 + kAnsiColour[a & 7]);
                    if ((a >> 4 & 7) != 0) add(40 + kAnsiColour[a >> 4 & 7]);
                } else {
                    if (bold && !(current & 0x08)) add(1);
                    if (blink && !(current & 0x80)) add(5);
                    if ((a & 7) != (current & 7)) add(30 + kAnsiColour[a & 7]);
                    if ((a >> 4 & 7) != (current >> 4 & 7)) add(40 + kAnsiColour[a >> 4 & 7]);
                }
                text("\x1b[" + sgr + "m");
                current = a;
            }
            out.push_back(ch);
        }
        // A row that reaches column 80 wraps by itself. One as wide as a narrower picture
        // wraps in readers that take the width from SAUCE and not in others: the next row
        // is reached by position, the same in both.
        if (r < lastRow && end < kScreenColumns) {
            if (end == s.columns) text("\x1b[" + std::to_string(r + 2) + "H");
            else text("\r\n");
        }
    }
    if (current != 0x07) text("\x1b[0m");
    appendSauce(out, s.info, 1, 1, s.columns, s.rows, true);
    return out;
}

std::vector<std::uint8_t> exportBin(const SceneDrawing& s) {
    std::vector<std::uint8_t> out;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < kScreenColumns; ++c) {
            if (c < s.columns && cellAt(s, r, c).written) {
                out.push_back(cellAt(s, r, c).character);
                out.push_back(cellAt(s, r, c).attribute);
            } else {
                out.push_back(0);
                out.push_back(0);
            }
        }
    appendSauce(out, s.info, 5, kScreenColumns / 2, 0, 0, true);
    return out;
}

// One row of cells (character, attribute pairs) in XBin's run-length form.
void compressRow(std::vector<std::uint8_t>& out, const std::uint8_t* row, int width) {
    auto ch = [&](int i) { return row[2 * i]; };
    auto at = [&](int i) { return row[2 * i + 1]; };
    auto same = [&](int i, int j) { return ch(i) == ch(j) && at(i) == at(j); };
    int i = 0;
    while (i < width) {
        int n = 1;
        while (i + n < width && n < 64 && same(i, i + n)) ++n;
        if (n >= 2) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 | (n - 1)), ch(i), at(i)});
            i += n;
            continue;
        }
        int nc = 1, na = 1;
        while (i + nc < width && nc < 64 && ch(i + nc) == ch(i)) ++nc;
        while (i + na < width && na < 64 && at(i + na) == at(i)) ++na;
        if (nc >= 3 && nc >= na) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x40 | (nc - 1)), ch(i)});
            for (int k = 0; k < nc; ++k) out.push_back(at(i + k));
            i += nc;
        } else if (na >= 3) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | (na - 1)), at(i)});
            for (int k = 0; k < na; ++k) out.push_back(ch(i + k));
            i += na;
        } else {
            // Plain cells up to where a run of two like cells starts.
            int m = 1;
            while (i + m < width && m < 64 && !(i + m + 1 < width && same(i + m, i + m + 1))) ++m;
            out.push_back(static_cast<std::uint8_t>(m - 1));
            out.insert(out.end(), row + 2 * i, row + 2 * (i + m));
            i += m;
        }
    }
}

std::vector<std::uint8_t> xbinBytes(int width, int height, const std::vector<std::uint8_t>& cells,
                                    const std::array<std::uint8_t, 48>& palette, std::span<const std::uint8_t> font,
                                    bool iceColours) {
    std::vector<std::uint8_t> out = {'X', 'B', 'I', 'N', kEof};
    out.insert(out.end(), {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 16,
                           static_cast<std::uint8_t>(1 | 2 | 4 | (iceColours ? 8 : 0))});
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), font.begin(), font.end());
    for (int r = 0; r < height; ++r) compressRow(out, &cells[static_cast<std::size_t>(r) * width * 2], width);
    return out;
}

std::vector<std::uint8_t> exportXbin(const SceneDrawing& s) {
    std::vector<std::uint8_t> cells;
    for (const Cell& c : s.cells) {
        cells.push_back(c.written ? c.character : 0);
        cells.push_back(c.written ? c.attribute : 0);
    }
    std::array<std::uint8_t, 4096> font;
    std::copy(emu::romFont8x16().begin(), emu::romFont8x16().end(), font.begin());
    for (const auto& [code, rows] : s.info.glyphs) std::copy(rows.begin(), rows.end(), font.begin() + code * 16);
    std::vector<std::uint8_t> out =
        xbinBytes(s.columns, s.rows, cells, s.info.palette.value_or(defaultPalette()), font, s.info.iceColours);
    appendSauce(out, s.info, 6, 0, 0, 0, true);
    return out;
}

}  // namespace

SceneError::SceneError(std::size_t at, const std::string& what)
    : std::runtime_error("offset " + std::to_string(at) + ": " + what), offset(at) {}

std::optional<SceneFormat> sceneFormatOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".ans") return SceneFormat::Ansi;
    if (ext == ".bin") return SceneFormat::Bin;
    if (ext == ".xb") return SceneFormat::XBin;
    return std::nullopt;
}

const std::array<std::uint8_t, 48>& defaultPalette() {
    static const std::array<std::uint8_t, 48> palette = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A, 0x2A, 0x00, 0x00, 0x2A,
        0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A, 0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F,
        0x15, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F};
    return palette;
}

SceneDrawing importScene(std::span<const std::uint8_t> bytes, SceneFormat format, const ImportOptions& options,
                         std::vector<std::string>& warnings) {
    if (bytes.empty()) throw SceneError(0, "the file is empty");
    Sauce sauce = readSauce(bytes, warnings);
    switch (format) {
        case SceneFormat::Ansi: return importAnsi(bytes, sauce, options, warnings);
        case SceneFormat::Bin: return importBin(bytes, sauce, options, warnings);
        case SceneFormat::XBin: return importXbin(bytes, sauce, options, warnings);
    }
    throw SceneError(0, "unknown format");
}

std::vector<std::uint8_t> exportScene(const SceneDrawing& source, SceneFormat format) {
    switch (format) {
        case SceneFormat::Ansi: return exportAnsi(source);
        case SceneFormat::Bin: return exportBin(source);
        case SceneFormat::XBin: return exportXbin(source);
    }
    return {};
}

std::vector<std::uint8_t> screenXbin(std::span<const std::uint8_t, 4000> screen,
                                     const std::array<std::uint8_t, 48>& palette,
                                     std::span<const std::uint8_t, 4096> font, bool iceColours) {
    std::vector<std::uint8_t> cells(screen.begin(), screen.end());
    std::vector<std::uint8_t> out = xbinBytes(kScreenColumns, kScreenRows, cells, palette, font, iceColours);
    Info info;
    info.iceColours = iceColours;
    appendSauce(out, info, 6, 0, 0, 0, true);
    return out;
}

}  // namespace formats
