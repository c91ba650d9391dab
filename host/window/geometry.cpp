/*
 * Integer arithmetic that centres the 4:3 picture in an output and derives enlargement factors
 * from the resulting rectangle.
 */
#include "host/window/geometry.h"

#include <algorithm>
#include <cstdint>

namespace host {

ViewRect fitPicture(int outWidth, int outHeight) {
    if (outWidth <= 0 || outHeight <= 0) return {};
    // Compare in 64 bits: width * 3 against height * 4 decides which side limits.
    std::int64_t w = outWidth, h = outHeight;
    // For 1920x1080, 5760 > 4320: height limits, giving width 1440 and x 240.
    if (w * 3 > h * 4) {
        w = h * 4 / 3;
    } else {
        h = w * 3 / 4;
    }
    w = std::max<std::int64_t>(w, 1);
    // An output one pixel wide gives 3 / 4 = 0 here.
    h = std::max<std::int64_t>(h, 1);
    ViewRect r;
    r.width = static_cast<int>(w);
    r.height = static_cast<int>(h);
    r.x = (outWidth - r.width) / 2;
    r.y = (outHeight - r.height) / 2;
    return r;
}

Prescale prescaleFor(const ViewRect& view, int pictureWidth, int pictureHeight, int maxFactor) {
    auto factor = [maxFactor](int target, int size) {
        if (size <= 0 || target <= size) return 1;
        // Rounds up: 1080 over 400 gives 3. The inner max keeps clamp's bounds ordered when
        // maxFactor is below 1.
        return std::clamp((target + size - 1) / size, 1, std::max(maxFactor, 1));
    };
    return {factor(view.width, pictureWidth), factor(view.height, pictureHeight)};
}

}  // namespace host
