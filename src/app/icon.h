#pragma once

#include <cstdint>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace brackwen::app {

inline constexpr int kIconSize = 128;

// The window icon: 128 by 128 RGBA pixels, row by row (65,536 bytes).
const std::vector<std::uint8_t>& window_icon_rgba();

// The icon as a pixbuf (a new reference), or null when the image is invalid.
GdkPixbuf* window_icon_pixbuf();

}  // namespace brackwen::app
