#include "core/settings.hpp"

namespace kelo {

void write_members(json::Members& m, const Settings& s) {
  m("profile_name", s.profile_name)("language", s.language)("server_id", s.server_id);
  m("auto_update", s.auto_update)("steam_restart_auto", s.steam_restart_auto);
  m("auto_download_mods", s.auto_download_mods)("mods_consent", s.mods_consent)("ru_relay", s.ru_relay);
  m("vpn_bypass", s.vpn_bypass);
}

}  // namespace kelo
