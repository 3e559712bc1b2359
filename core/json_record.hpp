// Reading typed records from JSON, by one description per record, along two paths:
//   - from an already-read json::Value (a repeated key has already become its last value);
//   - straight from a text, in one pass (a repeated field is "duplicate field `k`", and errors
//     carry their position).
//
// A record is described once, next to its type, by an overload of `describe` found by
// argument-dependent lookup:
//
//   struct Thing { std::string id; std::optional<std::string> note; std::uint32_t grace = 0; };
//   inline const json::Record<Thing>& describe(json::Tag<Thing>) {
//     static const json::Record<Thing> r{"Thing", json::UnknownKeys::Refuse, {
//         json::required("id", &Thing::id),
//         json::optional("note", &Thing::note),                  // missing or null: nothing
//         json::with_default("grace", &Thing::grace, 30u),       // missing: 30; null refused
//     }};
//     return r;
//   }
//
//   json::from_text<Thing>(bytes)         // Result<Thing>, errors with position
//   json::from_value<Thing>(value)        // Result<Thing>, errors without position
//   json::from_text<std::vector<Thing>>(bytes)
//
// Every record may also be given in array form, its field values in declaration order;
// optional fields (whose default is nothing, or the stated value) and defaulted fields may be
// left off the end. A record whose own rules demand every value checks the length itself.
//
// Kinds of fields: std::string ("a string"), bool ("a boolean"), std::uint16_t/uint32_t/
// uint64_t ("u16"...), std::int32_t/int64_t ("i32"...), double ("f64"), std::vector<X>
// ("a sequence"), std::map<std::string, X> ("a map"), std::optional<X> (null is nothing),
// json::Value (any value), described records ("struct Name") and enumerations with names
// (see `Enum` below).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace kelo::json {

template <class T>
struct Tag {};

// A cursor over the next value to read: either inside an already-read Value or inside a text.
// Codecs follow one protocol: peek(), then exactly one of take_value(), skip(), enter_array()
// or enter_object() for each value.
class Source {
 public:
  explicit Source(const Value& root);
  explicit Source(std::string_view text);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();

  bool from_text() const { return text_ != nullptr; }

  // The kind of the next value. In a text a byte that cannot start a value is "expected value".
  Result<Kind> peek();
  Result<Value> take_value();
  Result<void> skip();

  Result<void> enter_array();
  // True when another element follows; false when the array ended (and was left).
  Result<bool> next_element();

  Result<void> enter_object();
  // The next key, or nothing when the object ended (and was left).
  Result<std::optional<std::string>> next_key();

  // After the top value: only white space may follow in a text ("trailing characters").
  Result<void> finish();

  // An error at the current place (with position when reading a text).
  ReadError error(std::string message) const;
  // An error about the key last returned by next_key (positioned at the end of that key).
  ReadError key_error(std::string message) const;

  // "invalid type: {found}, expected {expected}" for the next value, consuming it.
  ReadError invalid_type(std::string_view expected);

  // The state of reading a text; defined where the reader is implemented.
  struct TextState;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* current_ = nullptr;
  std::vector<Frame> frames_;
  std::unique_ptr<TextState> text_;
};

// Messages shared by codecs.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

template <class T, class = void>
struct Codec;  // specialised below; records use describe(Tag<T>)

enum class UnknownKeys { Ignore, Refuse };
enum class Presence { Required, Optional, Default };

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  std::function<Result<void>(T&, Source&)> read;
  std::function<void(T&)> fill_missing;  // Optional and Default fields
};

template <class T>
struct Record {
  std::string_view name;
  UnknownKeys unknown;
  std::vector<Field<T>> fields;

  int index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> k;
    for (const auto& f : fields) k.push_back(f.key);
    return k;
  }
};

template <class T, class M>
Field<T> required(std::string_view key, M T::*member) {
  return {key, Presence::Required,
          [member](T& rec, Source& s) -> Result<void> {
            auto v = Codec<M>::read(s);
            if (!v) return tl::unexpected(std::move(v.error()));
            rec.*member = std::move(*v);
            return {};
          },
          {}};
}

// Missing or null: nothing.
template <class T, class M>
Field<T> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, Presence::Optional,
          [member](T& rec, Source& s) -> Result<void> {
            auto v = Codec<std::optional<M>>::read(s);
            if (!v) return tl::unexpected(std::move(v.error()));
            rec.*member = std::move(*v);
            return {};
          },
          [member](T& rec) { rec.*member = std::nullopt; }};
}

// Missing: `missing`; null: nothing.
template <class T, class M, class D>
Field<T> optional(std::string_view key, std::optional<M> T::*member, D missing) {
  Field<T> f = optional(key, member);
  f.fill_missing = [member, missing = M(std::move(missing))](T& rec) { rec.*member = missing; };
  return f;
}

// Missing: `missing`; null is a value of the wrong kind.
template <class T, class M, class D>
Field<T> with_default(std::string_view key, M T::*member, D missing) {
  Field<T> f = required(key, member);
  f.presence = Presence::Default;
  f.fill_missing = [member, missing = M(std::move(missing))](T& rec) { rec.*member = missing; };
  return f;
}

namespace detail {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string invalid_length(std::size_t got, std::string_view record, std::size_t fields);
std::string too_many_elements(std::size_t got);

template <class T, class = void>
struct HasDescribe : std::false_type {};
template <class T>
struct HasDescribe<T, std::void_t<decltype(describe(Tag<T>{}))>> : std::true_type {};
}  // namespace detail

template <class T>
Result<T> read_record(Source& s, const Record<T>& rec) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  T out{};
  if (*kind == Kind::Object) {
    if (auto r = s.enter_object(); !r) return tl::unexpected(std::move(r.error()));
    std::vector<char> seen(rec.fields.size(), 0);
    for (;;) {
      auto key = s.next_key();
      if (!key) return tl::unexpected(std::move(key.error()));
      if (!*key) break;
      int idx = rec.index_of(**key);
      if (idx < 0) {
        if (rec.unknown == UnknownKeys::Refuse) {
          auto keys = rec.keys();
          return tl::unexpected(s.key_error(detail::unknown_field(**key, keys)));
        }
        if (auto r = s.skip(); !r) return tl::unexpected(std::move(r.error()));
        continue;
      }
      if (seen[idx]) return tl::unexpected(s.key_error(detail::duplicate_field(**key)));
      seen[idx] = 1;
      if (auto r = rec.fields[idx].read(out, s); !r) return tl::unexpected(std::move(r.error()));
    }
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (seen[i]) continue;
      const auto& f = rec.fields[i];
      if (f.presence == Presence::Required) return tl::unexpected(s.error(detail::missing_field(f.key)));
      f.fill_missing(out);
    }
    return out;
  }
  if (*kind == Kind::Array) {
    if (auto r = s.enter_array(); !r) return tl::unexpected(std::move(r.error()));
    std::size_t i = 0;
    for (; i < rec.fields.size(); ++i) {
      auto more = s.next_element();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto r = rec.fields[i].read(out, s); !r) return tl::unexpected(std::move(r.error()));
    }
    if (i < rec.fields.size()) {
      // The array ended early: the rest must all have defaults.
      for (std::size_t j = i; j < rec.fields.size(); ++j) {
        if (rec.fields[j].presence == Presence::Required)
          return tl::unexpected(s.error(detail::invalid_length(i, rec.name, rec.fields.size())));
      }
      for (std::size_t j = i; j < rec.fields.size(); ++j) rec.fields[j].fill_missing(out);
      return out;
    }
    std::size_t count = i;
    for (;;) {
      auto more = s.next_element();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      ++count;
      if (auto r = s.skip(); !r) return tl::unexpected(std::move(r.error()));
    }
    if (count > rec.fields.size()) return tl::unexpected(s.error(detail::too_many_elements(count)));
    return out;
  }
  return tl::unexpected(s.invalid_type(std::string("struct ") + std::string(rec.name)));
}

// ---- Codecs ------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Result<std::string> read(Source& s);
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<bool> read(Source& s);
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Result<double> read(Source& s);
};

template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<Value> read(Source& s) { return s.take_value(); }
};

namespace detail {
// Reads an integer and checks it against [lo, hi]; `expected` names the width ("u16").
Result<std::int64_t> read_signed(Source& s, std::int64_t lo, std::int64_t hi, std::string_view expected);
Result<std::uint64_t> read_unsigned(Source& s, std::uint64_t hi, std::string_view expected);
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() {
    return std::string(std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
  }
  static Result<I> read(Source& s) {
    if constexpr (std::is_signed_v<I>) {
      auto v = detail::read_signed(s, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                   expected());
      if (!v) return tl::unexpected(std::move(v.error()));
      return static_cast<I>(*v);
    } else {
      auto v = detail::read_unsigned(s, std::numeric_limits<I>::max(), expected());
      if (!v) return tl::unexpected(std::move(v.error()));
      return static_cast<I>(*v);
    }
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static std::string expected() { return Codec<X>::expected(); }
  static Result<std::optional<X>> read(Source& s) {
    auto kind = s.peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind == Kind::Null) {
      if (auto r = s.skip(); !r) return tl::unexpected(std::move(r.error()));
      return std::optional<X>{};
    }
    auto v = Codec<X>::read(s);
    if (!v) return tl::unexpected(std::move(v.error()));
    return std::optional<X>(std::move(*v));
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static std::string expected() { return "a sequence"; }
  static Result<std::vector<X>> read(Source& s) {
    auto kind = s.peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::Array) return tl::unexpected(s.invalid_type(expected()));
    if (auto r = s.enter_array(); !r) return tl::unexpected(std::move(r.error()));
    std::vector<X> out;
    for (;;) {
      auto more = s.next_element();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      auto v = Codec<X>::read(s);
      if (!v) return tl::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static std::string expected() { return "a map"; }
  static Result<std::map<std::string, X>> read(Source& s) {
    auto kind = s.peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind != Kind::Object) return tl::unexpected(s.invalid_type(expected()));
    if (auto r = s.enter_object(); !r) return tl::unexpected(std::move(r.error()));
    std::map<std::string, X> out;
    for (;;) {
      auto key = s.next_key();
      if (!key) return tl::unexpected(std::move(key.error()));
      if (!*key) break;
      auto v = Codec<X>::read(s);
      if (!v) return tl::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
    return out;
  }
};

// Records described by `describe(Tag<T>)`.
template <class T>
struct Codec<T, std::enable_if_t<detail::HasDescribe<T>::value>> {
  static std::string expected() { return std::string("struct ") + std::string(describe(Tag<T>{}).name); }
  static Result<T> read(Source& s) { return read_record(s, describe(Tag<T>{})); }
};

// Enumerations read from their names. Declare next to the enumeration:
//   inline std::span<const std::string_view> enum_names(json::Tag<Sky>) { static constexpr
//     std::string_view n[] = {"clear", ...}; return n; }   // index i names value i
// A text that is no name fails with "unknown variant `x`, expected one of `a`, `b`, ...".
namespace detail {
template <class T, class = void>
struct HasEnumNames : std::false_type {};
template <class T>
struct HasEnumNames<T, std::void_t<decltype(enum_names(Tag<T>{}))>> : std::true_type {};
Result<std::size_t> read_variant(Source& s, std::span<const std::string_view> names);
}  // namespace detail

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && detail::HasEnumNames<E>::value>> {
  static std::string expected() { return "a string"; }
  static Result<E> read(Source& s) {
    auto i = detail::read_variant(s, enum_names(Tag<E>{}));
    if (!i) return tl::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
};

// ---- Entry points -------------------------------------------------------------------------

// Reads a T from a whole text: one pass, errors with position, nothing but white space after.
template <class T>
Result<T> from_text(std::string_view text) {
  Source s(text);
  auto v = Codec<T>::read(s);
  if (!v) return tl::unexpected(std::move(v.error()));
  if (auto r = s.finish(); !r) return tl::unexpected(std::move(r.error()));
  return v;
}

// Reads a T from an already-read value: errors without position.
template <class T>
Result<T> from_value(const Value& value) {
  Source s(value);
  return Codec<T>::read(s);
}

}  // namespace kelo::json
