/*
 * Picks one account from Steam's login list, preferring what the registry says about the active
 * user, and attaches its cached picture. A missing registry only leaves `active_user` empty, while
 * one that exists but cannot be read ends the lookup with an error.
 */
#include "platform/steam_account.hpp"

#include <fmt/format.h>

#include "core/image_data_url.hpp"
#include "core/steam_users.hpp"
#include "platform/state_file.hpp"
#include "platform/vdf_file.hpp"

namespace kelo {

tl::expected<std::optional<SteamAccount>, std::string> read_steam_account(const SteamInstall& install) {
  std::optional<std::uint64_t> active_user;
  if (const auto path = registry_vdf_path(install.flatpak)) {
    auto registry = read_vdf_file(*path);
    if (registry) {
      active_user = active_user_from_registry(*registry);
    } else if (!is_missing_file(registry.error())) {
      return tl::unexpected(fmt::format("registry.vdf: {}", vdf_read_error_text(registry.error())));
    }
  }

  auto accounts = read_vdf_file(install.root / "config/loginusers.vdf");
  if (!accounts) {
    if (is_missing_file(accounts.error())) return std::nullopt;
    return tl::unexpected(fmt::format("loginusers.vdf: {}", vdf_read_error_text(accounts.error())));
  }
  std::vector<LoginUser> users;
  // A file without a "users" object leaves the list empty, which is not reported as an error.
  if (const VdfEntry* list = vdf_child(*accounts, "users"); list && list->value.is_object()) {
    users = collect_login_users(*list->value.object());
  }
  const auto user = pick_login_user(users, active_user);
  if (!user) return std::nullopt;

  const std::string id = std::to_string(user->steam_id);
  std::optional<std::string> avatar;
  const auto picture =
      read_file_limited(install.root / "config/avatarcache" / fmt::format("{}.png", id), max_picture_bytes);
  // The limited read can return one byte over the limit, so the size check drops an oversized
  // picture instead of encoding a truncated one. A failed read costs only the avatar.
  if (picture && *picture && (*picture)->size() <= max_picture_bytes) avatar = image_data_url(**picture);
  return SteamAccount{id, user->persona_name, std::move(avatar), false};
}

}  // namespace kelo
