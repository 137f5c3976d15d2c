/*
 * Builds the window icon in memory. One function paints the RGBA pixels on its first call and
 * keeps them for the rest of the run; the other wraps those same bytes in a GdkPixbuf without
 * copying them, so the pixel vector must stay static and unchanged while a pixbuf uses it.
 */
#include "app/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

namespace brackwen::app {

const std::vector<std::uint8_t>& window_icon_rgba() {
    // Drawn once from a fixed recipe: a rounded dark square with a teal
    // bracket pair, so the program carries no image file.
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> out(kIconSize * kIconSize * 4, 0);
        const double r = 22.0, lo = 6.0, hi = kIconSize - 7.0;
        for (int y = 0; y < kIconSize; ++y) {
            for (int x = 0; x < kIconSize; ++x) {
                // Clamping to the inner box from 28 to 99 finds the centre of the nearest corner
                // circle, so d is the signed distance to the rounded edge. In the middle rows, x =
                // 5 gives 22.5 - 22 = 0.5 and alpha 0, while x = 6 gives -0.5 and alpha 1.
                const double cx = std::clamp<double>(x + 0.5, lo + r, hi - r);
                const double cy = std::clamp<double>(y + 0.5, lo + r, hi - r);
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
                const double alpha = std::clamp(0.5 - d, 0.0, 1.0);
                // Skipped pixels keep the vector's zeros and stay fully transparent.
                if (alpha <= 0) continue;
                std::uint8_t* p = &out[(y * kIconSize + x) * 4];
                const double t = static_cast<double>(y) / kIconSize;
                p[0] = static_cast<std::uint8_t>(24 + 10 * t);
                p[1] = static_cast<std::uint8_t>(30 + 14 * t);
                p[2] = static_cast<std::uint8_t>(44 + 20 * t);
                // Two brackets: vertical bars with short arms.
                const bool left = (x >= 34 && x < 44 && y >= 30 && y < 98) ||
                                  (x >= 34 && x < 58 && (y >= 30 && y < 40)) ||
                                  (x >= 34 && x < 58 && (y >= 88 && y < 98));
                // Mirrors the left bracket: column x there is column 127 - x here.
                const bool right = (x >= 84 && x < 94 && y >= 30 && y < 98) ||
                                   (x >= 70 && x < 94 && (y >= 30 && y < 40)) ||
                                   (x >= 70 && x < 94 && (y >= 88 && y < 98));
                if (left || right) {
                    p[0] = 64;
                    p[1] = 210;
                    p[2] = 190;
                }
                p[3] = static_cast<std::uint8_t>(255 * alpha);
            }
        }
        return out;
    }();
    return pixels;
}

GdkPixbuf* window_icon_pixbuf() {
    const auto& rgba = window_icon_rgba();
    if (rgba.size() != static_cast<std::size_t>(kIconSize * kIconSize * 4)) return nullptr;
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
    // The pixbuf holds its own reference to the bytes, so only the local one is dropped.
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace brackwen::app
