// The launcher's window with a test page: the page's results arrive through the command
// "test_report" and are written to stdout, one JSON object per line. "test_next" answers the next
// line of stdin (null once it has ended), so a test can hand the page further steps.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/workshop_helper.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (kelo::workshop_helper_dispatch(args)) return kelo::workshop_helper_exit_status;
  kelo::ShellOptions options;
  struct Steps {
    std::mutex mutex;
    std::optional<std::function<void(kelo::CommandReply)>> waiting;
    std::vector<std::string> lines;
    bool ended = false;
  };
  static Steps steps;
  std::thread([] {
    std::string line;
    for (;;) {
      const bool got = static_cast<bool>(std::getline(std::cin, line));
      std::optional<std::function<void(kelo::CommandReply)>> resolve;
      {
        std::lock_guard lock(steps.mutex);
        if (got) steps.lines.push_back(line);
        else steps.ended = true;
        if (steps.waiting && (!steps.lines.empty() || steps.ended)) resolve = std::exchange(steps.waiting, std::nullopt);
      }
      if (resolve) {
        std::string value = "null";
        {
          std::lock_guard lock(steps.mutex);
          if (!steps.lines.empty()) {
            value = nlohmann::json(steps.lines.front()).dump();
            steps.lines.erase(steps.lines.begin());
          }
        }
        (*resolve)(kelo::CommandReply{true, value});
      }
      if (!got) return;
    }
  }).detach();
  options.extra_command = [](kelo::CommandCall& call) {
    if (call.name == "test_next") {
      std::lock_guard lock(steps.mutex);
      if (!steps.lines.empty()) {
        const std::string value = nlohmann::json(steps.lines.front()).dump();
        steps.lines.erase(steps.lines.begin());
        call.resolve(kelo::CommandReply{true, value});
      } else if (steps.ended) {
        call.resolve(kelo::CommandReply{true, "null"});
      } else {
        steps.waiting = call.resolve;
      }
      return true;
    }
    if (call.name != "test_report") return false;
    const auto line = call.args.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    call.resolve(kelo::CommandReply{});
    return true;
  };
  return kelo::run_shell(args, std::move(options));
}
