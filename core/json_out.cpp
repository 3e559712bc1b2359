/*
 * Turns the stream of calls that `put` makes on a Sink into text, in compact, pretty and debug
 * layouts. Each sink appends to the caller's string and learns of a value only when it arrives, so
 * separators are written before an item, from state left by the previous call. Calls must
 * therefore nest properly: each begin matched by its end, and each object member's key before its
 * value. The compact and pretty sinks share the quoting and number helpers; the debug sink shares
 * only the number helper.
 */
#include "core/json_out.hpp"

#include <charconv>

#include "core/text.hpp"

namespace kelo::json {
namespace {

// Takes an unsigned char because bytes of 0x80 and above would be negative in a signed char and
// pass the `< 0x20` test.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Copies unescaped stretches in one append each and breaks them only at a byte that needs
// escaping. The input must already be valid UTF-8, as nothing is checked here.
void append_escaped_valid(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

template <class I>
void append_number(std::string& out, I v) {
  // The longest 64-bit results, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room. It writes no terminator; r.ptr marks the end.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string repaired_utf8(std::string_view s) {
  if (all_ascii(s) || text::is_valid_utf8(s)) return std::string(s);
  return text::utf8_lossy(s);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  if (all_ascii(text) || text::is_valid_utf8(text)) {
    append_escaped_valid(out, text);
  } else {
    append_escaped_valid(out, text::utf8_lossy(text));
  }
  out += '"';
}

// ---- Compact ---------------------------------------------------------------------------------

void CompactSink::separate() {
  // comma_ is true once a value is complete at the current level. Opening a container or writing a
  // key clears it, so neither a first item nor a value after its colon gets a comma.
  if (comma_) out_ += ',';
}
void CompactSink::begin_object() {
  separate();
  out_ += '{';
  comma_ = false;
}
void CompactSink::end_object() {
  out_ += '}';
  // The closed object is itself a finished item of whatever encloses it.
  comma_ = true;
}
void CompactSink::key(std::string_view k) {
  separate();
  append_quoted(out_, k);
  out_ += ':';
  comma_ = false;
}
void CompactSink::begin_array() {
  separate();
  out_ += '[';
  comma_ = false;
}
void CompactSink::end_array() {
  out_ += ']';
  comma_ = true;
}
void CompactSink::null() {
  separate();
  out_ += "null";
  comma_ = true;
}
void CompactSink::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  comma_ = true;
}
void CompactSink::number(std::uint64_t u) {
  separate();
  append_number(out_, u);
  comma_ = true;
}
void CompactSink::number(std::int64_t i) {
  separate();
  append_number(out_, i);
  comma_ = true;
}
void CompactSink::string(std::string_view s) {
  separate();
  append_quoted(out_, s);
  comma_ = true;
}

// ---- Pretty ----------------------------------------------------------------------------------

// The line break and indentation before a member or element.
void PrettySink::before_item() {
  // At the top level there is no line to break, so the text starts with the value itself.
  if (has_member_.empty()) return;
  out_ += has_member_.back() ? ",\n" : "\n";
  has_member_.back() = true;
  out_.append(2 * has_member_.size(), ' ');
}

void PrettySink::before_value() {
  // A value after its key stays on the key's line; the flag serves one value only.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  before_item();
}

void PrettySink::open(char c) {
  // Must come before the push, so that the bracket is indented and separated as an item of the
  // enclosing container.
  before_value();
  out_ += c;
  has_member_.push_back(false);
}

void PrettySink::close(char c) {
  const bool had = has_member_.back();
  // Popped before indenting, so the closing bracket lines up with the line that opened it. Without
  // members no break is written, which gives {} or [].
  has_member_.pop_back();
  if (had) {
    out_ += '\n';
    out_.append(2 * has_member_.size(), ' ');
  }
  out_ += c;
}

void PrettySink::begin_object() { open('{'); }
void PrettySink::end_object() { close('}'); }
void PrettySink::begin_array() { open('['); }
void PrettySink::end_array() { close(']'); }
void PrettySink::key(std::string_view k) {
  before_item();
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
}
void PrettySink::null() {
  before_value();
  out_ += "null";
}
void PrettySink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void PrettySink::number(std::uint64_t u) {
  before_value();
  append_number(out_, u);
}
void PrettySink::number(std::int64_t i) {
  before_value();
  append_number(out_, i);
}
void PrettySink::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

// ---- Debug -----------------------------------------------------------------------------------

// Elements of a list are separated by ", "; a member's value follows its key directly.
void DebugSink::before_value() {
  if (frames_.empty() || frames_.back().object) return;
  if (frames_.back().items++ > 0) out_ += ", ";
}

void DebugSink::begin_object() {
  before_value();
  // No brace yet: a tag may come first, and the first key or end_object decides what is written.
  frames_.push_back({true, false, 0});
}

void DebugSink::end_object() {
  const Frame f = frames_.back();
  frames_.pop_back();
  // An empty record prints as {} when untagged and as its tag alone when tagged.
  if (f.items > 0) {
    out_ += " }";
  } else if (!f.tagged) {
    out_ += "{}";
  }
}

void DebugSink::tag(std::string_view, std::string_view, std::string_view debug) {
  // Not counted in items, so the next key still opens the brace: tag, then " { count: ", 3 and "
  // }".
  frames_.back().tagged = true;
  out_ += debug;
}

void DebugSink::key(std::string_view k) {
  Frame& f = frames_.back();
  if (f.items++ == 0) {
    out_ += f.tagged ? " { " : "{ ";
  } else {
    out_ += ", ";
  }
  out_ += k;
  out_ += ": ";
}

void DebugSink::begin_array() {
  before_value();
  frames_.push_back({false, false, 0});
  out_ += '[';
}
void DebugSink::end_array() {
  frames_.pop_back();
  out_ += ']';
}
void DebugSink::null() {
  before_value();
  out_ += "None";
}
void DebugSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void DebugSink::number(std::uint64_t u) {
  before_value();
  append_number(out_, u);
}
void DebugSink::number(std::int64_t i) {
  before_value();
  append_number(out_, i);
}
void DebugSink::string(std::string_view s) {
  before_value();
  out_ += text::debug_quote(s);
}
void DebugSink::name(std::string_view, std::string_view debug) {
  before_value();
  out_ += debug;
}
void DebugSink::begin_some() {
  // Runs before the push so that Some( is separated as an element of the enclosing list, as in
  // [Some(1), None].
  before_value();
  out_ += "Some(";
  // The wrapped value is not another list element.
  frames_.push_back({true, false, 0});
}
void DebugSink::end_some() {
  frames_.pop_back();
  out_ += ')';
}
void DebugSink::none() {
  before_value();
  out_ += "None";
}

}  // namespace kelo::json
