// The program: the Workshop helper mode when asked for, otherwise the launcher's window.
#include <string>
#include <vector>

#include "platform/workshop_helper.hpp"
#include "product_config.hpp"
#include "shell/shell.hpp"
#include "voice/room/webrtc_room.hpp"
#include "voice/room_address.hpp"
#include "voice/voice_commands.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The helper must not start GTK: it runs without a display, as a child of the launcher.
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  kelo::ShellOptions options;
  // Rooms are joined only on the community's own voice server, the one origin the page may reach.
  const std::string voice_host = kelo::voice::address_host(kelo::product::voice_origin);
  const std::string voice_authority = kelo::voice::address_authority(kelo::product::voice_origin);
  if (!voice_authority.empty()) options.voice_authority = voice_authority;
  options.command_modules.push_back(
      kelo::voice::voice_command_module(kelo::voice::room::make_webrtc_room_connector(), voice_host));
  return kelo::run_shell(args, std::move(options));
}
