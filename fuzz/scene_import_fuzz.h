// The body shared by the importers' fuzz targets: any bytes either import or are refused
// with a SceneError; what imports whole stays within the cells a picture may have, and any
// 80x25 part of it is an art file that the writer and parser agree on and that exports again.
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
    // Refused as it is, then read again whole and cut to 80x25 at its middle.
    for (bool whole : {false, true}) {
        formats::SceneDrawing drawing;
        try {
            drawing = formats::importScene(std::span(data, size), format, {whole, 0}, warnings);
        } catch (const formats::SceneError&) {
            continue;
        }
        if (drawing.columns < 1 || drawing.rows < 1 ||
            static_cast<long>(drawing.columns) * drawing.rows > formats::kMostCells ||
            drawing.cells.size() != static_cast<std::size_t>(drawing.columns) * drawing.rows)
            std::abort();
        drawing = formats::screenOf(drawing, drawing.rows / 2, drawing.columns / 2);
        if (drawing.columns < 1 || drawing.columns > 80 || drawing.rows < 1 || drawing.rows > 25 ||
            drawing.cells.size() != static_cast<std::size_t>(drawing.columns) * drawing.rows)
            std::abort();
        const std::string text = art::writeArt(art::artOfDrawing(std::move(drawing), "fuzz"));  // holds any row
        const art::ArtSource parsed = art::parseArt(text, "fuzz.art");  // throws, and so fails, if unreadable
        if (art::writeArt(parsed) != text) std::abort();
        for (formats::SceneFormat out : {formats::SceneFormat::Ansi, formats::SceneFormat::Bin, formats::SceneFormat::XBin}) {
            try {
                formats::exportScene(art::drawingOf(parsed), out, warnings);
            } catch (const formats::ExportError&) {
                // a character ANSI cannot hold
            }
        }
        break;
    }
    return 0;
}
