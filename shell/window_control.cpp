/*
 * Raises the main window through GTK and answers two questions about the session: whether a tray
 * host is registered, asked over D-Bus, and whether Wayland is in use.
 */
#include "shell/window_control.hpp"

#include <cstdlib>

namespace kelo {

void show_main_window(GtkWindow* window) {
  if (!window) return;
  // In this order: focus only goes to a window that is shown and not minimized.
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_window_set_urgency_hint(window, TRUE);
}

bool status_notifier_host_confirmed(std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Only this call is bounded by `limit`; connecting to the bus above is not.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Get wraps the property in a variant, so its inner type is checked before it is read as a
  // boolean.
  const bool confirmed = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return confirmed;
}

bool wayland_session() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace kelo
