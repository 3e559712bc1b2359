// The program: the Workshop helper mode when asked for, otherwise the launcher's window.
#include <string>
#include <vector>

#include "platform/workshop_helper.hpp"
#include "product_config.hpp"
#include "shell/launcher.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The helper must not start GTK: it runs without a display, as a child of the launcher.
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  // Rooms are joined only on the community's own voice server, the one origin the page may reach.
  return kelo::run_shell(args, kelo::launcher_options(kelo::product::voice_origin));
}
