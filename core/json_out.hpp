// Writing records out, each described once, in four forms:
//   - compact text: one line, no white space (what the page receives);
//   - pretty text: two-space indentation, empty [] and {} inline, no final line feed;
//   - value tree: a nlohmann::json whose object keys are ordered by their bytes;
//   - debug form: the one-line text of log lines, "ModsMissing { count: 3 }".
//
// A record is described by an overload of `write_members` found by argument-dependent lookup:
//
//   void write_members(json::Members& m, const Weather& w) {
//     m("temperature", w.temperature)("sky", w.sky)("wind", w.wind)("observed_at", w.observed_at);
//   }
//
// A tagged record starts with m.tag("code", "ROLLBACK", "Rollback") and then writes the
// variant's payload. Enumerations are written by name through `enum_names(json::Tag<E>)` (the
// same names the reader accepts) and, in the debug form, `enum_debug_names(json::Tag<E>)`
// when they have one. Text that is not valid UTF-8 is written with U+FFFD in its place, so every
// form is valid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.hpp"

namespace kelo::json {

// What a described value is written into.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void number(std::uint64_t u) = 0;
  virtual void number(std::int64_t i) = 0;
  virtual void string(std::string_view s) = 0;
  // An enumeration value: its written name and its name in log lines.
  virtual void name(std::string_view code, std::string_view /*debug*/) { string(code); }
  // The first member of a tagged record.
  virtual void tag(std::string_view k, std::string_view code, std::string_view /*debug*/) {
    key(k);
    string(code);
  }
  // Around a present optional value, and an absent one.
  virtual void begin_some() {}
  virtual void end_some() {}
  virtual void none() { null(); }
};

class Members;

namespace detail {
template <class T, class = void>
struct HasDebugNames : std::false_type {};
template <class T>
struct HasDebugNames<T, std::void_t<decltype(enum_debug_names(Tag<T>{}))>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace detail

template <class T>
void put(Sink& s, const T& v);

// The members of one object being written.
class Members {
 public:
  explicit Members(Sink& sink) : sink_(sink) {}
  Sink& sink() { return sink_; }

  template <class T>
  Members& operator()(std::string_view key, const T& value) {
    sink_.key(key);
    put(sink_, value);
    return *this;
  }
  Members& tag(std::string_view key, std::string_view code, std::string_view debug) {
    sink_.tag(key, code, debug);
    return *this;
  }

 private:
  Sink& sink_;
};

template <class T>
void put(Sink& s, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    s.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    s.number(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    s.number(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    s.string(std::string_view(v));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      s.begin_some();
      put(s, *v);
      s.end_some();
    } else {
      s.none();
    }
  } else if constexpr (detail::IsVector<T>::value) {
    s.begin_array();
    for (const auto& e : v) put(s, e);
    s.end_array();
  } else if constexpr (std::is_enum_v<T>) {
    const auto i = static_cast<std::size_t>(v);
    const std::string_view code = enum_names(Tag<T>{})[i];
    if constexpr (detail::HasDebugNames<T>::value) {
      s.name(code, enum_debug_names(Tag<T>{})[i]);
    } else {
      s.name(code, code);
    }
  } else {
    Members m(s);
    s.begin_object();
    write_members(m, v);
    s.end_object();
  }
}

// ---- Sinks -----------------------------------------------------------------------------------

// Appends `text` as a JSON string: quotes, backslashes and bytes below 0x20 escaped, everything
// else (the slash, 0x7F, non-ASCII characters) as it is; invalid UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view text);

class CompactSink final : public Sink {
 public:
  explicit CompactSink(std::string& out) : out_(out) {}
  void begin_object() override;
  void end_object() override;
  void key(std::string_view k) override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void number(std::uint64_t u) override;
  void number(std::int64_t i) override;
  void string(std::string_view s) override;

 private:
  void separate();
  std::string& out_;
  bool comma_ = false;
};

class PrettySink final : public Sink {
 public:
  explicit PrettySink(std::string& out) : out_(out) {}
  void begin_object() override;
  void end_object() override;
  void key(std::string_view k) override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void number(std::uint64_t u) override;
  void number(std::int64_t i) override;
  void string(std::string_view s) override;

 private:
  void before_item();
  void before_value();
  void open(char c);
  void close(char c);
  std::string& out_;
  std::vector<bool> has_member_;  // one per open object or array
  bool after_key_ = false;
};

// Builds a value tree; with nlohmann::json its objects order their keys by bytes, with
// nlohmann::ordered_json they keep the declared order.
template <class J>
class TreeSink final : public Sink {
 public:
  void begin_object() override { open(J::object()); }
  void end_object() override { stack_.pop_back(); }
  void key(std::string_view k) override { key_.assign(k); }
  void begin_array() override { open(J::array()); }
  void end_array() override { stack_.pop_back(); }
  void null() override { place(J(nullptr)); }
  void boolean(bool b) override { place(J(b)); }
  void number(std::uint64_t u) override { place(J(u)); }
  void number(std::int64_t i) override { place(J(i)); }
  void string(std::string_view s) override;
  J take() { return std::move(root_); }

 private:
  J* place(J v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    J& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  void open(J v) { stack_.push_back(place(std::move(v))); }
  J root_;
  std::vector<J*> stack_;
  std::string key_;
};

// Valid UTF-8 for the tree (its own writer refuses anything else).
std::string repaired_utf8(std::string_view s);

template <class J>
void TreeSink<J>::string(std::string_view s) {
  place(J(repaired_utf8(s)));
}

class DebugSink final : public Sink {
 public:
  explicit DebugSink(std::string& out) : out_(out) {}
  void begin_object() override;
  void end_object() override;
  void key(std::string_view k) override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void number(std::uint64_t u) override;
  void number(std::int64_t i) override;
  void string(std::string_view s) override;
  void name(std::string_view code, std::string_view debug) override;
  void tag(std::string_view k, std::string_view code, std::string_view debug) override;
  void begin_some() override;
  void end_some() override;
  void none() override;

 private:
  struct Frame {
    bool object;
    bool tagged;
    std::size_t items;
  };
  void before_value();
  std::string& out_;
  std::vector<Frame> frames_;
};

// ---- Entry points ----------------------------------------------------------------------------

template <class T>
void append_compact(std::string& out, const T& v) {
  CompactSink s(out);
  put(s, v);
}

template <class T>
std::string compact(const T& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

template <class T>
void append_pretty(std::string& out, const T& v) {
  PrettySink s(out);
  put(s, v);
}

template <class T>
std::string pretty(const T& v) {
  std::string out;
  append_pretty(out, v);
  return out;
}

template <class T>
nlohmann::json value_tree(const T& v) {
  TreeSink<nlohmann::json> s;
  put(s, v);
  return s.take();
}

template <class T>
nlohmann::ordered_json ordered_tree(const T& v) {
  TreeSink<nlohmann::ordered_json> s;
  put(s, v);
  return s.take();
}

template <class T>
std::string debug_form(const T& v) {
  std::string out;
  DebugSink s(out);
  put(s, v);
  return out;
}

}  // namespace kelo::json
