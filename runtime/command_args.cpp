/*
 * Turns the JSON arguments of a page's call into typed C++ values, or into a text saying why they
 * were refused. Two paths share the `Kind` readers. The record-driven `read` in the command table
 * first asks `refuse_shape`, then converts the whole tree with `to_value`, and each field goes
 * back through `to_tree` to its reader. The per-key functions at the end look a key up in the tree
 * directly. A reader reports only what is wrong with the value; its caller adds the key and
 * command through `invalid_args`. Nothing is shared between calls.
 */
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_reply.hpp"
#include "runtime/command_table.hpp"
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

// At most this many bytes of a value are repeated in a reason: the page may send anything, and
// the reason reaches the page and the log.
constexpr std::size_t quoted_bytes = 64;

// The text cut to `quoted_bytes` at a character's start, with "…" when cut.
std::string capped(std::string text) {
  if (text.size() <= quoted_bytes) return text;
  // The size check above makes `text[end]` a valid byte. If a two-byte character fills bytes 63
  // and 64, byte 64 is a continuation byte, so `end` steps back to 63 and the whole character is
  // dropped.
  std::size_t end = quoted_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\u2026";
}

// Whether the value nests deeper than `limit` levels, found without recursion (a value sent
// deep enough to overflow the stack must not do so here either).
bool deeper_than(const Json& root, std::size_t limit) {
  // The root counts as level 1, and only arrays and objects count as levels. With a limit of 2,
  // `[[1]]` passes, while `[[[]]]` is too deep even though its innermost array is empty.
  std::vector<std::pair<const Json*, std::size_t>> open{{&root, 1}};
  while (!open.empty()) {
    // Copied, not bound by reference: the entry is popped next, and `emplace_back` may move the
    // storage.
    const auto [value, depth] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const Json& item : *value) open.emplace_back(&item, depth + 1);
  }
  return false;
}

std::string mismatch(const Json& v, std::string_view expected) {
  // null is its own text: nothing to add after its kind.
  if (v.is_null()) return fmt::format("invalid type: null, expected {}", expected);
  // A value too deep to write out is named by its kind alone.
  const std::string text = deeper_than(v, json::max_depth) ? std::string("\u2026") : capped(json::to_compact_text(v));
  return fmt::format("invalid type: {} {}, expected {}", type_name(v), text, expected);
}

// The value under `key`; the missing-key text when there is none.
Read<const Json*> lookup(const Json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  // This error already carries the "invalid args" prefix, so callers pass it on as it is; wrapping
  // it again would double the prefix.
  return tl::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Must run before `to_value`, which recurses once per level: the depth limit here is what bounds
// that recursion. Depth is tested first, so an over-deep array is refused for its depth and not
// for its type.
std::optional<std::string> refuse_shape(const Json& args, std::string_view command) {
  if (deeper_than(args, json::max_depth))
    return fmt::format("invalid args for command `{}`: nested deeper than {} levels", command, json::max_depth);
  if (!args.is_object()) return fmt::format("invalid args for command `{}`: {}", command, mismatch(args, "an object"));
  return std::nullopt;
}

Json to_tree(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null: return Json(nullptr);
    case json::Kind::Bool: return Json(*value.as_bool());
    case json::Kind::Unsigned: return Json(*value.as_unsigned());
    case json::Kind::Signed: return Json(*value.as_signed());
    case json::Kind::Float: return Json(*value.as_float());
    case json::Kind::String: return Json(*value.as_string());
    case json::Kind::Array: {
      Json out = Json::array();
      for (const auto& item : *value.as_array()) out.push_back(to_tree(item));
      return out;
    }
    case json::Kind::Object: {
      Json out = Json::object();
      // Assigning through the key means that of two members with the same key the later one wins.
      for (const auto& member : *value.as_object()) out[member.key] = to_tree(member.value);
      return out;
    }
  }
  return Json(nullptr);
}

json::Value to_value(const Json& tree) {
  switch (tree.type()) {
    case Json::value_t::boolean: return json::Value(tree.get<bool>());
    case Json::value_t::number_unsigned: return json::Value(tree.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      const auto n = tree.get<std::int64_t>();
      // A non-negative number stored as signed becomes unsigned, so 5 gives the same kind of value
      // however the tree held it. Only negative numbers stay signed.
      if (n >= 0) return json::Value(static_cast<std::uint64_t>(n));
      return json::Value(n);
    }
    case Json::value_t::number_float: return json::Value(tree.get<double>());
    case Json::value_t::string: return json::Value(tree.get<std::string>());
    case Json::value_t::array: {
      json::Array out;
      out.reserve(tree.size());
      for (const auto& item : tree) out.push_back(to_value(item));
      return json::Value(std::move(out));
    }
    case Json::value_t::object: {
      json::Object out;
      out.reserve(tree.size());
      for (const auto& [key, item] : tree.items()) out.push_back(json::Member{key, to_value(item)});
      return json::Value(std::move(out));
    }
    // Null ends up here, as does any kind not listed above.
    default: return json::Value();
  }
}

Read<std::string> Kind<std::string>::read(const Json& v) {
  if (!v.is_string()) return tl::unexpected(mismatch(v, "a string"));
  return v.get<std::string>();
}

Read<bool> Kind<bool>::read(const Json& v) {
  if (!v.is_boolean()) return tl::unexpected(mismatch(v, "a boolean"));
  return v.get<bool>();
}

Read<std::vector<std::string>> Kind<std::vector<std::string>>::read(const Json& v) {
  if (!v.is_array()) return tl::unexpected(mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // One wrong item refuses the whole list, and the reason quotes that item, not the array. An
    // empty array is accepted and gives an empty list.
    if (!item.is_string()) return tl::unexpected(mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Read<std::uint16_t> Kind<std::uint16_t>::read(const Json& v) {
  constexpr std::string_view expected = "a whole number from 0 to 65535";
  // Unsigned numbers are tested first because `is_number_integer` is true for them too. Reading
  // them as 64-bit unsigned keeps a value above the signed range from wrapping into a negative
  // one.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= 65535) return static_cast<std::uint16_t>(n);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  // Fractions land here along with the non-numbers: a number stored as floating point is refused
  // even when its value is whole.
  return tl::unexpected(mismatch(v, expected));
}

Read<std::map<std::string, std::uint16_t>> Kind<std::map<std::string, std::uint16_t>>::read(const Json& v) {
  if (!v.is_object()) return tl::unexpected(mismatch(v, "an object"));
  std::map<std::string, std::uint16_t> out;
  for (const auto& [key, item] : v.items()) {
    // Each entry follows the same range rule as a single percentage. The first bad one refuses the
    // whole map, and the reason describes the value without naming its key.
    auto percent = Kind<std::uint16_t>::read(item);
    if (!percent) return tl::unexpected(std::move(percent.error()));
    out[key] = *percent;
  }
  return out;
}

// The result is a position in `names`, which callers cast straight to the enum, so the names must
// stand in the enumerators' order. For `Discord`, "SUPPORT" gives 1, which is `Discord::Support`.
Read<std::size_t> unit_of(const Json& value, std::span<const std::string_view> names) {
  // A lambda, so the list of names is built only when a name matches nothing.
  const auto expected = [&] {
    std::string list;
    for (auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
    return list;
  };
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // Checked before `begin()` is read, since an empty object has no first member.
    if (value.size() != 1) return tl::unexpected(std::string("expected an object with exactly one key, the variant's name"));
    if (!value.begin().value().is_null())
      return tl::unexpected(fmt::format("invalid type: {}, expected unit variant", type_name(value.begin().value())));
    name = value.begin().key();
  } else {
    return tl::unexpected(mismatch(value, "a string or an object with one key"));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return tl::unexpected(fmt::format("unknown variant `{}`, expected one of {}", capped(name), expected()));
}

namespace {

template <class T>
Read<T> keyed(const Json& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v) return tl::unexpected(std::move(v.error()));
  // The first star unwraps the result, the second follows the pointer into `args`.
  auto read = Kind<T>::read(**v);
  if (!read) return tl::unexpected(invalid_args(key, command, read.error()));
  return read;
}

}  // namespace

Read<std::string> text(const Json& args, std::string_view command, std::string_view key) {
  return keyed<std::string>(args, command, key);
}

Read<bool> boolean(const Json& args, std::string_view command, std::string_view key) {
  return keyed<bool>(args, command, key);
}

Read<std::vector<std::string>> texts(const Json& args, std::string_view command, std::string_view key) {
  return keyed<std::vector<std::string>>(args, command, key);
}

Read<std::optional<std::string>> optional_text(const Json& args, std::string_view command, std::string_view key) {
  // Arguments that are no object count as an absent key here, unlike in the required readers,
  // which refuse them.
  if (!args.is_object()) return std::optional<std::string>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  // Optional covers absence only: a value of the wrong type is still refused.
  auto read = Kind<std::string>::read(*it);
  if (!read) return tl::unexpected(invalid_args(key, command, read.error()));
  return std::optional<std::string>{std::move(*read)};
}

// With `optional` set, `absent` must point to a bool the caller has set to false, because it is
// written only when the key is missing or null. Without `optional` it is not touched and may be
// null.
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
      // A placeholder that equals the first name's index, so the caller has to look at `absent`
      // before using it.
      return std::size_t{0};
    }
  } else {
    auto v = lookup(args, command, key);
    if (!v) return tl::unexpected(std::move(v.error()));
    value = *v;
  }
  auto index = unit_of(*value, names);
  if (!index) return tl::unexpected(invalid_args(key, command, index.error()));
  return index;
}

}  // namespace kelo::command_args
