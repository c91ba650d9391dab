// Bilinear scaling of the card's 32-bit picture into the window's own pixels, a band of lines
// at a time: when a few text rows changed, only the window lines they reach are scaled again,
// and only those go to the display.
//
//   scaler.resize(720, 400, view.width, view.height);
//   auto [first, end] = scaler.viewLines(changedFirstLine, changedEndLine);
//   scaler.scale(picture, 720, windowPixels + view.y * pitch + view.x, pitch, first, end, 0);
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host {

class PictureScaler {
public:
    // From a picture of sourceWidth x sourceHeight to a view of viewWidth x viewHeight (all > 0).
    void resize(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight);
    int viewWidth() const { return static_cast<int>(columns_.size()); }
    int viewHeight() const { return static_cast<int>(lines_.size()); }

    // The view lines [first, end) whose pixels depend on a source line in [sourceFirst,
    // sourceEnd); an empty range when none does.
    std::pair<int, int> viewLines(int sourceFirst, int sourceEnd) const;

    // View lines [first, end) from `source` (0x00RRGGBB, `sourcePitch` pixels a line) into
    // `view`, whose line 0 is at view[0], `viewPitch` pixels a line; every pixel written is
    // ORed with `alpha` (0xFF000000 for a surface that keeps an alpha channel).
    void scale(const std::uint32_t* source, std::size_t sourcePitch, std::uint32_t* view, std::size_t viewPitch,
               int first, int end, std::uint32_t alpha) const;

private:
    // A view pixel or line from two neighbours of the source: `weight` 256ths of the second.
    struct Tap {
        int first = 0, second = 0;
        std::uint32_t weight = 0;
    };
    static std::vector<Tap> taps(int source, int view);

    int sourceWidth_ = 0;
    std::vector<Tap> columns_, lines_;
    mutable std::vector<std::uint32_t> blended_;  // one source-width line, blended vertically
};

}  // namespace host
