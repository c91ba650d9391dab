// The art format end to end: the parser on any text; a picture it accepts is packed, and the
// reader's unpacker must draw exactly its written cells and leave every other cell alone.
// The input bytes are also given to the unpacker as a packed stream of their own, which it
// must decode within the stream and the screen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "reader/images.h"
#include "tools/art/art.h"

namespace {

constexpr platform::Cell kMarker{'~', 0x4E};  // what the screen holds before drawing

platform::TextScreen markedScreen() {
    platform::TextScreen s;
    for (auto& row : s.cells) std::fill(std::begin(row), std::end(row), kMarker);
    return s;
}

// Unpacks from a buffer of exactly the stream's length, so a read past it is caught.
void unpack(const std::uint8_t* stream, std::size_t length, platform::TextScreen& screen) {
    length = std::min<std::size_t>(length, 0xFFFF);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(length, 1)]);
    std::copy_n(stream, length, exact.get());
    reader::unpackImage(exact.get(), static_cast<std::uint16_t>(length), screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::TextScreen raw = markedScreen();
    unpack(data, size, raw);

    art::ArtSource picture;
    try {
        picture = art::parseArt(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.art");
    } catch (const art::ArtError&) {
        return 0;
    }
    if (picture.kind != art::ArtKind::Picture || picture.columns > 80 || picture.rows > 25) return 0;
    std::vector<std::uint8_t> stream;
    try {
        stream = art::packPicture(picture);
    } catch (const art::ArtError&) {
        return 0;  // a picture the packer refuses, with its message
    }
    platform::TextScreen drawn = markedScreen();
    unpack(stream.data(), stream.size(), drawn);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            platform::Cell want = kMarker;
            if (r < picture.rows && c < picture.columns) {
                const art::ArtCell& cell = picture.cells[static_cast<std::size_t>(r * picture.columns + c)];
                if (cell.written) want = {cell.character, cell.attribute};
            }
            const platform::Cell& got = drawn.cells[r][c];
            if (got.character != want.character || got.attribute != want.attribute) std::abort();
        }
    return 0;
}
