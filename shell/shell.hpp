// The desktop shell: the GTK application, its one window with the embedded page, and the bridge
// between the page and the launcher's commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator_config.hpp"

namespace kelo {

class Coordinator;

struct ShellOptions {
  // Offered every call of the page before the launcher's commands; answers whether it took the
  // call (and then resolves it). Empty in the program itself.
  std::function<bool(CommandCall&)> extra_command;
  // Added to the page's address when the window opens it (for example "?probe=1"). Empty in
  // the program itself.
  std::string page_query;
  // A script run in the page right after the bridge, before the page's own scripts; it is the
  // shell's own, so the page's script policy does not apply to it. Empty in the program itself.
  std::string extra_script;
  // The voice server the page may reach (its directory over https and wss): its host, with the
  // port when that is not 443.
  std::string voice_authority = "voice.kelo.invalid";
  // Called once with the coordinator, before the page loads. Empty in the program itself.
  std::function<void(const std::shared_ptr<Coordinator>&)> on_coordinator;
  // The core's configuration and its HTTP client's options. The program itself runs on this
  // build's configuration and the system's trust store; test programs point them at loopback
  // fixtures.
  std::optional<RuntimeConfig> runtime_config;
  HttpClientOptions http;
  // Groups of commands that live outside the launcher's core (the voice chat), made once the
  // shared runtime exists and before the page can call them.
  std::vector<CommandModuleFactory> command_modules;
  // Stands in for the display's GL renderer that the window finds at start. Unset in the program
  // itself.
  std::optional<std::string> renderer;
};

// Starts the launcher's window and runs until it closes; answers the process's exit status.
// No display: "KELO: the window could not start: ..." on stderr and 101. A setup that fails (no
// data directory, or none that can be written): "Failed to setup app: {error}" and 1.
int run_shell(const std::vector<std::string>& args, ShellOptions options = {});

}  // namespace kelo
