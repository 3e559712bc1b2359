// The headless driver: starts the coordinator as the program does, without a window, so that
// tests (and anyone checking the system) can drive it end to end.
//
//   kelo_driver [--config FILE]
//
// FILE is a JSON object: any RuntimeConfig member by its name (keys as an array of texts),
// "timing": slot name -> seconds (fractions allowed), "extra_ca_file": a PEM file trusted beside
// the system's store, "connect_to": ["HOST:PORT:CONNECT-HOST:CONNECT-PORT", ...] sends a fixed
// outside host's connections to a loopback fixture. The data directory, HOME and PATH come from
// the environment.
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

std::optional<std::string> optional_text(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

struct DriverConfig {
  RuntimeConfig runtime;
  std::optional<std::filesystem::path> extra_ca_file;
  std::vector<std::string> connect_to;
};

tl::expected<DriverConfig, std::string> read_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return tl::unexpected(fmt::format("{}: cannot be read", file.string()));
  DriverConfig config{build_runtime_config(), std::nullopt, {}};
  try {
    const json doc = json::parse(in);
    if (!doc.is_object()) return tl::unexpected(std::string("the configuration is not a JSON object"));
    auto& r = config.runtime;
    for (const auto& [key, value] : doc.items()) {
      if (key == "version") r.version = value.get<std::string>();
      else if (key == "builtin_servers") r.builtin_servers = value.get<std::string>();
      else if (key == "catalog_keys") r.catalog_keys = value.get<std::vector<std::string>>();
      else if (key == "catalog_url") r.catalog_url = optional_text(value);
      else if (key == "cdn_base") r.cdn_base = optional_text(value);
      else if (key == "site_base") r.site_base = optional_text(value);
      else if (key == "relay_address") r.relay_address = optional_text(value);
      else if (key == "extra_ca_file") config.extra_ca_file = value.get<std::string>();
      else if (key == "connect_to") config.connect_to = value.get<std::vector<std::string>>();
      else if (key == "timing") {
        for (const auto& [slot, seconds] : value.items()) {
          Seconds* target = timing_slot(r.timing, slot);
          if (!target) return tl::unexpected(fmt::format("unknown timing slot {}", slot));
          const double s = seconds.get<double>();
          if (!(s >= 0)) return tl::unexpected(fmt::format("timing slot {} is negative", slot));
          *target = std::chrono::duration_cast<Seconds>(std::chrono::duration<double>(s));
        }
      } else {
        return tl::unexpected(fmt::format("unknown member {}", key));
      }
    }
  } catch (const json::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", file.string(), e.what()));
  }
  return config;
}

// The client replaces the system's store with the file it is given, so the extra certificates
// are trusted through a copy of the system bundle with them appended.
tl::expected<std::filesystem::path, std::string> combined_ca_file(const std::filesystem::path& extra,
                                                                  const std::filesystem::path& data_dir) {
  std::string bundle;
  for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    std::ifstream in(system);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    bundle = text.str();
    break;
  }
  std::ifstream extra_in(extra);
  if (!extra_in) return tl::unexpected(fmt::format("{}: cannot be read", extra.string()));
  std::ostringstream extra_text;
  extra_text << extra_in.rdbuf();
  bundle += "\n" + extra_text.str();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const auto path = data_dir / "driver-trust.pem";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bundle;
  if (!out) return tl::unexpected(fmt::format("{}: cannot be written", path.string()));
  return path;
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
  DriverConfig config{build_runtime_config(), std::nullopt, {}};
  if (config_file) {
    auto read = read_config(*config_file);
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
  HttpClientOptions http;
  http.connect_to = config.connect_to;
  if (config.extra_ca_file) {
    auto trust = combined_ca_file(*config.extra_ca_file, *data_dir);
    if (!trust) {
      std::fprintf(stderr, "kelo_driver: %s\n", trust.error().c_str());
      return 1;
    }
    http.ca_file = *trust;
  }
  auto platform = start_platform(*data_dir, http);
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
