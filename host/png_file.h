// Pictures of the screen as PNG files. Native builds write them with libpng; the browser
// build hands them to the page, which offers them as downloads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// Writes an RGB picture (3 bytes a pixel, row by row) as PNG, whole or not at all; false
// with the reason in *error on failure.
bool writePng(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgb, int width, int height,
              std::string* error = nullptr);

}  // namespace host
