#include <fmt/format.h>

#include "core/json_reply.hpp"
#include "runtime/commands.hpp"

namespace kelo::command_args {

namespace {

std::string_view type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

std::string mismatch(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {} {}, expected {}", type_name(v), json::to_compact_text(v), expected);
}

// The value under `key`; the missing-key text when there is none.
Read<const Json*> lookup(const Json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  return tl::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace

Read<const Json*> value(const Json& args, std::string_view command, std::string_view key) {
  return lookup(args, command, key);
}

std::string type_mismatch(const Json& v, std::string_view expected) { return mismatch(v, expected); }

Read<std::uint16_t> percentage_of(const Json& v, std::string_view command, std::string_view key) {
  constexpr std::string_view expected = "a whole number from 0 to 65535";
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= 65535) return static_cast<std::uint16_t>(n);
    return tl::unexpected(invalid_args(key, command, fmt::format("invalid value: integer `{}`, expected {}", n, expected)));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
    return tl::unexpected(invalid_args(key, command, fmt::format("invalid value: integer `{}`, expected {}", n, expected)));
  }
  return tl::unexpected(invalid_args(key, command, mismatch(v, expected)));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Read<std::string> text(const Json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  if (!(*v)->is_string()) return tl::unexpected(invalid_args(key, command, mismatch(**v, "a string")));
  return (*v)->get<std::string>();
}

Read<bool> boolean(const Json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  if (!(*v)->is_boolean()) return tl::unexpected(invalid_args(key, command, mismatch(**v, "a boolean")));
  return (*v)->get<bool>();
}

Read<std::vector<std::string>> texts(const Json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  if (!(*v)->is_array()) return tl::unexpected(invalid_args(key, command, mismatch(**v, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const Json& item : **v) {
    if (!item.is_string()) return tl::unexpected(invalid_args(key, command, mismatch(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Read<std::optional<std::string>> optional_text(const Json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return std::optional<std::string>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return tl::unexpected(invalid_args(key, command, mismatch(*it, "a string")));
  return std::optional<std::string>{it->get<std::string>()};
}

Read<std::size_t> unit_index(const Json& args, std::string_view command, std::string_view key,
                             std::span<const std::string_view> names, bool optional, bool* absent) {
  const Json* value = nullptr;
  if (optional) {
    if (args.is_object()) {
      auto it = args.find(std::string(key));
      if (it != args.end() && !it->is_null()) value = &*it;
    }
    if (!value) {
      *absent = true;
      return std::size_t{0};
    }
  } else {
    auto v = lookup(args, command, key);
    if (!v) return tl::unexpected(std::move(v.error()));
    value = *v;
  }
  const auto expected = [&] {
    std::string list;
    for (auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
    return list;
  };
  std::string name;
  if (value->is_string()) {
    name = value->get<std::string>();
  } else if (value->is_object()) {
    if (value->size() != 1)
      return tl::unexpected(invalid_args(key, command, "expected an object with exactly one key, the variant's name"));
    if (!value->begin().value().is_null())
      return tl::unexpected(invalid_args(
          key, command, fmt::format("invalid type: {}, expected unit variant", type_name(value->begin().value()))));
    name = value->begin().key();
  } else {
    return tl::unexpected(invalid_args(key, command, mismatch(*value, "a string or an object with one key")));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return tl::unexpected(
      invalid_args(key, command, fmt::format("unknown variant `{}`, expected one of {}", name, expected())));
}

}  // namespace kelo::command_args
