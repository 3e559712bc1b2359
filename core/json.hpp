// Strict JSON reading: one value from a text (RFC 8259 only, at most 127 nested levels,
// last key wins), with the reading error's message and position.
//
// Records are read from this value, or straight from a text, through json_record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace kelo::json {

// Where reading of a text stopped: line counted from 1, column = bytes read on that line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error. Errors found in a text carry a position; errors found in an already-read
// value do not.
struct ReadError {
  std::string message;
  std::optional<Position> position;

  // "{message}" or "{message} at line {line} column {column}".
  std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using Result = tl::expected<T, ReadError>;

struct Value;
struct Member;
using Array = std::vector<Value>;
// Members in the order of their first occurrence; each key occurs once (a repeated key's
// later value replaced the earlier one while reading).
using Object = std::vector<Member>;
struct Null {
  friend bool operator==(Null, Null) = default;
};

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Value {
  // Integers without fraction or exponent are Unsigned when in [0, 2^64-1], Signed when
  // negative and >= -2^63; every other number is a Float.
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  // Defined below, once Member is complete: building the variant needs every alternative whole.
  Value();
  Value(Null);
  Value(bool b);
  Value(std::uint64_t u);
  Value(std::int64_t i);
  Value(double d);
  Value(std::string s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&data); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&data); }
  const double* as_float() const { return std::get_if<double>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }

  // The member's value, or nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&);
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(Null) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(std::uint64_t u) : data(u) {}
inline Value::Value(std::int64_t i) : data(i) {}
inline Value::Value(double d) : data(d) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}

inline constexpr int max_depth = 127;

// Reads `text` as exactly one JSON value, optionally surrounded by white space.
Result<Value> parse(std::string_view text);

// How a found value is named in "invalid type" and "invalid value" messages:
// "unit value", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"",
// "sequence", "map".
std::string describe(const Value& v);

}  // namespace kelo::json
