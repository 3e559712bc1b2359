// The launcher's 32 x 32 picture for the window and the tray.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kelo {

// A new 32 x 32 RGBA picture (4,096 bytes of pixels); the caller owns it.
GdkPixbuf* make_window_icon();

}  // namespace kelo
