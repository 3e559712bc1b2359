// Building a module's command table: each command is its name, the record its arguments are read
// into (described once, next to the command, as core describes its records) and its handler.
//
//   struct IdArgs { std::string id; };
//   inline const json::Record<IdArgs>& describe(json::Tag<IdArgs>) {
//     static const json::Record<IdArgs> r{"IdArgs", json::UnknownKeys::Ignore,
//                                         {command_args::required("id", &IdArgs::id)}};
//     return r;
//   }
//   task_command<IdArgs>("pick_thing", [](CoordinatorRef c, IdArgs a) { ... });
//
// Arguments are read in the record's order and the first that fails decides the answer: a
// missing key is "command {} missing required key {}", any other failure the value reader's
// description, both inside "invalid args `{key}` for command `{command}`: {reason}". Keys the
// record does not name are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/json_record.hpp"
#include "runtime/command_handlers.hpp"
#include "runtime/commands.hpp"

namespace kelo {

// A command without arguments.
struct NoArgs {};
inline const json::Record<NoArgs>& describe(json::Tag<NoArgs>) {
  static const json::Record<NoArgs> r{"NoArgs", json::UnknownKeys::Ignore, {}};
  return r;
}

namespace command_args {

// The value as the argument readers see it (and quote it in their reasons).
Json to_tree(const json::Value& value);
json::Value to_value(const Json& tree);

// The reason a value is not of the kind, or the value. Kinds: text, boolean, array of texts,
// percentage (a whole number 0..65535), a map of texts to percentages, and unit enumerations.
template <class M, class = void>
struct Kind;

template <>
struct Kind<std::string> {
  static Read<std::string> read(const Json& v);
};
template <>
struct Kind<bool> {
  static Read<bool> read(const Json& v);
};
template <>
struct Kind<std::vector<std::string>> {
  static Read<std::vector<std::string>> read(const Json& v);
};
// A percentage, as a member's volume is given.
template <>
struct Kind<std::uint16_t> {
  static Read<std::uint16_t> read(const Json& v);
};
template <>
struct Kind<std::map<std::string, std::uint16_t>> {
  static Read<std::map<std::string, std::uint16_t>> read(const Json& v);
};

// A unit value: its name as a string, or an object whose only key is the name, holding null.
Read<std::size_t> unit_of(const Json& v, std::span<const std::string_view> names);

template <class E>
struct Kind<E, std::enable_if_t<std::is_enum_v<E>>> {
  static Read<E> read(const Json& v) {
    auto index = unit_of(v, enum_names(json::Tag<E>{}));
    if (!index) return tl::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
};

namespace detail {
template <class T, class M>
json::Result<void> read_into(T& rec, M T::*member, json::Source& s) {
  auto v = s.take_value();
  if (!v) return tl::unexpected(std::move(v.error()));
  auto read = Kind<M>::read(to_tree(*v));
  if (!read) return tl::unexpected(json::ReadError{std::move(read.error()), std::nullopt});
  rec.*member = std::move(*read);
  return {};
}
}  // namespace detail

// A key that must be there.
template <class T, class M>
json::Field<T> required(std::string_view key, M T::*member) {
  return {key, json::Presence::Required, [member](T& rec, json::Source& s) { return detail::read_into(rec, member, s); },
          {}};
}

// A key that may be missing or null: nothing.
template <class T, class M>
json::Field<T> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, json::Presence::Optional,
          [member](T& rec, json::Source& s) -> json::Result<void> {
            auto v = s.take_value();
            if (!v) return tl::unexpected(std::move(v.error()));
            if (v->is_null()) {
              rec.*member = std::nullopt;
              return {};
            }
            auto read = Kind<M>::read(to_tree(*v));
            if (!read) return tl::unexpected(json::ReadError{std::move(read.error()), std::nullopt});
            rec.*member = std::move(*read);
            return {};
          },
          [member](T& rec) { rec.*member = std::nullopt; }};
}

// The refusal of arguments that no command with keys takes: not an object, or nested deeper
// than the strict reader reads (a check that does not itself recurse); none when they may be read.
std::optional<std::string> refuse_shape(const Json& args, std::string_view command);

// Reads a call's arguments into `Args` by its record.
template <class Args>
Read<Args> read(const Json& args, std::string_view command) {
  const json::Record<Args>& record = describe(json::Tag<Args>{});
  Args out{};
  if (record.fields.empty()) return out;
  if (auto refused = refuse_shape(args, command)) return tl::unexpected(std::move(*refused));
  const json::Value value = to_value(args);
  for (const auto& field : record.fields) {
    const json::Value* found = value.find(field.key);
    if (!found) {
      if (field.presence == json::Presence::Required)
        return tl::unexpected(invalid_args(
            field.key, command, std::string("command ") + std::string(command) + " missing required key " +
                                    std::string(field.key)));
      field.fill_missing(out);
      continue;
    }
    json::Source source(*found);
    if (auto r = field.read(out, source); !r) return tl::unexpected(invalid_args(field.key, command, r.error().message));
  }
  return out;
}

}  // namespace command_args

// The rejection of a call with a plain text.
CommandReply rejected_text(std::string_view text);
// The rejection of a call that needs the coordinator before it is registered.
CommandReply coordinator_missing(std::string_view command);
// Starts `task` on the coordinator's strand; its one answer goes to `resolve`.
void spawn_command(const CoordinatorRef& c, CommandTask task, std::function<void(CommandReply)> resolve);
// Runs `work` on the coordinator's strand: at once when the caller is there, else posted.
void run_on_strand(const CoordinatorRef& c, std::function<void()> work);

// A command answered on the caller's thread, before the dispatcher returns; it needs no
// coordinator. `handler(context, args)` gives the answer.
template <class Args, class F>
Command immediate_command(std::string_view name, F handler) {
  return {name, [name, handler](const CommandContext& context, const nlohmann::json& a,
                                std::function<void(CommandReply)> resolve) {
            auto args = command_args::read<Args>(a, name);
            if (!args) return resolve(rejected_text(args.error()));
            resolve(handler(context, std::move(*args)));
          }};
}

// A command that acts on the coordinator without waiting: its arguments are read on the
// caller's thread, `handler(c, args)` runs on the strand that owns the state and answers there.
template <class Args, class F>
Command coordinator_command(std::string_view name, F handler) {
  return {name, [name, handler](const CommandContext& context, const nlohmann::json& a,
                                std::function<void(CommandReply)> resolve) {
            if (!context.coordinator) return resolve(coordinator_missing(name));
            auto args = command_args::read<Args>(a, name);
            if (!args) return resolve(rejected_text(args.error()));
            run_on_strand(context.coordinator, [c = context.coordinator, handler, args = std::move(*args),
                                                resolve = std::move(resolve)]() mutable {
              resolve(handler(*c, std::move(args)));
            });
          }};
}

// A command that runs as a task on the coordinator's strand: `handler(c, args)` makes it.
template <class Args, class F>
Command task_command(std::string_view name, F handler) {
  return {name, [name, handler](const CommandContext& context, const nlohmann::json& a,
                                std::function<void(CommandReply)> resolve) {
            if (!context.coordinator) return resolve(coordinator_missing(name));
            auto args = command_args::read<Args>(a, name);
            if (!args) return resolve(rejected_text(args.error()));
            spawn_command(context.coordinator, handler(context.coordinator, std::move(*args)), std::move(resolve));
          }};
}

// A command without arguments that runs as a task.
inline Command task_command(std::string_view name, CommandTask (*handler)(CoordinatorRef)) {
  return task_command<NoArgs>(name, [handler](CoordinatorRef c, NoArgs) { return handler(std::move(c)); });
}

// The tables of this library's command modules.
CommandTable settings_command_table();
CommandTable steam_command_table();
CommandTable mod_command_table();
CommandTable opener_command_table();
CommandTable news_command_table();
CommandTable account_command_table();
CommandTable update_command_table();
CommandTable diagnostics_command_table();

}  // namespace kelo
