/*
 * Weighs two findings about the sign-in: the last 65,536 bytes of the connection log and the
 * active user in registry.vdf. Without a registry path or readable registry, the user stays empty
 * and the log still counts.
 */
#include "platform/steam_login.hpp"

#include "core/steam_users.hpp"
#include "platform/log_writer.hpp"
#include "platform/vdf_file.hpp"

namespace kelo {

SteamLoginState read_connection_log(const SteamInstall& install) {
  const SteamLoginState from_log =
      parse_connection_log(read_file_tail(install.root / "logs/connection_log.txt", 65'536));
  std::optional<std::uint64_t> active_user;
  if (const auto path = registry_vdf_path(install.flatpak)) {
    if (const auto registry = read_vdf_file(*path)) active_user = active_user_from_registry(*registry);
  }
  return combine_login_states(from_log, login_state_from_active_user(active_user));
}

}  // namespace kelo
