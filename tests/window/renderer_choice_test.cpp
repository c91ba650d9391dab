// Which GL renderers count as software rasterisers, for which the window takes SDL's own
// software renderer instead.
#include <gtest/gtest.h>

#include "host/window/window_frontend.h"

namespace {

TEST(RendererChoice, SoftwareGlIsToldFromAGraphicsCard) {
    struct Case {
        const char* glRenderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"Mesa DRI Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},  // not a GL renderer at all
    };
    for (const Case& c : cases) EXPECT_EQ(host::isSoftwareGl(c.glRenderer), c.software) << c.glRenderer;
}

}  // namespace
