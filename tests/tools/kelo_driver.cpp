// The headless driver: starts the coordinator as the program does, without a window, so that
// tests (and anyone checking the system) can drive it end to end.
//
//   kelo_driver [--config FILE]
//
// FILE is described in driver_config.hpp. The data directory, HOME and PATH come from the
// environment.
//
// stdout, one JSON object per line: {"snapshot": S} for every snapshot, and the answers
// {"id": N, "ok": ..., "value"/"error": ...}. stdin, one JSON object per line:
// {"id": N, "cmd": "name", "args": {...}}. The end of stdin fires the stop signal as the
// program's exit does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_reply.hpp"
#include "core/snapshot.hpp"
#include "platform/data_dir.hpp"
#include "platform/platform.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "tests/tools/driver_config.hpp"

namespace {

using nlohmann::json;
using namespace kelo;

std::mutex out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void answer(const CommandContext& context, const std::string& line) {
  json request;
  try {
    request = json::parse(line);
  } catch (const json::exception&) {
    return;  // not a request; nothing to answer
  }
  if (!request.is_object()) return;
  const std::string id = kelo::json::to_compact_text(request.contains("id") ? request["id"] : json(nullptr));
  CommandCall call;
  call.name = request.contains("cmd") && request["cmd"].is_string() ? request["cmd"].get<std::string>() : "";
  if (request.contains("args")) call.args = request["args"];
  call.resolve = [id](CommandReply reply) {
    write_line(fmt::format("{{\"id\":{},\"ok\":{},\"{}\":{}}}", id, reply.ok ? "true" : "false",
                           reply.ok ? "value" : "error", reply.json));
  };
  if (!invoke_dispatcher(context, call))
    write_line(kelo::json::to_compact_text(
        json({{"id", json::parse(id)}, {"ok", false}, {"error", command_not_found(call.name)}})));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> config_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kelo_driver [--config FILE]\n");
      return 2;
    }
  }
  DriverConfig config = default_driver_config();
  if (config_file) {
    auto read = read_driver_config(*config_file);
    if (!read) {
      std::fprintf(stderr, "kelo_driver: %s\n", read.error().c_str());
      return 2;
    }
    config = std::move(*read);
  }
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "kelo_driver: %s\n", data_dir.error().c_str());
    return 1;
  }
  auto http = driver_http_options(config, *data_dir);
  if (!http) {
    std::fprintf(stderr, "kelo_driver: %s\n", http.error().c_str());
    return 1;
  }
  auto platform = start_platform(*data_dir, *http);
  if (!platform) {
    std::fprintf(stderr, "kelo_driver: %s\n", platform.error().c_str());
    return 1;
  }

  boost::asio::thread_pool workers(std::max(2u, std::thread::hardware_concurrency()));
  CoordinatorServices services;
  services.platform = std::make_shared<Platform>(std::move(*platform));
  services.pool = std::make_shared<async::BlockingPool>();
  services.executor = workers.get_executor();
  services.on_snapshot = [](const Snapshot& s) { write_line(fmt::format("{{\"snapshot\":{}}}", serialize(s))); };
  auto coordinator = Coordinator::create(std::move(services), std::move(config.runtime));
  std::future<void> loops = coordinator_runner(coordinator);

  std::string line;
  CommandContext context{coordinator, {}};
  while (std::getline(std::cin, line)) answer(context, line);

  // The end of stdin is the program's exit: fire the stop signal and let the tasks end. Every
  // wait ends on the stop at once; a pass under way finishes its step first.
  coordinator->stop.fire();
  if (loops.wait_for(std::chrono::seconds(4)) != std::future_status::ready) {
    // A step still holds a pass (a blocking call past its limit): the driver ends within its
    // promised time anyway, leaving the step's thread and what it holds to the exit.
    std::fflush(stdout);
    std::_Exit(0);
  }
  workers.stop();
  workers.join();
  coordinator.reset();
  return 0;
}
