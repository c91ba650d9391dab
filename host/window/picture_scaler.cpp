#include "host/window/picture_scaler.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// a and b mixed, `weight` 256ths of b, each of the three 8-bit channels on its own: red and
// blue in one multiply, green in another, each product kept within its 16-bit lane.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t redBlue = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight) >> 8) & 0xFF00FF;
    const std::uint32_t green = (((a & 0x00FF00) * keep + (b & 0x00FF00) * weight) >> 8) & 0x00FF00;
    return redBlue | green;
}

// One line of `count` pixels mixed from two (the compiler turns these loops into vector code).
void mixLines(const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, std::uint32_t weight,
              std::uint32_t alpha, std::uint32_t* __restrict out, int count) {
    for (int x = 0; x < count; ++x) out[x] = mix(top[x], bottom[x], weight) | alpha;
}

void copyLine(const std::uint32_t* __restrict line, std::uint32_t alpha, std::uint32_t* __restrict out, int count) {
    for (int x = 0; x < count; ++x) out[x] = line[x] | alpha;
}

}  // namespace

std::vector<PictureScaler::Tap> PictureScaler::taps(int source, int view) {
    // View pixel i samples the source at (i + 1/2) * source / view - 1/2, pixel centres
    // matched; in integers, as the fraction ((2i + 1) * source - view) / (2 * view).
    std::vector<Tap> taps(static_cast<std::size_t>(view));
    const std::int64_t denominator = 2 * static_cast<std::int64_t>(view);
    for (int i = 0; i < view; ++i) {
        const std::int64_t numerator = (2 * static_cast<std::int64_t>(i) + 1) * source - view;
        Tap& t = taps[i];
        if (numerator <= 0) continue;  // before the first pixel's centre: the first pixel
        std::int64_t whole = numerator / denominator;
        std::int64_t weight = ((numerator % denominator) * 256 + denominator / 2) / denominator;
        if (weight == 256) {
            ++whole;
            weight = 0;
        }
        if (whole >= source - 1) {
            t.first = t.second = source - 1;
            continue;
        }
        t.first = static_cast<int>(whole);
        t.second = static_cast<int>(whole) + 1;
        t.weight = static_cast<std::uint32_t>(weight);
    }
    return taps;
}

void PictureScaler::resize(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight) {
    sourceWidth_ = sourceWidth;
    columns_ = taps(sourceWidth, viewWidth);
    lines_ = taps(sourceHeight, viewHeight);
    blended_.assign(static_cast<std::size_t>(sourceWidth), 0);
}

std::pair<int, int> PictureScaler::viewLines(int sourceFirst, int sourceEnd) const {
    int first = viewHeight(), end = 0;
    for (int j = 0; j < viewHeight(); ++j) {
        const Tap& t = lines_[j];
        const bool reaches = (t.first >= sourceFirst && t.first < sourceEnd) ||
                             (t.weight != 0 && t.second >= sourceFirst && t.second < sourceEnd);
        if (!reaches) continue;
        first = std::min(first, j);
        end = j + 1;
    }
    return first < end ? std::pair{first, end} : std::pair{0, 0};
}

void PictureScaler::scale(const std::uint32_t* source, std::size_t sourcePitch, std::uint32_t* view,
                          std::size_t viewPitch, int first, int end, std::uint32_t alpha) const {
    first = std::max(first, 0);
    end = std::min(end, viewHeight());
    const bool sameWidth = viewWidth() == sourceWidth_;
    for (int j = first; j < end; ++j) {
        const Tap& t = lines_[j];
        const std::uint32_t* top = source + static_cast<std::size_t>(t.first) * sourcePitch;
        const std::uint32_t* bottom = source + static_cast<std::size_t>(t.second) * sourcePitch;
        std::uint32_t* out = view + static_cast<std::size_t>(j) * viewPitch;
        if (sameWidth) {
            // The picture's own width: the lines mixed straight into the view.
            if (t.weight == 0) copyLine(top, alpha, out, sourceWidth_);
            else mixLines(top, bottom, t.weight, alpha, out, sourceWidth_);
            continue;
        }
        const std::uint32_t* line = top;
        if (t.weight != 0) {
            mixLines(top, bottom, t.weight, 0, blended_.data(), sourceWidth_);
            line = blended_.data();
        }
        for (int i = 0; i < viewWidth(); ++i) {
            const Tap& c = columns_[i];
            out[i] = mix(line[c.first], line[c.second], c.weight) | alpha;
        }
    }
}

}  // namespace host
