/*
 * Loads the desktop's indicator library at run time, so the program does not link against it, and
 * hangs a menu of two items on an indicator. build_tray fills a table of function pointers once,
 * makes the items with the caller's actions attached, then gives the indicator its picture, title
 * and menu before switching it on. The value it returns carries the item pointers that
 * set_tray_language later needs to change the labels.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

namespace kelo {
namespace {

// Indexed directly by the numeric value of `Language`, so a language added or moved there needs
// its row added or moved here too.
constexpr TrayItemTexts kTexts[] = {
    {"Открыть лаунчер", "Выйти"},  {"Open launcher", "Quit"},    {"Відкрити лаунчер", "Вийти"},
    {"Otwórz launcher", "Zakończ"}, {"Otevřít launcher", "Ukončit"}, {"Launcher öffnen", "Beenden"},
};

// The few calls of the indicator library that the tray uses.
struct Indicator {
  void* (*make)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_title)(void* self, const char* title) = nullptr;
  void (*set_icon_full)(void* self, const char* name, const char* description) = nullptr;
};
constexpr int category_application_status = 0;
constexpr int status_active = 1;

// The cast takes the caller's pointer type on trust, so each signature in Indicator has to match
// the C library's. Only the first missing name is kept for the message.
template <class F>
bool bind(void* library, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(library, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

// Gives an empty string on success, otherwise the reason; build_tray tells the two apart by that
// alone.
std::string loaded(Indicator& api) {
  // Kept loaded for the life of the process: the indicator lives as long.
  void* library = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null, and a std::string must not be built from a null pointer, hence the
    // fallback text.
    const char* why = dlerror();
    return why ? why : "libayatana-appindicator3.so.1 could not be loaded";
  }
  std::string missing;
  bind(library, "app_indicator_new", api.make, missing);
  bind(library, "app_indicator_set_status", api.set_status, missing);
  bind(library, "app_indicator_set_menu", api.set_menu, missing);
  bind(library, "app_indicator_set_title", api.set_title, missing);
  bind(library, "app_indicator_set_icon_full", api.set_icon_full, missing);
  return missing.empty() ? std::string() : fmt::format("{} is missing from the indicator library", missing);
}

GtkWidget* menu_item(const char* text, std::function<void()> action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  // The callback gets a single pointer, so the action lives on the heap. The closure's destroy
  // notify deletes it when the handler goes away with the item.
  auto* held = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  return item;
}

// The indicator takes its picture from a file: the window icon is written to a folder of this
// user's own.
std::optional<std::filesystem::path> icon_folder(GdkPixbuf* icon) {
  if (!icon) return std::nullopt;
  const char* runtime = g_get_user_runtime_dir();
  const auto dir = std::filesystem::path(runtime) / fmt::format("kelo-launcher-{}", ::getuid());
  std::error_code ec;
  // Errors of these two calls are not looked at: a folder that could not be made shows up as a
  // failed save below.
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  if (!gdk_pixbuf_save(icon, (dir / "kelo-tray.png").c_str(), "png", nullptr, nullptr)) return std::nullopt;
  return dir;
}

}  // namespace

TrayItemTexts tray_texts_for(Language language) { return kTexts[static_cast<std::size_t>(language)]; }

std::optional<TrayTexts> build_tray(TrayActions actions, GdkPixbuf* icon, const std::string& tooltip) {
  const auto fail = [](const std::string& why) -> std::optional<TrayTexts> {
    std::fprintf(stderr, "tray: %s\n", why.c_str());
    std::fflush(stderr);
    return std::nullopt;
  };
  // Both statics are set on the first call only, so a failed load is not tried again. `api` has to
  // come first because loaded() fills it.
  static Indicator api;
  static const std::string load_error = loaded(api);
  if (!load_error.empty()) return fail(load_error);

  TrayTexts tray;
  const TrayItemTexts english = tray_texts_for(Language::En);
  // The texts are string views, which need not end in a zero, so a std::string is made for GTK.
  tray.open = menu_item(std::string(english.open).c_str(), std::move(actions.open));
  tray.quit = menu_item(std::string(english.quit).c_str(), std::move(actions.quit));
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray.open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray.quit);
  gtk_widget_show_all(menu);

  // This stock icon stays in use when there is no picture or it could not be written.
  tray.indicator = api.make("main", "application-x-executable", category_application_status);
  if (!tray.indicator) {
    // Destroying the menu takes its two items along, and with them the actions they hold.
    gtk_widget_destroy(menu);
    return fail("the indicator could not be made");
  }
  // Named by its absolute path: the library's fallback icon walks a custom theme path out of
  // bounds, so no theme path is given.
  if (const auto dir = icon_folder(icon))
    api.set_icon_full(tray.indicator, (*dir / "kelo-tray.png").c_str(), tooltip.c_str());
  if (!tooltip.empty()) api.set_title(tray.indicator, tooltip.c_str());
  api.set_menu(tray.indicator, GTK_MENU(menu));
  // A new indicator starts out passive, that is hidden, so it is switched on last, with its menu
  // in place.
  api.set_status(tray.indicator, status_active);
  return tray;
}

void set_tray_language(const std::optional<TrayTexts>& tray, Language language) {
  if (!tray) return;
  const TrayItemTexts texts = tray_texts_for(language);
  gtk_menu_item_set_label(GTK_MENU_ITEM(tray->open), std::string(texts.open).c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(tray->quit), std::string(texts.quit).c_str());
}

}  // namespace kelo
