// The launcher's entry point as far as it stands: the Workshop helper mode. The window comes
// later and will start where this program now ends.
#include <vector>
#include <string>

#include "platform/workshop_helper.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  return 0;
}
