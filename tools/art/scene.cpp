/*
 * Turns a drawing into an art source and back. The wanted name, made safe first, and the cells
 * decide the kind: the pop-up template is tried first, then a full screen, and what remains is a
 * picture. The template and picture paths fill gaps the drawing left; the way back carries only
 * size, cells and info.
 */
#include "tools/art/scene.h"

#include <algorithm>
#include <cctype>

#include "text/screen.h"

namespace art {

// Works byte by byte, so "my-art 2" gives "my_art_2"; the cast is needed because isalnum is
// undefined for negative characters.
std::string artName(const std::string& name) {
    std::string safe;
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return safe.empty() ? "picture" : safe;
}

ArtSource artOfDrawing(formats::SceneDrawing drawing, const std::string& name) {
    static constexpr const char* kPictures[] = {"title", "letter", "menu", "hidden", "reader_frame", "help", "closing"};
    const std::string safe = artName(name);
    ArtSource s{ArtKind::Picture, safe, drawing.columns, drawing.rows, std::move(drawing.cells), 0, std::move(drawing.info)};
    bool allWritten = std::all_of(s.cells.begin(), s.cells.end(), [](const ArtCell& c) { return c.written; });
    if (safe == "popup") {
        s.kind = ArtKind::Template;
        // A .bin file is 80 columns wide: the panel is its 47 when nothing is drawn right of them.
        if (s.columns > 47) {
            // One written cell from column 47 on keeps the full width, and the size check below
            // then refuses the drawing.
            bool blankRight = true;
            for (int r = 0; r < s.rows; ++r)
                for (int c = 47; c < s.columns; ++c) blankRight = blankRight && !s.cells[r * s.columns + c].written;
            if (blankRight) {
                std::vector<ArtCell> cropped;
                for (int r = 0; r < s.rows; ++r)
                    cropped.insert(cropped.end(), s.cells.begin() + r * s.columns, s.cells.begin() + r * s.columns + 47);
                s.cells = std::move(cropped);
                s.columns = 47;
            }
        }
        if (s.columns != 47 || s.rows != 15)
            throw ArtError("the pop-up template is 47x15; this picture is " + std::to_string(s.columns) + "x" +
                           std::to_string(s.rows));
        for (ArtCell& c : s.cells)
            if (!c.written) c = ArtCell{' ', 0, true};
        return s;
    }
    // A reader picture's name wins over the screen test, so a full 80x25 "title" stays a picture.
    bool readerPicture = std::find(std::begin(kPictures), std::end(kPictures), safe) != std::end(kPictures);
    if (!readerPicture && allWritten && s.columns == text::kScreenColumns && s.rows == text::kScreenRows) {
        s.kind = ArtKind::Screen;
        s.name.clear();
        return s;
    }
    for (int r = 0; r < s.rows; ++r) {
        int end = s.columns;
        while (end > 0 && !s.cells[static_cast<std::size_t>(r) * s.columns + end - 1].written) --end;
        // end is just past the last written cell, so a row with nothing written gets no blanks and
        // stays left out.
        for (int c = 0; c < end; ++c) {
            ArtCell& cell = s.cells[static_cast<std::size_t>(r) * s.columns + c];
            if (!cell.written) cell = ArtCell{' ', 0x07, true};
        }
    }
    return s;
}

formats::SceneDrawing drawingOf(const ArtSource& source) {
    return {source.columns, source.rows, source.cells, source.info};
}

}  // namespace art
