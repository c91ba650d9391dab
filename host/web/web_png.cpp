// The browser's PNG writer: the page has no file system of the user's to write into, so a
// picture is handed to it and offered as a download under the file's name.
#include <emscripten.h>

#include "host/png_file.h"

namespace {

EM_JS(int, emag_download_png, (const char* name, const std::uint8_t* rgb, int width, int height), {
    try {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d');
        const image = context.createImageData(width, height);
        const source = HEAPU8.subarray(rgb, rgb + width * height * 3);
        for (let i = 0, j = 0; i < source.length; i += 3, j += 4) {
            image.data[j] = source[i];
            image.data[j + 1] = source[i + 1];
            image.data[j + 2] = source[i + 2];
            image.data[j + 3] = 255;
        }
        context.putImageData(image, 0, 0);
        const fileName = UTF8ToString(name);
        canvas.toBlob(function(blob) {
            const link = document.createElement('a');
            link.href = URL.createObjectURL(blob);
            link.download = fileName;
            link.click();
            setTimeout(function() { URL.revokeObjectURL(link.href); }, 10000);
        }, 'image/png');
        return 1;
    } catch (e) {
        return 0;
    }
});

}  // namespace

namespace host {

bool writePng(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgb, int width, int height,
              std::string* error) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) {
        if (error) *error = "the picture has the wrong size";
        return false;
    }
    if (!emag_download_png(file.filename().string().c_str(), rgb.data(), width, height)) {
        if (error) *error = "the page could not make the picture";
        return false;
    }
    return true;
}

}  // namespace host
