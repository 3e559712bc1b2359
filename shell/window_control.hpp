// What the shell does to the main window for the rest of the launcher: bring it forward, put it
// away while a game runs, and ask the session bus whether a tray host could bring it back.
#pragma once

#include <chrono>

#include <gtk/gtk.h>

namespace kelo {

// Unminimize, show, focus, and ask for the user's attention (the urgency hint). Main thread.
void show_main_window(GtkWindow* window);

// True only when the session bus answers, within `limit`, that a status-notifier host is
// registered. Any failure, another answer type or no answer in time counts as false. Blocking;
// any thread.
bool status_notifier_host_confirmed(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

// WAYLAND_DISPLAY is present in the environment, the empty value included.
bool wayland_session();

}  // namespace kelo
