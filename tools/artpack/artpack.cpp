// artpack: the art files' tool. (The issue tool packs an issue's pictures into its folder.)
//   artpack --show FILE.art...          prints the art in ANSI colours, as the reader would draw it
//   artpack --check FILE.art...         parses (and packs) each file, reporting every fault
//   artpack import FILE.{ans,bin,xb} OUT.art [--cut]   reads the art scene's formats into an art file
//   artpack export FILE.art OUT.{ans,bin,xb}           writes an art file in one of them
// --show, --check and export take `--values FILE` as well: the values the art's fields show
// (the number and the magazine's name); without it --show and --check show what the
// text layer holds, and export refuses art with fields.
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
#include "tools/art/art.h"
#include "tools/art/scene.h"
#include "text/cp437.h"

namespace {

namespace fs = std::filesystem;

int usage() {
    std::cerr << "usage: artpack [--values FILE] --show FILE.art...\n"
                 "       artpack [--values FILE] --check FILE.art...\n"
                 "       artpack import FILE.{ans,bin,xb} OUT.art [--cut]\n"
                 "       artpack [--values FILE] export FILE.art OUT.{ans,bin,xb}\n";
    return 2;
}

// The values of `--values`, when given.
std::optional<art::ArtValues> fieldValues;

// An art file with its fields filled in from `--values`.
art::ArtSource loadFilled(const fs::path& file) {
    art::ArtSource source = art::loadArt(file);
    if (fieldValues) art::fillFields(source, *fieldValues, file.string());
    return source;
}

std::string where(const fs::path& file, int line) { return file.string() + ":" + std::to_string(line) + ": "; }

std::string utf8(char32_t cp) { return text::toUtf8(cp); }

// --- --show ---

constexpr unsigned kVgaColours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

std::string rgb(int layer, unsigned colour) {
    return std::to_string(layer) + ";2;" + std::to_string(colour >> 16) + ";" + std::to_string((colour >> 8) & 0xFF) +
           ";" + std::to_string(colour & 0xFF);
}

void show(const art::ArtSource& source, std::ostream& out) {
    for (int r = 0; r < source.rows; ++r) {
        int last = -1;  // attribute of the previous cell, -1 for terminal defaults
        for (int c = 0; c < source.columns; ++c) {
            const art::ArtCell& cell = source.cells[static_cast<std::size_t>(r) * source.columns + c];
            if (!cell.written) {
                if (last != -1) out << "\x1b[0m";
                last = -1;
                out << ' ';
                continue;
            }
            if (cell.attribute != last) {
                out << "\x1b[0;" << rgb(38, kVgaColours[cell.attribute & 0x0F]) << ';'
                    << rgb(48, kVgaColours[(cell.attribute >> 4) & 7]) << (cell.attribute & 0x80 ? ";5" : "") << 'm';
                last = cell.attribute;
            }
            char32_t cp = text::cp437ToUnicode(cell.character);
            out << (cp == 0 ? std::string(" ") : utf8(cp));
        }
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

int showOrCheck(const std::vector<fs::path>& files, bool display) {
    int status = 0;
    for (const fs::path& file : files) {
        try {
            art::ArtSource source = loadFilled(file);
            std::string packed;
            if (source.kind == art::ArtKind::Picture) {
                try {
                    packed = ", " + std::to_string(art::packPicture(source).size()) + " bytes packed";
                } catch (const art::ArtError& e) {
                    throw art::ArtError(where(file, source.headerLine) + e.what());
                }
            }
            if (display) show(source, std::cout);
            std::cout << file.string() << ": " << kindName(source.kind) << (source.name.empty() ? "" : " ")
                      << source.name << " " << source.columns << "x" << source.rows << packed << "\n";
        } catch (const art::ArtError& e) {
            std::cerr << e.what() << "\n";
            status = 1;
        }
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
        throw Failure{exit_status::kCannotCreate, file.string() + ": cannot write the file: " + why};
}

formats::SceneFormat formatOf(const fs::path& file) {
    auto format = formats::sceneFormatOf(file);
    if (!format)
        throw Failure{2, file.string() + ": name the format by the extension: .ans (ANSI), .bin or .xb (XBin)"};
    return *format;
}

int importFile(const fs::path& input, const fs::path& output, bool cut) {
    if (output.extension() != ".art") throw Failure{2, output.string() + ": the art file's name ends in .art"};
    const formats::SceneFormat format = formatOf(input);
    const std::string bytes = readInput(input);
    std::vector<std::string> warnings;
    std::string text;
    try {
        formats::SceneDrawing drawing = formats::importScene(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), format, {cut}, warnings);
        text = art::writeArt(art::artOfDrawing(std::move(drawing), output.stem().string()));
    } catch (const formats::SceneError& e) {
        for (const std::string& w : warnings) std::cerr << input.string() << ": warning: " << w << "\n";
        throw Failure{exit_status::kBadData, input.string() + ": " + e.what()};
    } catch (const art::ArtError& e) {
        for (const std::string& w : warnings) std::cerr << input.string() << ": warning: " << w << "\n";
        throw Failure{exit_status::kBadData, input.string() + ": " + e.what()};
    }
    for (const std::string& w : warnings) std::cerr << input.string() << ": warning: " << w << "\n";
    writeOutput(output, text);
    return 0;
}

int exportFile(const fs::path& input, const fs::path& output) {
    const formats::SceneFormat format = formatOf(output);
    std::vector<std::uint8_t> bytes;
    try {
        art::ArtSource source = art::loadArt(input);
        // The file shows what the reader shows: the fields with the values.
        if (!source.fields.empty() && !fieldValues)
            throw art::ArtError(where(input, source.fields.front().line) +
                                "the art has fields: give the values they show with --values FILE");
        if (fieldValues) art::fillFields(source, *fieldValues, input.string());
        bytes = formats::exportScene(art::drawingOf(source), format);
    } catch (const art::ArtError& e) {
        std::string what = e.what();
        throw Failure{exit_status::kBadData, what.starts_with(input.string()) ? what : input.string() + ": " + what};
    } catch (const formats::ExportError& e) {
        throw Failure{exit_status::kBadData, input.string() + ": " + e.what()};  // what the format cannot hold
    }
    writeOutput(output, std::string(bytes.begin(), bytes.end()));
    return 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
            std::vector<std::string> files;
            bool cut = false;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--cut" && mode == "import") cut = true;
                else files.push_back(args[i]);
            }
            if (files.size() != 2) return usage();
            try {
                return mode == "import" ? importFile(files[0], files[1], cut) : exportFile(files[0], files[1]);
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
    files::removeTemporariesOnSignals();
    return files::guardedMain(argv[0], [&] { return run(argc, argv); });
}
