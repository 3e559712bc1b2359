// The launcher's window with a test page: the page's results arrive through the command
// "test_report" and are written to stdout, one JSON object per line. "test_next" answers the next
// line of stdin (null once it has ended), so a test can hand the page further steps.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/news_cache.hpp"
#include "platform/platform.hpp"
#include "platform/workshop_helper.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/command_table.hpp"
#include "runtime/coordinator.hpp"
#include "runtime/retry.hpp"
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
  // One news cover in the cache, held by the state: the page loads it through the cover scheme.
  options.on_coordinator = [](const std::shared_ptr<kelo::Coordinator>& c) {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x78, 0x71, 0x38, 0x0b, 0x00, 0x04, 0xac, 0x02, 0x16, 0xc2,
        0x0f, 0xc2, 0x50, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string name = "test-0123456789abcdef";
    if (kelo::save_cover(*c->platform, name, std::string(reinterpret_cast<const char*>(png), sizeof png)))
      boost::asio::post(c->strand(), [c, name] { c->state().news.covers.insert(name); });
    // KELO_FIXTURE_STEP_IN_FLIGHT: a job whose blocking step would take a minute unless the exit
    // stops it, and which logs its end, as a logout's last line.
    if (std::getenv("KELO_FIXTURE_STEP_IN_FLIGHT"))
      c->jobs.spawn(c->executor(),
                    [](std::shared_ptr<kelo::Coordinator> c) -> boost::asio::awaitable<void> {
                      kelo::BlockingStep<kelo::Nothing> step = [](const kelo::Platform&, std::stop_token stop)
                          -> tl::expected<kelo::Nothing, std::string> {
                        for (int i = 0; i < 6000 && !stop.stop_requested(); ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        return kelo::Nothing{};
                      };
                      c->log("fixture: the step in flight started");
                      auto run = kelo::run_blocking_step<kelo::Nothing>(c->step_runner(), kelo::policy::MOD_CHECK,
                                                                         "fixture step", std::move(step));
                      co_await std::move(run);
                      c->log("fixture: the step in flight ended");
                    }(c));
    // KELO_FIXTURE_COMMAND_IN_FLIGHT: a page command that waits a minute on something outside and
    // never looks at the stop, as a mod's re-download waiting for Steam to close does, and that
    // lowers a mark in the state when its frame goes, as the re-download's removal mark does.
    if (std::getenv("KELO_FIXTURE_COMMAND_IN_FLIGHT"))
      kelo::spawn_command(
          c,
          [](std::shared_ptr<kelo::Coordinator> c) -> kelo::CommandTask {
            struct Lower {
              std::shared_ptr<kelo::Coordinator> c;
              ~Lower() {
                c->state().mods.removing = false;
                c->log("fixture: the command in flight ended");
              }
            };
            c->state().mods.removing = true;
            const Lower lower{c};
            c->log("fixture: the command in flight started");
            boost::asio::steady_timer outside(co_await boost::asio::this_coro::executor, std::chrono::minutes(1));
            co_await outside.async_wait(boost::asio::use_awaitable);
            co_return nlohmann::json(nullptr);
          }(c),
          [](kelo::CommandReply) {});
  };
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
