// Whether the Steam client is signed in: its connection log together with the active user that
// Steam records in registry.vdf.
#pragma once

#include "core/steam_logs.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

// Never fails: unreadable files only make their finding unknown.
SteamLoginState read_connection_log(const SteamInstall& install);

}  // namespace kelo
