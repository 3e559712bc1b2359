/*
 * Derives two values from the voice origin: the host for the voice command module, and the
 * authority for the page, which replaces the option's default only when it is not empty.
 */
#include "shell/launcher.hpp"

#include <string>
#include <utility>

#include "voice/room/webrtc_room.hpp"
#include "voice/room_address.hpp"
#include "voice/voice_commands.hpp"

namespace kelo {

ShellOptions launcher_options(std::string_view voice_origin) {
  ShellOptions options;
  const std::string voice_host = voice::address_host(voice_origin);
  const std::string voice_authority = voice::address_authority(voice_origin);
  if (!voice_authority.empty()) options.voice_authority = voice_authority;
  options.command_modules.push_back(
      voice::voice_command_module(voice::room::make_webrtc_room_connector(), voice_host));
  return options;
}

}  // namespace kelo
