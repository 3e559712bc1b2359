// The tray icon with its two-item menu, through the desktop's application indicator library,
// which is loaded when the tray is built: a desktop without it simply has no tray.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "core/language.hpp"

namespace kelo {

// The menu's texts per language, in the order of `Language`.
struct TrayItemTexts {
  std::string_view open;
  std::string_view quit;
};
TrayItemTexts tray_texts_for(Language language);

// The tray: the indicator and its two items. Alive as long as the value.
struct TrayTexts {
  void* indicator = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* quit = nullptr;
};

struct TrayActions {
  std::function<void()> open;
  std::function<void()> quit;
};

// Builds the tray with the English texts; on failure writes "tray: {why}" to stderr and gives
// nothing. `icon` (optional) becomes the tray's picture; `tooltip` its title.
std::optional<TrayTexts> build_tray(TrayActions actions, GdkPixbuf* icon, const std::string& tooltip);

// Relabels the items; without a tray nothing happens. Main thread.
void set_tray_language(const std::optional<TrayTexts>& tray, Language language);

}  // namespace kelo
