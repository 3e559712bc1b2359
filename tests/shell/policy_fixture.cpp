// The launcher's window set up as the program sets it up for the voice origin given
// (shell/launcher.hpp), on a blank page of its own with a test script added. The script's
// "test_report" calls come out on stdout, one JSON object {"step", "value"} per line.
//
//     policy_fixture VOICE_ORIGIN SCRIPT_FILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/workshop_helper.hpp"
#include "shell/launcher.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: policy_fixture VOICE_ORIGIN SCRIPT_FILE\n");
    return 2;
  }
  std::ifstream file(args[2]);
  std::stringstream script;
  script << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "policy_fixture: cannot read %s\n", args[2].c_str());
    return 2;
  }
  auto options = kelo::launcher_options(args[1]);
  options.extra_script = script.str();
  options.extra_command = [](kelo::CommandCall& call) {
    if (call.name != "test_report") return false;
    const auto line = call.args.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    call.resolve(kelo::CommandReply{});
    return true;
  };
  return kelo::run_shell({args[0]}, std::move(options));
}
