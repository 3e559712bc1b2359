// Cleaning the environment of child processes. When the launcher runs from an AppImage, its
// environment points into the image's mount folder (PATH, library paths, data folders); the
// programs it starts (Steam, the game, the browser, system tools) must not see those entries.
#pragma once

#include <string>
#include <vector>

#include "platform/child_command.hpp"

namespace kelo {

// Records in `command` the environment changes that remove the AppImage's traces from the
// launcher's environment. Without APPDIR nothing changes. The launcher's own environment is
// never touched.
void scrub_child_env(ChildCommand& command);
// The same against a given environment of "NAME=value" entries instead of the process's.
void scrub_child_env(ChildCommand& command, const std::vector<std::string>& environment);

}  // namespace kelo
