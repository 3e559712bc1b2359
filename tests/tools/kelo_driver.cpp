// The headless driver: starts the coordinator as the program does, without a window, so that
// tests (and anyone checking the system) can drive it end to end.
//
//   kelo_driver [--config FILE]
//
// FILE is described in driver_config.hpp. The data directory, HOME and PATH come from the
// environment.
//
//   kelo_driver --commands
//
// prints the name of every command the program serves (its own and the voice module's, merged
// as the program merges them at start), one per line, and exits 0; 1 when the merge refuses.
// The driver serves the same commands: the voice module's too, on the product's voice server.
//
//   kelo_driver --workshop-helper GAME_DIR [ID...]
//
// The second form is the Workshop helper, as the program serves it: the coordinator starts this
// executable in that mode.
//
// stdout, one JSON object per line: {"snapshot": S} for every snapshot, the answers
// {"id": N, "ok": ..., "value"/"error": ...}, and the events the voice module sends the window,
// {"event": NAME, "payload": P}. stdin, one JSON object per line:
// {"id": N, "cmd": "name", "args": {...}}. A line that is no such object (not JSON, not UTF-8,
// not an object, nested deeper than 127 levels) is answered {"id": null, "ok": false, "error":
// "unreadable request: ..."}; one without a "cmd" text is answered under its id with "the
// call names no command"; an empty line is skipped. At the end of stdin the driver waits for
// the answers of the commands still running, then ends as the program's exit does; SIGTERM,
// SIGINT and SIGHUP end it the same way at once, without that wait. It exits 0 when every loop,
// job and blocking step has ended within the exit's bound; otherwise it names what still runs on
// stderr and exits 1.
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/snapshot.hpp"
#include "platform/data_dir.hpp"
#include "platform/platform.hpp"
#include "platform/workshop_helper.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/loops.hpp"
#include "runtime/shutdown.hpp"
#include "tests/tools/driver_config.hpp"
#include "product_config.hpp"
#include "voice/room/webrtc_room.hpp"
#include "voice/room_address.hpp"
#include "voice/voice_commands.hpp"

namespace {

using nlohmann::json;
using namespace kelo;

// The driver's standard output. Lines and snapshots are queued from any thread (snapshots by the
// coordinator from its strand) and one writer thread turns them into text and writes them,
// so a reader that stops reading holds up only that thread, never the coordinator.
class Output {
 public:
  Output() : writer_([this] { write_all(); }) {}
  // Every way out finishes the output first or ends the process without destructors.
  ~Output() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    writer_.join();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void line(std::string text) { push(Item{std::move(text)}); }
  void snapshot(const Snapshot& s) { push(Item{s}); }

  // Writes what is queued and ends the writer; false when the reader did not take it all within
  // `limit`.
  bool finish(std::chrono::seconds limit) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return written_all_; })) return false;
    lock.unlock();
    writer_.join();
    return true;
  }

 private:
  using Item = std::variant<std::string, Snapshot>;

  void push(Item item) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
    }
    ready_.notify_all();
  }

  void write_all() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string text = std::holds_alternative<std::string>(item)
                             ? std::move(std::get<std::string>(item))
                             : fmt::format("{{\"snapshot\":{}}}", serialize(std::get<Snapshot>(item)));
      text.push_back('\n');
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      lock.lock();
    }
    written_all_ = true;
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  bool closing_ = false;
  bool written_all_ = false;
  std::thread writer_;
};

// The commands handed to the dispatcher whose answer has not come yet.
class Running {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void answered() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    idle_.notify_all();
  }
  // Waits until every command has answered, at most `limit`; how many still run.
  std::size_t wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return count_ == 0; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

void answer(const CommandContext& context, const std::string& line, Output& out, Running& running) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // an empty line asks nothing
  // Every other line gets its one answer; one that is no request has no id to answer with.
  const auto refuse = [&out](const std::string& why) {
    out.line(kelo::json::to_compact_text(json({{"id", nullptr}, {"ok", false}, {"error", why}})));
  };
  // The strict reader first: it refuses what is not JSON or not UTF-8 and bounds the nesting,
  // which the copies and walks of the tree below would follow by recursion.
  auto strict = kelo::json::parse(line);
  if (!strict) return refuse("unreadable request: " + strict.error().text());
  if (!strict->as_object()) return refuse("unreadable request: not an object");
  json request = json::parse(line, nullptr, false);
  if (!request.is_object()) return refuse("unreadable request: not an object");
  const std::string id = kelo::json::to_compact_text(request.contains("id") ? request["id"] : json(nullptr));
  CommandCall call;
  // Without a "cmd" text the call names no command, and is answered as the shell answers one.
  call.name = request.contains("cmd") && request["cmd"].is_string() ? request["cmd"].get<std::string>() : "";
  if (request.contains("args")) call.args = request["args"];
  call.resolve = [id, &out, &running](CommandReply reply) {
    out.line(fmt::format("{{\"id\":{},\"ok\":{},\"{}\":{}}}", id, reply.ok ? "true" : "false",
                         reply.ok ? "value" : "error", reply.json));
    running.answered();
  };
  running.started();
  if (!invoke_dispatcher(context, call)) {
    running.answered();
    out.line(kelo::json::to_compact_text(
        json({{"id", json::parse(id)}, {"ok", false}, {"error", command_not_found(call.name)}})));
  }
}

// Standard input's lines, read until its end or until SIGTERM, SIGINT or SIGHUP arrives (blocked
// in every thread and taken here through a signal descriptor, so that no handler runs).
class Input {
 public:
  // Made before any thread starts: the threads inherit the blocked signals.
  Input() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);  // the terminal that started it was closed
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signals_ = signalfd(-1, &signals, SFD_CLOEXEC);
  }
  ~Input() {
    if (signals_ >= 0) ::close(signals_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next line; none at the end of input or at a signal (then `signalled`).
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, std::string());
      }
      pollfd watched[2] = {{0, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(watched, signals_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno != EINTR) ended_ = true;
        continue;
      }
      if (watched[1].revents & POLLIN) {
        signalled_ = true;
        return std::nullopt;
      }
      char chunk[65536];
      const auto n = ::read(0, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool signalled() const { return signalled_; }

 private:
  int signals_ = -1;
  std::string buffer_;
  bool ended_ = false;
  bool signalled_ = false;
};

// Ends the process at once with `status`, after telling why on stderr: what is still running
// would only be torn down by a normal exit.
[[noreturn]] void give_up(int status, const std::string& why) {
  std::fprintf(stderr, "kelo_driver: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

// The voice chat as the program has it: rooms only on the product's voice server.
CommandModuleFactory voice_module() {
  return voice::voice_command_module(voice::room::make_webrtc_room_connector(),
                                     voice::address_host(product::voice_origin));
}

// The program's merged command table, named line by line: the commands the driver serves.
int print_commands() {
  CommandContext program;
  program.modules.push_back(CommandModule{voice::voice_command_table(voice::VoiceCommands{}), {}});
  auto merged = program_commands(program);
  if (!merged) {
    std::fprintf(stderr, "kelo_driver: %s\n", merged.error().c_str());
    return 1;
  }
  for (const auto& command : *merged) std::printf("%.*s\n", static_cast<int>(command.name.size()), command.name.data());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Before anything else: the helper runs without the coordinator, as a child of it.
  if (workshop_helper_dispatch(args)) return workshop_helper_exit_status;
  std::optional<std::filesystem::path> config_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--commands" && argc == 2) {
      return print_commands();
    } else if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kelo_driver [--config FILE] | --commands | --workshop-helper GAME_DIR [ID...]\n");
      return 2;
    }
  }
  // Before the first thread (the log's writer) starts.
  Input input;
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
  Output out;
  Running running;
  CoordinatorServices services;
  services.platform = std::make_shared<Platform>(std::move(*platform));
  auto pool = std::make_shared<async::BlockingPool>();
  services.pool = pool;
  services.executor = workers.get_executor();
  services.on_snapshot = [&out](const Snapshot& s) { out.snapshot(s); };
  auto coordinator = Coordinator::create(std::move(services), std::move(config.runtime));
  std::future<void> loops = coordinator_runner(coordinator);

  CommandContext context{coordinator, {}};
  ModuleServices module_services;
  module_services.executor = workers.get_executor();
  module_services.pool = pool;
  module_services.emit = [&out](std::string event, std::string payload) {
    out.line(fmt::format("{{\"event\":{},\"payload\":{}}}", kelo::json::to_compact_text(nlohmann::json(event)), payload));
  };
  context.modules.push_back(voice_module()(module_services));
  while (auto line = input.next()) answer(context, *line, out, running);

  // The answers of the commands still under way belong to the input just read; a signal asks
  // for the end at once, as the program's Quit does.
  if (!input.signalled()) {
    if (const auto left = running.wait(std::chrono::seconds(60)); left > 0) {
      out.finish(std::chrono::seconds(5));
      give_up(1, fmt::format("{} commands still running at the end of input", left));
    }
  }
  // Each module ends its own work (the voice room is left) while the runtime still runs.
  const auto module_exits = [&context] {
    for (const auto& module : context.modules)
      if (module.at_exit) module.at_exit();
  };
  const ExitLeftovers left =
      shut_down(*coordinator, loops, workers, module_exits, std::chrono::steady_clock::now() + kExitBound);
  if (!left.empty()) {
    std::string names;
    for (const auto& name : left.loops) names += (names.empty() ? "" : ", ") + name;
    for (const auto& name : left.steps) names += (names.empty() ? "" : ", ") + name;
    out.finish(std::chrono::seconds(5));
    finish_log(coordinator->platform->log);
    give_up(1, fmt::format("still running {} ms after the stop: {}", kExitBound.count(), names));
  }
  coordinator.reset();
  if (!out.finish(std::chrono::seconds(10))) give_up(1, "the output was not read to its end");
  return 0;
}
