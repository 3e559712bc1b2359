// The page's named commands: how a call is recognised, how its arguments are read, and how its
// one answer goes back. The shell and the headless driver hand every call to `invoke_dispatcher`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/json.hpp"
#include "core/language.hpp"
#include "core/problem.hpp"

namespace kelo {

class Coordinator;

// The community chat place `open_community` opens.
enum class Discord : std::uint8_t { Invite, Support };

inline std::span<const std::string_view> enum_names(json::Tag<Discord>) {
  static constexpr std::string_view names[] = {"INVITE", "SUPPORT"};
  return names;
}

// The fixes of the connection checkup, by their wire names.
enum class Fix : std::uint8_t {
  BattleyeService,
  Firewall,
  Clock,
  PageFile,
  DnsCache,
  ForeignDlls,
  StopGame,
  DiskCleanup,
  ProtectionHistory,
  RansomwareProtection,
};

inline std::span<const std::string_view> enum_names(json::Tag<Fix>) {
  static constexpr std::string_view names[] = {
      "BATTLEYE_SERVICE", "FIREWALL",     "CLOCK",        "PAGE_FILE",          "DNS_CACHE",
      "FOREIGN_DLLS",     "STOP_GAME",    "DISK_CLEANUP", "PROTECTION_HISTORY", "RANSOMWARE_PROTECTION"};
  return names;
}

// The one answer of a call: its value, or the rejection value (a problem's record or a text),
// as compact JSON text.
struct CommandReply {
  bool ok = true;
  std::string json = "null";
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // Called exactly once, from whichever thread finishes the command.
  std::function<void(CommandReply)> resolve;
};

namespace async {
class BlockingPool;
}

// What the program lends a group of commands that lives outside this library (the voice chat).
struct ModuleServices {
  // The shared runtime the commands run on.
  boost::asio::any_io_executor executor;
  std::shared_ptr<async::BlockingPool> pool;
  // Sends an event (name, JSON payload text) to the main window; callable from any thread.
  // Failures are dropped.
  std::function<void(std::string event, std::string payload)> emit;
};

struct CommandContext;

// How a call of one command runs: its arguments are read into the command's record (a missing or
// ill-typed one rejects the call with the reader's text and nothing runs), then its handler runs,
// answering before it returns or as a task; `resolve` is called exactly once.
using CommandRun = std::function<void(const CommandContext&, const nlohmann::json& args,
                                      std::function<void(CommandReply)> resolve)>;

struct Command {
  std::string_view name;
  CommandRun run;
};

// A module's commands. Each name is written once, in its module's table.
using CommandTable = std::vector<Command>;

// A group of commands made once at setup, with state of its own that lives as long as the
// program.
struct CommandModule {
  CommandTable commands;
  // Run on the main thread at exit, after the coordinator's stop signal, while the runtime still
  // runs. Returns within its own bound.
  std::function<void()> at_exit;
};

using CommandModuleFactory = std::function<CommandModule(const ModuleServices&)>;

// What the dispatcher hands the commands besides their arguments.
struct CommandContext {
  std::shared_ptr<Coordinator> coordinator;
  // Relabels the tray; empty when there is no tray.
  std::function<void(Language)> set_tray_language;
  // The commands of the modules the program registered, besides this library's own.
  std::vector<CommandModule> modules{};
};

// The tables as one, ordered by name; "command `{}` is given twice" when two entries share a name.
tl::expected<CommandTable, std::string> merge_command_tables(std::span<const CommandTable> tables);
// The commands this library serves itself (settings, Steam, mods, openers, news, the account,
// the update, diagnostics and the immediate ones), merged once.
const CommandTable& runtime_commands();
// Every command of the program: this library's and the registered modules'. The program merges
// them at start and refuses to start on a name given twice.
tl::expected<CommandTable, std::string> program_commands(const CommandContext& context);
// The command of that name, byte for byte; null when there is none.
const Command* find_command(const CommandTable& table, std::string_view name);

// "Command {name} not found": the shell's answer to a call the dispatcher did not take; "the call
// names no command" when the name is empty.
std::string command_not_found(std::string_view name);

// Takes the call when its name is one of this library's commands or a registered module's:
// immediate commands are answered before it returns, the others run as tasks. False (and
// `call.resolve` untouched) for any other name.
bool invoke_dispatcher(const CommandContext& context, CommandCall& call);

// A handler's answer as the page receives it.
CommandReply reply_of(const tl::expected<nlohmann::json, Problem>& result);

namespace command_args {

using Json = nlohmann::json;
template <class T>
using Read = tl::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);


Read<std::string> text(const Json& args, std::string_view command, std::string_view key);
Read<bool> boolean(const Json& args, std::string_view command, std::string_view key);
Read<std::vector<std::string>> texts(const Json& args, std::string_view command, std::string_view key);
// Absent or null: none.
Read<std::optional<std::string>> optional_text(const Json& args, std::string_view command, std::string_view key);

// A unit value: its name as a string, or an object whose only key is the name, holding null.
Read<std::size_t> unit_index(const Json& args, std::string_view command, std::string_view key,
                             std::span<const std::string_view> names, bool optional, bool* absent);

template <class E>
Read<E> unit(const Json& args, std::string_view command, std::string_view key) {
  auto index = unit_index(args, command, key, enum_names(json::Tag<E>{}), false, nullptr);
  if (!index) return tl::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

template <class E>
Read<std::optional<E>> optional_unit(const Json& args, std::string_view command, std::string_view key) {
  bool absent = false;
  auto index = unit_index(args, command, key, enum_names(json::Tag<E>{}), true, &absent);
  if (!index) return tl::unexpected(std::move(index.error()));
  if (absent) return std::optional<E>{};
  return std::optional<E>{static_cast<E>(*index)};
}

}  // namespace command_args

}  // namespace kelo
