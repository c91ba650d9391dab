#include "host/window/geometry.h"

#include <gtest/gtest.h>

namespace {

using host::ViewRect;

TEST(Geometry, PictureFillsTheLargest4By3RectangleCentred) {
    struct Case {
        int width, height;
        ViewRect expected;
    };
    const Case cases[] = {
        {720, 540, {0, 0, 720, 540}},        // the default window: exact
        {1920, 1080, {240, 0, 1440, 1080}},  // wide: bars left and right
        {720, 800, {0, 130, 720, 540}},      // tall: bars above and below
        {1001, 540, {140, 0, 720, 540}},     // odd leftover splits with the extra pixel right
        {1, 1, {0, 0, 1, 1}},                // never an empty picture in a real window
        {0, 540, {}},                        // minimised
        {640, -3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(host::fitPicture(c.width, c.height), c.expected);
    }
}

TEST(Geometry, HugeOutputsDoNotOverflow) {
    ViewRect r = host::fitPicture(2'000'000'000, 1'500'000'000);
    EXPECT_EQ(r.width, 2'000'000'000);
    EXPECT_EQ(r.height, 1'500'000'000);
}

TEST(Geometry, PrescaleCoversTheViewWithWholeFactors) {
    struct Case {
        ViewRect view;
        host::Prescale expected;
    };
    const Case cases[] = {
        {{0, 0, 720, 540}, {1, 2}},    // rows stretched 1.35: doubled, then smoothed down
        {{0, 0, 1440, 1080}, {2, 3}},
        {{0, 0, 640, 480}, {1, 2}},
        {{0, 0, 360, 270}, {1, 1}},    // smaller than the picture: straight down-scaling
        {{0, 0, 7200, 5400}, {4, 4}},  // capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.view.width) + "x" + std::to_string(c.view.height));
        EXPECT_EQ(host::prescaleFor(c.view, 720, 400, 4), c.expected);
    }
}

}  // namespace
