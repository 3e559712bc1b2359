#include "shell/icon.hpp"

#include <cstdint>
#include <cstdlib>

namespace kelo {

GdkPixbuf* make_window_icon() {
  constexpr int size = 32;
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  if (!icon) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  // The window's own dark ground in a rounded square, with a light "K".
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      const int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      const int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      const bool inside = dx * dx + dy * dy <= 16;
      const bool stem = x >= 9 && x <= 12 && y >= 7 && y <= 24;
      const int arm = std::abs((y - 16) * 1) - (x - 12);  // two strokes meeting at the stem
      const bool strokes = x >= 12 && x <= 23 && y >= 7 && y <= 24 && arm >= -2 && arm <= 1;
      const bool ink = stem || strokes;
      p[0] = ink ? 0xE8 : 5;
      p[1] = ink ? 0xC3 : 5;
      p[2] = ink ? 0x6A : 6;
      p[3] = inside ? 0xFF : 0;
    }
  }
  return icon;
}

}  // namespace kelo
