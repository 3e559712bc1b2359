// The launcher program's window options, as its `main` sets them up from this build's settings.
#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace kelo {

// The window with the voice chat of the community's voice server at `voice_origin` (an https
// origin, its port kept): rooms are joined only there, and it is the one origin besides the
// window's own that the page's policy lets the page reach.
ShellOptions launcher_options(std::string_view voice_origin);

}  // namespace kelo
