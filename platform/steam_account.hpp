// The account signed in to the Steam client on this computer, from Steam's own files only:
// registry.vdf names the running client's account, loginusers.vdf lists the accounts that signed
// in here, and the avatar cache holds their pictures.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/feed_records.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

// The account (never verified: only the community site confirms one), nothing when there is no
// accounts file or no account can be chosen, or "registry.vdf: {}" / "loginusers.vdf: {}" with
// the reader's error when a file exists but cannot be read.
tl::expected<std::optional<SteamAccount>, std::string> read_steam_account(const SteamInstall& install);

}  // namespace kelo
