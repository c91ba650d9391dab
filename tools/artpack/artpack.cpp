// artpack: the art files' tool. (The issue tool packs an issue's pictures into its folder.)
//   artpack --show FILE.art...          prints the art in ANSI colours, as the reader would draw it
//   artpack --check FILE.art...         parses (and packs) each file, reporting every fault;
//                                       a picture's or template's name must be its file's
//   artpack import FILE.{ans,bin,xb} OUT.art [--cut] [--at ROW,COL] [--width N]
//                                       reads the art scene's formats into an art file; a picture
//                                       larger than 80x25 is refused, cut (--cut, --at) or split
//   artpack import FILE --split DIR     cuts a larger picture into numbered 80x25 art files
//   artpack export FILE.art OUT.{ans,bin,xb} [--strict]   writes an art file in one of them;
//                                       --strict refuses to leave out what the format cannot carry
// --show, --check and export take `--values FILE` as well: the values the art's fields show
// (the number and the magazine's name); without it --show and --check show what the
// text layer holds, and export refuses art with fields.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "files/main_guard.h"
#include "files/read_file.h"
#include "text/quote.h"
#include "text/strings.h"
#include "tools/art/art.h"
#include "tools/art/scene.h"
#include "text/cp437.h"

namespace {

namespace fs = std::filesystem;

// On request (--help) to standard output with status 0, after a wrong command line to
// standard error with status 2.
int usage(bool asked = false) {
    (asked ? std::cout : std::cerr) << "usage: artpack [--values FILE] --show FILE.art...\n"
                 "       artpack [--values FILE] --check FILE.art...\n"
                 "       artpack import FILE.{ans,asc,nfo,diz,bin,xb} OUT.art [--cut] [--at ROW,COL] [--width N]\n"
                 "       artpack import FILE.{ans,asc,nfo,diz,bin,xb} --split DIR [--width N]\n"
                 "       artpack [--values FILE] export FILE.art OUT.{ans,bin,xb} [--strict]\n"
                 "       artpack --help\n";
    return asked ? 0 : 2;
}

// The values of `--values`, when given.
std::optional<art::ArtValues> fieldValues;

std::string where(const fs::path& file, int line) { return text::quotedName(file.string()) + ":" + std::to_string(line) + ": "; }

std::string utf8(char32_t cp) { return text::toUtf8(cp); }

// --- --show ---

constexpr unsigned kVgaColours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The parameters of a 24-bit colour escape, without its start or its final 'm'. Layer 38 is the
// foreground and 48 the background, so rgb(38, 0xAA5500) gives "38;2;170;85;0".
std::string rgb(int layer, unsigned colour) {
    return std::to_string(layer) + ";2;" + std::to_string(colour >> 16) + ";" + std::to_string((colour >> 8) & 0xFF) +
           ";" + std::to_string(colour & 0xFF);
}

// Walks the cells row by row and sends a colour sequence only where the attribute changes, so a
// run of equal cells costs one sequence.
void show(const art::ArtSource& source, std::ostream& out) {
    for (int r = 0; r < source.rows; ++r) {
        int last = -1;  // attribute of the previous cell, -1 for terminal defaults
        for (int c = 0; c < source.columns; ++c) {
            const art::ArtCell& cell = source.cells[static_cast<std::size_t>(r) * source.columns + c];
            // A left-out cell is a space in the terminal's own colours. The reset is sent once per
            // run of them, and setting `last` to -1 makes the next written cell send its colours
            // again even if its attribute is the one used before the gap.
            if (!cell.written) {
                if (last != -1) out << "\x1b[0m";
                last = -1;
                out << ' ';
                continue;
            }
            // The leading 0 clears a blink set by an earlier cell. The low four bits pick the
            // foreground, the next three the background, and the top bit adds blink: 0x9E gives
            // foreground 14 (255;255;85), background 1 (0;0;170) and ";5".
            if (cell.attribute != last) {
                out << "\x1b[0;" << rgb(38, kVgaColours[cell.attribute & 0x0F]) << ';'
                    << rgb(48, kVgaColours[(cell.attribute >> 4) & 7]) << (cell.attribute & 0x80 ? ";5" : "") << 'm';
                last = cell.attribute;
            }
            // A character that maps to code point 0 is printed as a space, so it still takes up
            // its column and no NUL reaches the output.
            char32_t cp = text::cp437ToUnicode(cell.character);
            out << (cp == 0 ? std::string(" ") : utf8(cp));
        }
        // Resetting before the line break keeps a background colour from running on past the row,
        // and matches `last` starting at -1 on the next one.
        out << "\x1b[0m\n";
    }
}

const char* kindName(art::ArtKind kind) {
    switch (kind) {
        case art::ArtKind::Picture: return "picture";
        case art::ArtKind::Template: return "template";
        case art::ArtKind::Screen: return "screen";
    }
    return "?";
}

// A picture or template is found by its file's name: `picture title` is title.art.
std::optional<std::string> nameFault(const art::ArtSource& source, const fs::path& file) {
    if (source.kind == art::ArtKind::Screen || source.name == file.stem().string()) return std::nullopt;
    return where(file, source.headerLine) + kindName(source.kind) + " '" + source.name + "' in a file named " +
           text::quotedName(file.filename().string()) + ": name the file " + source.name + ".art or the " + kindName(source.kind) +
           " '" + file.stem().string() + "'";
}

// Every fault of each file is reported, and the next file read.
int showOrCheck(const std::vector<fs::path>& files, bool display) {
    int status = 0;
    for (const fs::path& file : files) {
        std::vector<std::string> faults;
        auto keep = [&](auto&& step) {
            try {
                step();
            } catch (const art::ArtError& e) {
                faults.push_back(e.what());
            }
        };
        art::ArtSource source{};
        bool parsed = false;
        keep([&] {
            source = art::loadArt(file);
            parsed = true;
        });
        std::string packed;
        if (parsed) {
            if (fieldValues) keep([&] { art::fillFields(source, *fieldValues, text::quotedName(file.string())); });
            if (auto fault = nameFault(source, file); fault && !display) faults.push_back(*fault);
            if (source.kind == art::ArtKind::Picture) keep([&] {
                try {
                    packed = ", " + std::to_string(art::packPicture(source).size()) + " bytes packed";
                } catch (const art::ArtError& e) {
                    throw art::ArtError(where(file, source.headerLine) + e.what());
                }
            });
        }
        if (!faults.empty()) {
            for (const std::string& fault : faults) std::cerr << fault << "\n";
            status = 1;
            continue;
        }
        if (display) show(source, std::cout);
        std::cout << text::quotedName(file.string()) << ": " << kindName(source.kind) << (source.name.empty() ? "" : " ")
                  << source.name << " " << source.columns << "x" << source.rows << packed << "\n";
    }
    return status;
}

// --- import and export ---

// Exit statuses of import and export, as sysexits.h has them.

struct Failure {
    int status;
    std::string message;
};

std::string readInput(const fs::path& file) {
    constexpr std::size_t kLimit = 16 << 20;  // far beyond any text-mode picture
    std::string bytes, why;
    if (files::readBounded(file, kLimit + 1, bytes, why)) {
        if (bytes.size() > kLimit)
            throw Failure{exit_status::kBadData, text::quotedName(file.string()) + ": the file is over 16 MiB: not a text-mode picture"};
        return bytes;
    }
    if (why.rfind("larger than", 0) == 0)
        throw Failure{exit_status::kBadData, text::quotedName(file.string()) + ": the file is over 16 MiB: not a text-mode picture"};
    throw Failure{exit_status::kNoInput, text::quotedName(file.string()) + ": cannot read the file: " + why};
}

// Written whole or not at all, so a failed run leaves no half file.
void writeOutput(const fs::path& file, const std::string& bytes) {
    std::string why;
    if (!files::writeAtomically(file, bytes, &why))
        throw Failure{exit_status::kCannotCreate, text::quotedName(file.string()) + ": cannot write the file: " + why};
}

formats::SceneFormat formatOf(const fs::path& file) {
    auto format = formats::sceneFormatOf(file);
    if (!format)
        throw Failure{2, text::quotedName(file.string()) + ": name the format by the extension: .ans (ANSI; .asc, .nfo and .diz read "
                                         "as text art), .bin or .xb (XBin)"};
    return *format;
}

void printWarnings(const fs::path& file, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) std::cerr << text::quotedName(file.string()) << ": warning: " << w << "\n";
}

struct ImportRequest {
    fs::path input, output;               // no output with --split
    bool cut = false;                     // --cut, or --at
    int row = 1, column = 1;              // --at ROW,COL: the top-left cell kept
    int width = 0;                        // --width N: a .bin file's columns
    std::optional<fs::path> split;        // --split DIR
};

std::string span(const char* what, int from, int count) {
    return std::string(what) + " " + std::to_string(from + 1) + "-" + std::to_string(from + count);
}

// The 80x25 part --cut keeps (from --at), with a warning naming what is dropped.
formats::SceneDrawing cutOut(const formats::SceneDrawing& drawing, const ImportRequest& request,
                             std::vector<std::string>& warnings) {
    const std::string size = std::to_string(drawing.columns) + "x" + std::to_string(drawing.rows);
    if (request.row > drawing.rows || request.column > drawing.columns)
        throw Failure{2, "--at " + std::to_string(request.row) + "," + std::to_string(request.column) + ": the picture is " +
                             size + ": give a row 1-" + std::to_string(drawing.rows) + " and a column 1-" +
                             std::to_string(drawing.columns)};
    formats::SceneDrawing part = formats::screenOf(drawing, request.row - 1, request.column - 1);
    if (part.columns < drawing.columns || part.rows < drawing.rows)
        warnings.push_back("the picture is " + size + ": kept " + span("rows", request.row - 1, part.rows) + ", " +
                           span("columns", request.column - 1, part.columns) +
                           "; the rest is dropped (--at ROW,COL keeps another part, --split DIR all of it)");
    return part;
}

// Cuts a drawing into 80x25 screens DIR/NAME_01.art, NAME_02.art, ... (rows first, then
// columns; parts with nothing drawn are left out), each with a note of where it came from.
int splitInto(const formats::SceneDrawing& drawing, const ImportRequest& request) {
    std::vector<formats::SceneDrawing> parts;
    std::vector<std::string> places;
    for (int r = 0; r < drawing.rows; r += 25)
        for (int c = 0; c < drawing.columns; c += 80) {
            formats::SceneDrawing part = formats::screenOf(drawing, r, c);
            if (std::none_of(part.cells.begin(), part.cells.end(), [](const formats::Cell& x) { return x.written; }))
                continue;
            places.push_back(span("rows", r, part.rows) + ", " + span("columns", c, part.columns));
            part.info.notes.insert(part.info.notes.begin(), "from " + request.input.filename().string() + ": " + places.back());
            parts.push_back(std::move(part));
        }
    const std::string stem = art::artName(request.input.stem().string());
    const std::size_t digits = std::max<std::size_t>(2, std::to_string(parts.size()).size());
    std::vector<std::pair<fs::path, std::string>> files;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string number = std::to_string(k + 1);
        number.insert(0, digits - number.size(), '0');
        const std::string name = stem + "_" + number;
        files.emplace_back(*request.split / (name + ".art"), art::writeArt(art::artOfDrawing(std::move(parts[k]), name)));
    }
    std::error_code error;
    fs::create_directories(*request.split, error);
    if (error)
        throw Failure{exit_status::kCannotCreate, request.split->string() + ": cannot make the folder: " + error.message()};
    for (std::size_t k = 0; k < files.size(); ++k) {
        writeOutput(files[k].first, files[k].second);
        std::cout << text::quotedName(files[k].first.string()) << ": " << places[k] << "\n";
    }
    return 0;
}

int importFile(const ImportRequest& request) {
    const fs::path& input = request.input;
    if (!request.split && request.output.extension() != ".art")
        throw Failure{2, text::quotedName(request.output.string()) + ": the art file's name ends in .art"};
    const formats::SceneFormat format = formatOf(input);
    if (request.width && format != formats::SceneFormat::Bin)
        throw Failure{2, text::quotedName(input.string()) + ": --width gives the width of a .bin file; other files give their own"};
    const std::string bytes = readInput(input);
    std::vector<std::string> warnings;
    try {
        formats::ImportOptions options{request.cut || request.split.has_value(), request.width};
        formats::SceneDrawing drawing = formats::importScene(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), format, options, warnings);
        if (request.split) {
            printWarnings(input, warnings);
            return splitInto(drawing, request);
        }
        if (request.cut) drawing = cutOut(drawing, request, warnings);
        const std::string text = art::writeArt(art::artOfDrawing(std::move(drawing), request.output.stem().string()));
        printWarnings(input, warnings);
        writeOutput(request.output, text);
        return 0;
    } catch (const formats::SceneError& e) {
        printWarnings(input, warnings);
        throw Failure{exit_status::kBadData, text::quotedName(input.string()) + ": " + e.what()};
    } catch (const art::ArtError& e) {
        printWarnings(input, warnings);
        throw Failure{exit_status::kBadData, text::quotedName(input.string()) + ": " + e.what()};
    }
}

int exportFile(const fs::path& input, const fs::path& output, bool strict) {
    const std::string ext = text::lowerAscii(output.extension().string());
    if (ext != ".ans" && ext != ".bin" && ext != ".xb")
        throw Failure{2, text::quotedName(output.string()) + ": export writes .ans (ANSI), .bin or .xb (XBin)"};
    const formats::SceneFormat format = formatOf(output);
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
    try {
        art::ArtSource source = art::loadArt(input);
        // The file shows what the reader shows: the fields with the values.
        if (!source.fields.empty() && !fieldValues)
            throw art::ArtError(where(input, source.fields.front().line) +
                                "the art has fields: give the values they show with --values FILE");
        if (fieldValues) art::fillFields(source, *fieldValues, text::quotedName(input.string()));
        bytes = formats::exportScene(art::drawingOf(source), format, warnings);
    } catch (const art::ArtError& e) {
        std::string what = e.what();
        throw Failure{exit_status::kBadData, what.starts_with(text::quotedName(input.string())) ? what : text::quotedName(input.string()) + ": " + what};
    } catch (const formats::ExportError& e) {
        throw Failure{exit_status::kBadData, text::quotedName(input.string()) + ": " + e.what()};  // what the format cannot hold
    }
    if (strict && !warnings.empty()) throw Failure{exit_status::kBadData, text::quotedName(input.string()) + ": " + warnings.front() + " (--strict)"};
    printWarnings(input, warnings);
    writeOutput(output, std::string(bytes.begin(), bytes.end()));
    return 0;
}

// A whole number from..to of an option's value, else a Failure naming the option.
int optionNumber(const std::string& option, const std::string& text, int from, int to) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < from || value > to)
        throw Failure{2, option + " " + text + ": give a whole number " + std::to_string(from) + "-" + std::to_string(to)};
    return value;
}

// import FILE OUT.art [--cut] [--at ROW,COL] [--width N], or import FILE --split DIR [--width N]
ImportRequest importRequest(const std::vector<std::string>& args) {
    ImportRequest request;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool valued = a == "--at" || a == "--width" || a == "--split";
        if (valued && i + 1 >= args.size()) throw Failure{2, a + ": give its value after it"};
        if (a == "--cut") request.cut = true;
        else if (a == "--at") {
            const std::string& v = args[++i];
            const std::size_t comma = v.find(',');
            if (comma == std::string::npos) throw Failure{2, "--at " + v + ": write ROW,COL, e.g. --at 26,1"};
            request.row = optionNumber("--at", v.substr(0, comma), 1, 1 << 16);
            request.column = optionNumber("--at", v.substr(comma + 1), 1, 1 << 16);
            request.cut = true;
        } else if (a == "--width") request.width = optionNumber("--width", args[++i], 1, 1 << 16);
        else if (a == "--split") request.split = args[++i];
        else files.push_back(a);
    }
    if (files.size() != (request.split ? 1u : 2u) || (request.split && request.cut))
        throw Failure{2, "usage: artpack import FILE OUT.art [--cut] [--at ROW,COL] [--width N]\n"
                         "       artpack import FILE --split DIR [--width N]"};
    request.input = files[0];
    if (!request.split) request.output = files[1];
    return request;
}

// export FILE.art OUT [--strict]
int exportCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool strict = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--strict") strict = true;
        else files.push_back(args[i]);
    }
    if (files.size() != 2) throw Failure{2, "usage: artpack [--values FILE] export FILE.art OUT.{ans,bin,xb} [--strict]"};
    return exportFile(files[0], files[1], strict);
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return usage(true);
    try {
        if (args.size() >= 2 && args[0] == "--values") {
            fieldValues = art::loadArtValues(args[1]);
            args.erase(args.begin(), args.begin() + 2);
        }
    } catch (const art::ArtError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (args.empty()) return usage();
    const std::string mode = args[0];
    try {
        if (mode == "import" || mode == "export") {
            try {
                return mode == "import" ? importFile(importRequest(args)) : exportCommand(args);
            } catch (const Failure& f) {
                std::cerr << f.message << "\n";
                return f.status;
            }
        }
        if (mode == "--show" || mode == "--check") {
            if (args.size() < 2) return usage();
            return showOrCheck(std::vector<fs::path>(args.begin() + 1, args.end()), mode == "--show");
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "artpack: " << e.what() << "\n";
        return 1;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Called before run(), so it is in place before the first output is written.
    files::removeTemporariesOnSignals();
    return files::guardedMain(argv[0], [&] { return run(argc, argv); });
}
