// The window's own scaler: a band of changed picture lines, scaled again into the view lines
// viewLines() names, must give what scaling the whole new picture gives; flat colours stay
// exact at every size.
#include "host/window/picture_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 720, kHeight = 400;

struct Size {
    int width, height;
};
// Covers stretching in height only, the picture's own size, enlarging both ways, shrinking, and an
// odd small size whose ratios are not whole.
const Size kViews[] = {{720, 540}, {720, 400}, {1280, 960}, {400, 300}, {1000, 750}, {97, 61}};

// Scales the whole picture into a fresh view with no gap between rows. The last argument of 0
// leaves the top byte clear, so results compare directly with 0xRRGGBB pictures.
std::vector<std::uint32_t> scaled(const host::PictureScaler& scaler, const std::vector<std::uint32_t>& picture) {
    std::vector<std::uint32_t> view(static_cast<std::size_t>(scaler.viewWidth()) * scaler.viewHeight());
    scaler.scale(picture.data(), kWidth, view.data(), scaler.viewWidth(), 0, scaler.viewHeight(), 0);
    return view;
}

TEST(PictureScaler, ABandScaledAgainGivesTheWholeNewPicture) {
    // The fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint32_t> before(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto& p : before) p = random() & 0xFFFFFF;
    struct Band {
        int first, end;
    };
    // Bands at the bottom, top and middle, one single last line, and the whole picture; end is
    // exclusive.
    const Band bands[] = {{384, 400}, {0, 16}, {160, 176}, {399, 400}, {0, 400}};
    for (const Size& size : kViews) {
        host::PictureScaler scaler;
        scaler.resize(kWidth, kHeight, size.width, size.height);
        for (const Band& band : bands) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " lines " +
                         std::to_string(band.first) + "-" + std::to_string(band.end));
            std::vector<std::uint32_t> after = before;
            for (int y = band.first; y < band.end; ++y)
                for (int x = 0; x < kWidth; ++x) after[y * kWidth + x] = random() & 0xFFFFFF;
            std::vector<std::uint32_t> view = scaled(scaler, before);
            auto [first, end] = scaler.viewLines(band.first, band.end);
            // The view still holds the old picture, and only the named lines are scaled again. If
            // viewLines() left out a line that the band reaches, stale pixels would remain and the
            // comparison below would fail.
            scaler.scale(after.data(), kWidth, view.data(), size.width, first, end, 0);
            EXPECT_EQ(view, scaled(scaler, after));
            // Without this limit, naming the whole view each time would pass. For 16 lines at
            // height 540 it allows 16 * 540 / 400 + 3 = 24 lines. The max() counts an empty or
            // reversed range as none.
            EXPECT_LE(std::max(end - first, 0), (band.end - band.first) * size.height / kHeight + 3) << "more lines than reach";
        }
    }
}

TEST(PictureScaler, FlatColoursStayExactAndTheSameSizeIsACopy) {
    for (const Size& size : kViews) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        host::PictureScaler scaler;
        scaler.resize(kWidth, kHeight, size.width, size.height);
        std::vector<std::uint32_t> red(static_cast<std::size_t>(kWidth) * kHeight, 0xAA0000);
        std::vector<std::uint32_t> view(static_cast<std::size_t>(size.width) * size.height);
        // The last argument supplies the alpha bits: 0xAA0000 must come out as 0xFFAA0000.
        scaler.scale(red.data(), kWidth, view.data(), size.width, 0, size.height, 0xFF000000);
        EXPECT_EQ(view, std::vector<std::uint32_t>(view.size(), 0xFFAA0000)) << "mixed colours or no alpha";
    }
    host::PictureScaler same;
    same.resize(kWidth, kHeight, kWidth, kHeight);
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
    // A varied pattern, so that a copy shifted by a pixel or a line would show.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    EXPECT_EQ(scaled(same, picture), picture);
    EXPECT_EQ(same.viewLines(16, 32), (std::pair{16, 32}));
}

TEST(PictureScaler, AnEdgeBlendsBetweenItsTwoColours) {
    // Black above line 200, white from it: at 4:3 the view lines around the edge are grey,
    // growing lighter, and the rest stay as they were.
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kWidth) * kHeight, 0);
    std::fill(picture.begin() + 200 * kWidth, picture.end(), 0xFFFFFF);
    host::PictureScaler scaler;
    scaler.resize(kWidth, kHeight, 720, 540);
    std::vector<std::uint32_t> view = scaled(scaler, picture);
    // Starts below any level, so that black on the first line passes the rising check.
    int previous = -1;
    for (int y = 0; y < 540; ++y) {
        const std::uint32_t p = view[static_cast<std::size_t>(y) * 720 + 360];
        const int level = p & 0xFF;
        // Multiplying by 0x010101 repeats the level in all three channels: 0x80 becomes 0x808080.
        ASSERT_EQ(p, static_cast<std::uint32_t>(level * 0x010101)) << "channels differ at line " << y;
        ASSERT_GE(level, previous) << y;
        previous = level;
        if (y < 268) {
            EXPECT_EQ(level, 0) << y;
        } else if (y > 272) {
            EXPECT_EQ(level, 255) << y;
        }
    }
}

}  // namespace
