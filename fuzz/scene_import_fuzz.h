// The body shared by the importers' fuzz targets: any bytes either import or are refused
// with a SceneError, and what imports is an art file that the writer and parser agree on and
// that exports again.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tools/art/art.h"
#include "tools/art/scene.h"

inline int fuzzSceneImport(formats::SceneFormat format, const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> warnings;
    // Refused as it is, then read again cut to 80x25.
    for (bool cut : {false, true}) {
        formats::SceneDrawing drawing;
        try {
            drawing = formats::importScene(std::span(data, size), format, {cut}, warnings);
        } catch (const formats::SceneError&) {
            continue;
        }
        if (drawing.columns < 1 || drawing.columns > 80 || drawing.rows < 1 || drawing.rows > 25 ||
            drawing.cells.size() != static_cast<std::size_t>(drawing.columns) * drawing.rows)
            std::abort();
        std::string text;
        try {
            text = art::writeArt(art::artOfDrawing(std::move(drawing), "fuzz"));
        } catch (const art::ArtError&) {
            return 0;  // a row the art format cannot hold, refused with a message
        }
        const art::ArtSource parsed = art::parseArt(text, "fuzz.art");  // throws, and so fails, if unreadable
        if (art::writeArt(parsed) != text) std::abort();
        for (formats::SceneFormat out : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
            try {
                formats::exportScene(art::drawingOf(parsed), out);
            } catch (const formats::ExportError&) {
                // a character ANSI cannot hold
            }
        }
        break;
    }
    return 0;
}
