/*
 * Encodes an RGB buffer with libpng and hands the encoder to files::writeAtomically as the step
 * that fills the file. writePng checks the buffer's size first, since encodePng computes row
 * addresses from width and height alone. A libpng error jumps back to the setjmp in encodePng,
 * which frees the structs and returns false.
 */
#include "host/png_file.h"

#include <png.h>

#include <cstdio>

#include "files/atomic_file.h"

namespace host {

namespace {

// libpng's own messages would go to stderr; the caller says what failed instead.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing here changes after the setjmp.
bool encodePng(std::FILE* f, const std::vector<std::uint8_t>& rgb, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A null info skips the setjmp and shares the cleanup below.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgb, int width, int height,
              std::string* error) {
    // Widened before multiplying: 320 by 200 must give exactly 192000 bytes, or encodePng's row
    // pointers would leave the buffer.
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3) {
        if (error) *error = "the picture has the wrong size";
        return false;
    }
    return files::writeAtomically(file, [&](std::FILE* f) { return encodePng(f, rgb, width, height); }, error);
}

}  // namespace host
