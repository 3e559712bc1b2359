#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/json_out.hpp"
#include "core/json_reply.hpp"
#include "core/snapshot.hpp"
#include "runtime/command_table.hpp"
#include "runtime/commands.hpp"
#include "runtime/coordinator.hpp"

// g++ 12 pairs Asio's coroutine frame allocation with the wrong delete once a frame is inlined
// (a false report: both sides are Asio's own recycling allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelo {

namespace asio = boost::asio;

namespace {

CommandReply ok_null() { return CommandReply{true, "null"}; }

struct ProbeArgs {
  std::string report;  // the page's own test report: read and dropped
};
const json::Record<ProbeArgs>& describe(json::Tag<ProbeArgs>) {
  static const json::Record<ProbeArgs> r{"ProbeArgs", json::UnknownKeys::Ignore,
                                         {command_args::required("report", &ProbeArgs::report)}};
  return r;
}

struct TrayArgs {
  Language language{};
};
const json::Record<TrayArgs>& describe(json::Tag<TrayArgs>) {
  static const json::Record<TrayArgs> r{"TrayArgs", json::UnknownKeys::Ignore,
                                        {command_args::required("language", &TrayArgs::language)}};
  return r;
}

// The commands that concern the window and the whole state: none of them waits.
CommandTable window_command_table() {
  return {
      immediate_command<ProbeArgs>("probe", [](const CommandContext&, ProbeArgs) { return ok_null(); }),
      immediate_command<TrayArgs>("set_tray_language",
                                  [](const CommandContext& context, TrayArgs a) {
                                    if (context.set_tray_language) context.set_tray_language(a.language);
                                    return ok_null();
                                  }),
      coordinator_command<NoArgs>("get_snapshot",
                                  [](Coordinator& c, NoArgs) { return CommandReply{true, serialize(c.snapshot())}; }),
      coordinator_command<NoArgs>("refresh",
                                  [](Coordinator& c, NoArgs) {
                                    c.wake(LoopId::Tick);
                                    c.wake(LoopId::Servers);
                                    c.wake(LoopId::Steam);
                                    return ok_null();
                                  }),
  };
}

// Names are 5 to 30 bytes; anything else is turned away before any comparison.
constexpr std::size_t kShortestName = 5;
constexpr std::size_t kLongestName = 30;

}  // namespace

CommandReply rejected_text(std::string_view text) {
  return CommandReply{false, json::to_compact_text(nlohmann::json(std::string(text)))};
}

CommandReply coordinator_missing(std::string_view command) {
  return rejected_text(fmt::format(
      "the shared state for `c` of command `{}` is not registered yet; it must be registered first", command));
}

namespace {

// Runs the command and answers it, however it ends.
asio::awaitable<void> answered(CommandTask task, std::function<void(CommandReply)> resolve) {
  std::optional<CommandReply> reply;
  try {
    const CommandResult result = co_await std::move(task);
    reply = reply_of(result);
  } catch (const std::exception& e) {
    reply = rejected_text(e.what());
  } catch (...) {
    reply = rejected_text("the command ended abnormally");
  }
  resolve(std::move(*reply));
}

}  // namespace

void spawn_command(const CoordinatorRef& c, CommandTask task, std::function<void(CommandReply)> resolve) {
  // Kept for the refusal: a task turned away is dropped unstarted with what it was given.
  auto answer = resolve;
  if (!c->commands.spawn(c->executor(), answered(std::move(task), std::move(resolve))))
    answer(rejected_text("the launcher is closing"));
}

void run_on_strand(const CoordinatorRef& c, std::function<void()> work) {
  asio::dispatch(c->strand(), std::move(work));
}

tl::expected<CommandTable, std::string> merge_command_tables(std::span<const CommandTable> tables) {
  CommandTable merged;
  for (const auto& table : tables) merged.insert(merged.end(), table.begin(), table.end());
  std::sort(merged.begin(), merged.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const auto name = merged[i].name;
    if (name.size() < kShortestName || name.size() > kLongestName)
      return tl::unexpected(fmt::format("command `{}` is not 5 to 30 bytes long", name));
    if (i > 0 && merged[i - 1].name == name) return tl::unexpected(fmt::format("command `{}` is given twice", name));
  }
  return merged;
}

const CommandTable& runtime_commands() {
  static const CommandTable merged = [] {
    const CommandTable tables[] = {
        window_command_table(),  settings_command_table(), steam_command_table(),
        mod_command_table(),     opener_command_table(),   news_command_table(),
        account_command_table(), update_command_table(),   diagnostics_command_table(),
    };
    auto all = merge_command_tables(tables);
    // A name given twice here is a fault of this build, found by its tests.
    if (!all) throw std::logic_error(all.error());
    return std::move(*all);
  }();
  return merged;
}

tl::expected<CommandTable, std::string> program_commands(const CommandContext& context) {
  std::vector<CommandTable> tables{runtime_commands()};
  for (const auto& module : context.modules) tables.push_back(module.commands);
  return merge_command_tables(tables);
}

const Command* find_command(const CommandTable& table, std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& command : table)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

std::string command_not_found(std::string_view name) {
  // A call without a name asks for nothing that could be missing.
  if (name.empty()) return "the call names no command";
  return fmt::format("Command {} not found", name);
}

CommandReply reply_of(const tl::expected<nlohmann::json, Problem>& result) {
  // Answers carry outside text (paths, log lines, names); bytes that are not UTF-8 cross as
  // U+FFFD rather than making the writer throw on a pool thread.
  if (result) return CommandReply{true, json::to_compact_text(*result)};
  return CommandReply{false, json::to_compact_text(json::value_tree(result.error()))};
}

bool invoke_dispatcher(const CommandContext& context, CommandCall& call) {
  const Command* command = find_command(runtime_commands(), call.name);
  for (auto module = context.modules.begin(); !command && module != context.modules.end(); ++module)
    command = find_command(module->commands, call.name);
  if (!command) return false;
  command->run(context, call.args, std::move(call.resolve));
  return true;
}

}  // namespace kelo
