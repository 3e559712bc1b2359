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

// A group of commands made once at setup, with state of its own that lives as long as the
// program.
struct CommandModule {
  // Takes the call (and resolves it exactly once) when the name is one of the module's own.
  std::function<bool(CommandCall&)> invoke;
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
  // Offered every known command name this library does not serve itself.
  std::vector<CommandModule> modules{};
};

// Every name the page may send, in the page's order.
std::span<const std::string_view> command_names();
// Whether `name` is one of them, byte for byte.
bool is_command_name(std::string_view name);
// Whether the dispatcher answers `name` itself; the other known names go to the registered modules.
bool is_served_command(std::string_view name);

// "Command {name} not found": the shell's answer to a call the dispatcher did not take.
std::string command_not_found(std::string_view name);

// Takes the call when its name is served: immediate commands are answered before it returns,
// the others run as tasks on the coordinator's executor; a known name this library does not
// serve goes to the first module that takes it. False (and `call.resolve` untouched) for any
// other name.
bool invoke_dispatcher(const CommandContext& context, CommandCall& call);

// A handler's answer as the page receives it.
CommandReply reply_of(const tl::expected<nlohmann::json, Problem>& result);

namespace command_args {

using Json = nlohmann::json;
template <class T>
using Read = tl::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key`, whatever its type; the missing-key text when there is none.
Read<const Json*> value(const Json& args, std::string_view command, std::string_view key);
// The reader's description of a value of the wrong type: "invalid type: {what}, expected {expected}".
std::string type_mismatch(const Json& v, std::string_view expected);
// A whole number from 0 to 65535, as a percentage is given.
Read<std::uint16_t> percentage_of(const Json& v, std::string_view command, std::string_view key);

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
