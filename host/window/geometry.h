// Where the machine's picture goes in the window. The 720x400 text-mode picture fills a 4:3
// screen (its pixels are 27/20 times as tall as wide), so it is shown at 4:3 inside the window,
// as large as fits, centred, with black bars on the remaining sides.
#pragma once

namespace host {

struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ViewRect&) const = default;
};

// The default window: the picture at its own width, aspect-correct.
constexpr int kWindowWidth = 720;
constexpr int kWindowHeight = 540;

// The largest 4:3 rectangle inside an output of `outWidth` x `outHeight` pixels, centred.
// Empty for an empty output.
ViewRect fitPicture(int outWidth, int outHeight);

// Integer factors to enlarge the picture by with sharp pixel edges before it is smoothed down
// to `view`: the smallest multiples of the picture's size that cover the view, each at most
// `maxFactor`. Scaling the enlarged picture down keeps the dots crisp and spreads the
// uneven 27/20 row stretch over at most one pixel row instead of doubling whole rows.
struct Prescale {
    int horizontal = 1, vertical = 1;
    bool operator==(const Prescale&) const = default;
};
Prescale prescaleFor(const ViewRect& view, int pictureWidth, int pictureHeight, int maxFactor);

}  // namespace host
