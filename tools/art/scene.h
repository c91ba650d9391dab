// Art sources to and from the art scene's formats (formats/scene.h).
#pragma once
#include <string>

#include "formats/scene.h"
#include "tools/art/art.h"

namespace art {

// A file name's stem as an art name: letters, digits and '_', the others made '_'.
std::string artName(const std::string& name);

// The art source of a drawing, named after the file it goes to: `popup` is the pop-up
// template, a name of one of the reader's pictures a picture, and any other name a screen
// when the drawing is 80x25 with every cell written, else a picture. A picture leaves out
// only the end of a row, so cells a drawing leaves out before a row's last written cell are
// written as blanks; a template writes every cell.
ArtSource artOfDrawing(formats::SceneDrawing drawing, const std::string& name);

// The drawing of an art source, for exporting it: its cells and its info.
formats::SceneDrawing drawingOf(const ArtSource& source);

}  // namespace art
