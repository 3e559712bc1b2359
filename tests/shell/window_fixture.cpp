// The launcher's window with a test page: the page's results arrive through the command
// "test_report" and are written to stdout, one JSON object per line.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/workshop_helper.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  kelo::ShellOptions options;
  options.extra_command = [](kelo::CommandCall& call) {
    if (call.name != "test_report") return false;
    const auto line = call.args.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    call.resolve(kelo::CommandReply{});
    return true;
  };
  return kelo::run_shell(args, std::move(options));
}
