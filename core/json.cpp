/*
 * Reads JSON strictly, either whole into a tree of values or step by step through a cursor. One
 * set of recursive parse functions works on a shared text state, so the whole-text reader and the
 * cursor agree on grammar, nesting limit and error positions. The cursor also walks a tree that
 * was read earlier, with the same calls but without positions. A caller peeks at the kind, then
 * takes the value or enters the container, and asks for the next element or key until told there
 * is none. The first error ends the reading, and the state is not rewound for another try.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo::json {

std::string ReadError::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Compares the kind as well as the content, so the integer 1 and the float 1.0 differ. Objects are
// compared as ordered lists: {"a":1,"b":2} is not equal to {"b":2,"a":1}.
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

// Searches the members one after another, so the cost grows with the size of the object. The
// returned pointer points into this value and dies with it or when the object's member list is
// changed.
const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  for (const Member& m : *o) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// Expects a finite number, since the code below relies on an exponent being present in the
// scientific form.
std::string float_text(double d) {
  // The shortest digits that read back as the same number, written without exponent and with
  // a decimal point: 1.0, 1000.0, 18446744073709552000.0, 0.001.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  // The digits without sign and point are kept apart from the exponent, and the point is then put
  // back by position. For 12.5 the scientific form is 1.25e+01: digits are "125", the exponent is
  // 1 and two digits go before the point.
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const int point = exponent + 1;  // digits before the decimal point
  // Three cases by where the point falls. 0.001 is 1e-03, so point is -2 and two zeros go between
  // "0." and "1". 1000 is 1e+03, so point is 4 and three zeros are added before ".0". Otherwise
  // the point splits the digits.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

// Scalars are shown with their value, containers by kind alone, so a message does not grow with
// the size of an array or object.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "unit value";
    case Kind::Bool: return fmt::format("boolean `{}`", *v.as_bool());
    case Kind::Unsigned: return fmt::format("integer `{}`", *v.as_unsigned());
    case Kind::Signed: return fmt::format("integer `{}`", *v.as_signed());
    case Kind::Float: return fmt::format("floating point `{}`", float_text(*v.as_float()));
    case Kind::String: return "string " + text::debug_quote(*v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// ---- Text reading -----------------------------------------------------------------------

struct Source::TextState {
  // The three pointers refer to the caller's text without owning it, so that text must outlive
  // this state. The next unread byte is p, and begin is kept to work out positions.
  const char* begin;
  const char* p;
  const char* end;
  // Shared by the recursive parser and the cursor, so containers entered step by step count
  // towards the same limit as those parsed inside them.
  int depth = 0;
  const char* key_end = nullptr;  // just after the closing quote of the last key read
  // One flag per open array or object: the next element or key is the first one.
  std::vector<char> first;
  // A number peek() read to learn its kind, kept so taking it does not read it again.
  const char* peeked_at = nullptr;
  const char* peeked_end = nullptr;
  Value peeked;

  // The position after `after` bytes were read: line of the last byte read, column = bytes read
  // on that line.
  Position position_after(const char* after) const {
    Position pos;
    const char* line_start = begin;
    for (const char* c = begin; c < after; ++c) {
      if (*c == '\n') {
        ++pos.line;
        line_start = c + 1;
      }
    }
    pos.column = static_cast<std::size_t>(after - line_start);
    return pos;
  }
  // An error at the byte `at` (counted as read), or at the end of the text.
  ReadError error_at(const char* at, std::string message) const {
    return ReadError{std::move(message), position_after(at < end ? at + 1 : end)};
  }
  ReadError eof(std::string message) const { return error_at(end, std::move(message)); }

  void skip_ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
};

namespace {

using TS = Source::TextState;

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kRecursion = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of a valid UTF-8 sequence of two to four bytes at p, or 0.
std::size_t utf8_tail(const char* p, const char* end) {
  // Reads the first byte at once, so p must be before end. The bytes are made unsigned because
  // char may be signed, and then the comparisons with 0xC2 and above would fail.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
  const unsigned char c = b(0);
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && (b(1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    // The second byte has a narrower range after some lead bytes. Below 0xA0 after 0xE0 the
    // character would fit in two bytes, and from 0xA0 after 0xED it would be a surrogate half.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return ((b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    // After 0xF0 a second byte below 0x90 would encode a character that fits in three bytes; after
    // 0xF4 one from 0x90 up would exceed U+10FFFF.
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return ((b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 && (b(3) & 0xC0) == 0x80) ? 4 : 0;
  }
  return 0;
}

// True when one of the eight bytes at p is `"`, `\\`, below 0x20 or above 0x7F.
bool has_special_byte(const char* p) {
  // Eight bytes must be readable at p. They are copied with memcpy because p may have any
  // alignment, and byte order does not matter since the answer concerns the whole group.
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  // Subtracting 0x20 from a byte below it borrows and sets its high bit: 0x1F becomes 0xFF, while
  // 0x20 becomes 0. The borrow can also mark a higher neighbour, but it starts at a byte that
  // really is special, so the yes or no for the group stays right.
  const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  // The xor turns a byte equal to the quote or backslash into zero, which reduces both searches to
  // finding a zero byte.
  return ((x & highs) | below_space | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'))) != 0;
}

// Reads four hex digits in either case and leaves p just after the fourth, so callers can report
// an error at the last digit with p - 1. "00e9" gives 14 * 16 + 9 = 233.
Result<char32_t> hex4(TS& t) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofString));
    const char c = *t.p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return tl::unexpected(t.error_at(t.p, "invalid escape"));
    v = v * 16 + static_cast<char32_t>(d);
    ++t.p;
  }
  return v;
}

// At the opening quote.
Result<void> parse_string(TS& t, std::string& out) {
  // The text is appended to out, which is not cleared first. On success p stands after the closing
  // quote; on failure out may hold the part read so far.
  ++t.p;
  for (;;) {
    // Plain bytes are gathered as a run and appended in one go, rather than byte by byte. The run
    // ends at a quote, a backslash, a control character, an invalid multi-byte sequence or the end
    // of the text.
    const char* run = t.p;
    for (;;) {
      // Eight plain bytes at a time; the byte loop below decides on any chunk that holds a
      // quote, a backslash, a control character or a byte of a multi-byte character.
      while (t.end - t.p >= 8 && !has_special_byte(t.p)) t.p += 8;
      while (t.p < t.end) {
        const unsigned char c = static_cast<unsigned char>(*t.p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++t.p;
      }
      if (t.p >= t.end || static_cast<unsigned char>(*t.p) < 0x80) break;
      // A valid multi-byte character stays in the run; an invalid one is reported below.
      const std::size_t n = utf8_tail(t.p, t.end);
      if (n == 0) break;
      t.p += n;
    }
    out.append(run, t.p);
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofString));
    const unsigned char c = static_cast<unsigned char>(*t.p);
    if (c == '"') {
      ++t.p;
      return {};
    }
    if (c < 0x20) {
      return tl::unexpected(
          t.error_at(t.p, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_tail(t.p, t.end);
      if (n == 0) return tl::unexpected(t.error_at(t.p, "invalid unicode code point"));
      out.append(t.p, n);
      t.p += n;
      continue;
    }
    // Escape.
    ++t.p;
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofString));
    const char e = *t.p++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto n = hex4(t);
        if (!n) return tl::unexpected(n.error());
        char32_t cp = *n;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return tl::unexpected(t.error_at(t.p - 1, "lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (t.p >= t.end) return tl::unexpected(t.eof(kEofString));
            if (*t.p != want) return tl::unexpected(t.error_at(t.p, "unexpected end of hex escape"));
            ++t.p;
          }
          auto n2 = hex4(t);
          if (!n2) return tl::unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
            return tl::unexpected(t.error_at(t.p - 1, "lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default:
        return tl::unexpected(t.error_at(t.p - 1, "invalid escape"));
    }
  }
}

// Must be called with p on a minus sign or a digit. The grammar is checked by hand while the
// integer magnitude is collected; a number with a fraction or exponent, or one too big for the
// integer kinds, is converted from the same bytes as a double.
Result<Value> parse_number(TS& t) {
  const char* start = t.p;
  bool negative = false;
  if (*t.p == '-') {
    negative = true;
    ++t.p;
  }
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
  bool is_integer = true;
  std::uint64_t mag = 0;
  bool overflow = false;
  if (*t.p == '0') {
    ++t.p;
    // A leading zero must stand alone in the integer part, so "0" and "0.5" pass while "01" is an
    // error at the 1.
    if (t.p < t.end && is_digit(*t.p)) return tl::unexpected(t.error_at(t.p, "invalid number"));
  } else if (is_digit(*t.p)) {
    while (t.p < t.end && is_digit(*t.p)) {
      const unsigned d = static_cast<unsigned>(*t.p - '0');
      // Tests before multiplying, so mag cannot wrap. With mag at 1844674407370955161 a next digit
      // 5 still fits, giving 2^64-1, while 6 does not. Scanning goes on after an overflow because
      // the conversion to double needs the end of the number.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      else mag = mag * 10 + d;
      ++t.p;
    }
  } else {
    return tl::unexpected(t.error_at(t.p, "invalid number"));
  }
  if (t.p < t.end && *t.p == '.') {
    is_integer = false;
    ++t.p;
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
    if (!is_digit(*t.p)) return tl::unexpected(t.error_at(t.p, "invalid number"));
    while (t.p < t.end && is_digit(*t.p)) ++t.p;
  }
  if (t.p < t.end && (*t.p == 'e' || *t.p == 'E')) {
    is_integer = false;
    ++t.p;
    if (t.p < t.end && (*t.p == '+' || *t.p == '-')) ++t.p;
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
    if (!is_digit(*t.p)) return tl::unexpected(t.error_at(t.p, "invalid number"));
    while (t.p < t.end && is_digit(*t.p)) ++t.p;
  }
  if (is_integer && !overflow) {
    // "-0" is the integer 0, which is unsigned like every integer in [0, 2^64-1].
    if (!negative || mag == 0) return Value(mag);
    // The magnitude 2^63 is valid for a negative number but does not fit in a positive int64, so
    // it is mapped directly instead of being cast and negated. A larger magnitude falls through
    // and becomes a Float.
    if (mag <= (std::uint64_t{1} << 63)) {
      return Value(mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag));
    }
  }
  double d = 0;
  // The range from start to p has already passed the JSON grammar, so forms that from_chars would
  // accept beyond JSON, such as "inf", do not get here.
  auto r = std::from_chars(start, t.p, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between a number too large (an error) and one too small (zero).
    const char* q = start + (negative ? 1 : 0);
    // Estimates the decimal size of the number from its text, because the error code alone does
    // not tell the direction. "123e400" gives 3 + 400 = 403, too large; "0.001e-400" gives -2 -
    // 400 = -402, too small. A rough count is enough, since numbers out of range lie far from 1.
    long order = 0;
    const char* int_end = q;
    while (int_end < t.p && is_digit(*int_end)) ++int_end;
    const char* nz = q;
    while (nz < int_end && *nz == '0') ++nz;
    if (nz < int_end) {
      order = int_end - nz;
    } else if (int_end < t.p && *int_end == '.') {
      const char* f = int_end + 1;
      while (f < t.p && *f == '0') ++f;
      order = -(f - (int_end + 1));
    }
    const char* e = int_end;
    while (e < t.p && *e != 'e' && *e != 'E') ++e;
    if (e < t.p) {
      ++e;
      bool eneg = false;
      if (*e == '+' || *e == '-') eneg = (*e++ == '-');
      long ev = 0;
      // Capping the exponent keeps a long row of exponent digits from overflowing the counter, and
      // the cap is still far beyond what a double can hold.
      for (; e < t.p; ++e) ev = std::min<long>(ev * 10 + (*e - '0'), 100000000L);
      order += eneg ? -ev : ev;
    }
    // The sign survives when a tiny number is rounded to zero: "-1e-400" becomes -0.0.
    if (order <= 0) return Value(negative ? -0.0 : 0.0);
    return tl::unexpected(t.error_at(t.p - 1, "number out of range"));
  }
  if (r.ec != std::errc() || std::isinf(d)) {
    return tl::unexpected(t.error_at(t.p - 1, "number out of range"));
  }
  return Value(d);
}

// Matches letter by letter so the error falls on the first wrong byte. What follows the word is
// left to the caller: "nullx" reads as null, and parse then reports trailing characters at the x.
Result<void> expect_ident(TS& t, std::string_view word) {
  for (char c : word) {
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
    if (*t.p != c) return tl::unexpected(t.error_at(t.p, "expected ident"));
    ++t.p;
  }
  return {};
}

bool can_start_value(char c) {
  return c == '"' || c == '[' || c == '{' || c == '-' || is_digit(c) || c == 't' || c == 'f' ||
         c == 'n';
}

// At a place where an object key must stand, with something other than `"` there.
ReadError not_a_key(const TS& t) {
  // A JSON value of another kind is a key of the wrong kind; anything else is not JSON there.
  return t.error_at(t.p, can_start_value(*t.p) ? "key must be a string" : "expected `\"`");
}

Result<Value> parse_value(TS& t);

Result<Value> parse_array(TS& t) {
  // The level is counted before descending, which bounds the recursion between the parse
  // functions: the 128th nested container fails. The count goes down again when a container
  // closes; after an error it is left as it is, because reading stops there.
  if (++t.depth > max_depth) return tl::unexpected(t.error_at(t.p, kRecursion));
  ++t.p;
  Array items;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofList));
  if (*t.p == ']') {
    ++t.p;
    --t.depth;
    return Value(std::move(items));
  }
  for (;;) {
    auto v = parse_value(t);
    if (!v) return v;
    items.push_back(std::move(*v));
    t.skip_ws();
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofList));
    if (*t.p == ',') {
      ++t.p;
      t.skip_ws();
      // Checked here because parse_value would report the bracket as "expected value". If the text
      // ends after the comma, parse_value reports the missing value.
      if (t.p < t.end && *t.p == ']') return tl::unexpected(t.error_at(t.p, "trailing comma"));
      continue;
    }
    if (*t.p == ']') {
      ++t.p;
      --t.depth;
      return Value(std::move(items));
    }
    return tl::unexpected(t.error_at(t.p, "expected `,` or `]`"));
  }
}

// Expects p on the opening quote and leaves it just after the colon, where the value may begin
// after white space.
Result<std::string> parse_key(TS& t) {
  std::string key;
  if (auto r = parse_string(t, key); !r) return tl::unexpected(r.error());
  // Recorded before white space and the colon are passed, so an error about the key itself can
  // point at its closing quote.
  t.key_end = t.p;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofObject));
  if (*t.p != ':') return tl::unexpected(t.error_at(t.p, "expected `:`"));
  ++t.p;
  return key;
}

Result<Value> parse_object(TS& t) {
  if (++t.depth > max_depth) return tl::unexpected(t.error_at(t.p, kRecursion));
  ++t.p;
  Object members;
  std::unordered_map<std::string, std::size_t> index;  // used once the object grows large
  // Small objects are searched directly, without the cost of a hash table. From 16 members on the
  // index takes over, so an object with many keys does not need time that grows with the square of
  // their number.
  constexpr std::size_t kLinearLimit = 16;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofObject));
  if (*t.p == '}') {
    ++t.p;
    --t.depth;
    return Value(std::move(members));
  }
  for (;;) {
    // There is a byte to read here: both the start of the object and the step after a comma have
    // ruled out the end of the text.
    if (*t.p != '"') return tl::unexpected(not_a_key(t));
    auto key = parse_key(t);
    if (!key) return tl::unexpected(key.error());
    auto v = parse_value(t);
    if (!v) return v;
    // The last occurrence of a key wins, kept at the place of the first.
    std::size_t found = members.size();
    if (members.size() < kLinearLimit) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == *key) {
          found = i;
          break;
        }
      }
    } else {
      // Filled once, from the members gathered while searching directly. After that each new key
      // is added as it arrives, so the index and the list stay in step.
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
      }
      auto it = index.find(*key);
      if (it != index.end()) found = it->second;
      else index.emplace(*key, members.size());
    }
    // For {"a":1,"b":2,"a":3} the third pair finds place 0 and replaces its value, giving a:3,
    // b:2. The key is moved into the list after the index has made its own copy.
    if (found < members.size()) members[found].value = std::move(*v);
    else members.push_back(Member{std::move(*key), std::move(*v)});

    t.skip_ws();
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofObject));
    if (*t.p == ',') {
      ++t.p;
      t.skip_ws();
      if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
      if (*t.p == '}') return tl::unexpected(t.error_at(t.p, "trailing comma"));
      continue;
    }
    if (*t.p == '}') {
      ++t.p;
      --t.depth;
      return Value(std::move(members));
    }
    return tl::unexpected(t.error_at(t.p, "expected `,` or `}`"));
  }
}

// On success p stands just after the value, and white space behind it is left to the caller. The
// first byte alone decides which reader runs.
Result<Value> parse_value(TS& t) {
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
  switch (*t.p) {
    case 'n':
      if (auto r = expect_ident(t, "null"); !r) return tl::unexpected(r.error());
      return Value(Null{});
    case 't':
      if (auto r = expect_ident(t, "true"); !r) return tl::unexpected(r.error());
      return Value(true);
    case 'f':
      if (auto r = expect_ident(t, "false"); !r) return tl::unexpected(r.error());
      return Value(false);
    case '"': {
      std::string s;
      if (auto r = parse_string(t, s); !r) return tl::unexpected(r.error());
      return Value(std::move(s));
    }
    case '[':
      return parse_array(t);
    case '{':
      return parse_object(t);
    default:
      // The pointer identifies the number, since the text does not change while it is read. Taking
      // it jumps to its recorded end and clears the mark, because the stored value has been moved
      // out.
      if (t.peeked_at == t.p) {
        t.p = t.peeked_end;
        t.peeked_at = nullptr;
        return std::move(t.peeked);
      }
      if (*t.p == '-' || is_digit(*t.p)) return parse_number(t);
      return tl::unexpected(t.error_at(t.p, "expected value"));
  }
}

}  // namespace

// White space after the value is allowed, but a second value is not: "1 2" fails at the 2.
Result<Value> parse(std::string_view text) {
  Source::TextState t{text.data(), text.data(), text.data() + text.size(), 0, nullptr, {}, nullptr, nullptr, {}};
  auto v = parse_value(t);
  if (!v) return v;
  t.skip_ws();
  if (t.p < t.end) return tl::unexpected(t.error_at(t.p, "trailing characters"));
  return v;
}

// ---- Source -------------------------------------------------------------------------------

Source::Source(const Value& root) : current_(&root) {}

// The view is kept as pointers, so the text must stay alive and unchanged for as long as this
// cursor is used.
Source::Source(std::string_view text)
    : text_(std::make_unique<TextState>(
          TextState{text.data(), text.data(), text.data() + text.size(), 0, nullptr, {}, nullptr, nullptr, {}})) {}

// Here, where the text state is complete.
Source::~Source() = default;

// The position covers what has been consumed so far. An error raised after taking a value thus
// points at its last byte, not at its start.
ReadError Source::error(std::string message) const {
  if (!text_) return ReadError{std::move(message), std::nullopt};
  return ReadError{std::move(message), text_->position_after(text_->p)};
}

// Call this before reading the key's value: an object inside that value would move the recorded
// key end to one of its own keys. Without a text or a key it falls back to the current position.
ReadError Source::key_error(std::string message) const {
  if (!text_ || text_->key_end == nullptr) return error(std::move(message));
  return ReadError{std::move(message), text_->position_after(text_->key_end)};
}

// Leaves the value in place, though white space before it is skipped. Except for numbers the first
// byte decides, so "tru" is reported as Bool here and fails when it is taken.
Result<Kind> Source::peek() {
  if (!text_) {
    if (current_ == nullptr) return tl::unexpected(error(kEofValue));
    return current_->kind();
  }
  TS& t = *text_;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
  switch (*t.p) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: break;
  }
  if (*t.p == '-' || is_digit(*t.p)) {
    // Read ahead to learn the exact kind of the number; taking it then uses what was read.
    const char* save = t.p;
    auto v = parse_number(t);
    if (!v) {
      // Going back to the start of the number lets a later call meet the same error at the same
      // place.
      t.p = save;
      return tl::unexpected(v.error());
    }
    t.peeked = std::move(*v);
    t.peeked_at = save;
    t.peeked_end = t.p;
    t.p = save;
    return t.peeked.kind();
  }
  return tl::unexpected(t.error_at(t.p, "expected value"));
}

// From a tree this returns a copy and stays on the same value; from a text the value is consumed
// and cannot be taken again.
Result<Value> Source::take_value() {
  if (!text_) {
    if (current_ == nullptr) return tl::unexpected(error(kEofValue));
    return *current_;
  }
  return parse_value(*text_);
}

// The value is read in full and dropped, so a syntax error inside a skipped value is still
// reported.
Result<void> Source::skip() {
  auto v = take_value();
  if (!v) return tl::unexpected(v.error());
  return {};
}

// On success the caller must go on with next_element until it returns false. That last call
// removes the frame or flag added here, so containers have to be closed in the reverse order of
// entering.
Result<void> Source::enter_array() {
  if (!text_) {
    if (current_ == nullptr || current_->as_array() == nullptr) return tl::unexpected(error("expected array"));
    frames_.push_back(Frame{current_, 0});
    return {};
  }
  TS& t = *text_;
  t.skip_ws();
  if (t.p >= t.end || *t.p != '[') return tl::unexpected(t.error_at(t.p, "expected value"));
  if (++t.depth > max_depth) return tl::unexpected(t.error_at(t.p, kRecursion));
  ++t.p;
  t.first.push_back(1);
  return {};
}

// Needs an array that was entered and is not yet finished. When reading a text, the caller must
// take, skip or fully walk each element before the next call, or the comma expected here will not
// be found.
Result<bool> Source::next_element() {
  if (!text_) {
    Frame& f = frames_.back();
    const Array& a = *f.container->as_array();
    if (f.index < a.size()) {
      current_ = &a[f.index++];
      return true;
    }
    // The container becomes current again, and this must happen before the pop, which destroys the
    // frame that f refers to.
    current_ = f.container;
    frames_.pop_back();
    return false;
  }
  TS& t = *text_;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofList));
  // The flag is cleared before the bracket is looked at, so the first call needs no comma and
  // later ones do. "[]" ends at once, and "[1 2]" fails at the 2.
  const bool first = t.first.back() != 0;
  t.first.back() = 0;
  if (*t.p == ']') {
    ++t.p;
    --t.depth;
    t.first.pop_back();
    return false;
  }
  if (first) return true;
  if (*t.p != ',') return tl::unexpected(t.error_at(t.p, "expected `,` or `]`"));
  ++t.p;
  t.skip_ws();
  if (t.p < t.end && *t.p == ']') return tl::unexpected(t.error_at(t.p, "trailing comma"));
  return true;
}

Result<void> Source::enter_object() {
  if (!text_) {
    if (current_ == nullptr || current_->as_object() == nullptr) return tl::unexpected(error("expected object"));
    frames_.push_back(Frame{current_, 0});
    return {};
  }
  TS& t = *text_;
  t.skip_ws();
  if (t.p >= t.end || *t.p != '{') return tl::unexpected(t.error_at(t.p, "expected value"));
  if (++t.depth > max_depth) return tl::unexpected(t.error_at(t.p, kRecursion));
  ++t.p;
  t.first.push_back(1);
  return {};
}

// Returns the key with the cursor on its value, or an empty optional once the object is closed.
// From a text a repeated key is returned each time it occurs, unlike in parse, so detecting
// duplicates is up to the caller.
Result<std::optional<std::string>> Source::next_key() {
  if (!text_) {
    Frame& f = frames_.back();
    const Object& o = *f.container->as_object();
    if (f.index < o.size()) {
      const Member& m = o[f.index++];
      current_ = &m.value;
      return std::optional<std::string>(m.key);
    }
    current_ = f.container;
    frames_.pop_back();
    return std::optional<std::string>();
  }
  TS& t = *text_;
  t.skip_ws();
  if (t.p >= t.end) return tl::unexpected(t.eof(kEofObject));
  const bool first = t.first.back() != 0;
  t.first.back() = 0;
  if (*t.p == '}') {
    ++t.p;
    --t.depth;
    t.first.pop_back();
    return std::optional<std::string>();
  }
  if (!first) {
    if (*t.p != ',') return tl::unexpected(t.error_at(t.p, "expected `,` or `}`"));
    ++t.p;
    t.skip_ws();
    if (t.p >= t.end) return tl::unexpected(t.eof(kEofValue));
    if (*t.p == '}') return tl::unexpected(t.error_at(t.p, "trailing comma"));
  }
  if (*t.p != '"') return tl::unexpected(not_a_key(t));
  auto key = parse_key(t);
  if (!key) return tl::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

// To be called after the root value has been read, to make sure that just white space remains. A
// tree was completed earlier and has nothing left to check.
Result<void> Source::finish() {
  if (!text_) return {};
  TS& t = *text_;
  t.skip_ws();
  if (t.p < t.end) return tl::unexpected(t.error_at(t.p, "trailing characters"));
  return {};
}

// Call this while the unwanted value is still unread. A scalar is taken so that the message can
// show it and the position falls at its end; if it turns out to be malformed, its syntax error is
// returned instead.
ReadError Source::invalid_type(std::string_view expected) {
  if (text_) {
    TS& t = *text_;
    t.skip_ws();
    if (t.p < t.end && (*t.p == '[' || *t.p == '{')) {
      // Named without reading it: a broken container is still of the wrong kind.
      return t.error_at(t.p, invalid_type_message(*t.p == '[' ? "sequence" : "map", expected));
    }
  }
  auto v = take_value();
  if (!v) return v.error();
  return error(invalid_type_message(describe(*v), expected));
}

// ---- Messages and codecs ------------------------------------------------------------------

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// Expects at least one name; the callers here handle an empty list with a message of their own.
// Three names give "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

namespace detail {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

// The names are listed in the order given, so the order of keys shows in the message.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, expected_one_of(keys));
}

std::string invalid_length(std::size_t got, std::string_view record, std::size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", got, record, fields);
}

std::string too_many_elements(std::size_t got) {
  return fmt::format("invalid length {}, expected fewer elements in array", got);
}

// The range must include zero: a nonnegative integer is compared with hi alone, and hi is cast to
// unsigned for that. A Float is the wrong type even when whole, so 5.0 is an invalid type, while
// 300 with a limit of 255 is an invalid value.
Result<std::int64_t> read_signed(Source& s, std::int64_t lo, std::int64_t hi, std::string_view expected) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::Unsigned && *kind != Kind::Signed) return tl::unexpected(s.invalid_type(expected));
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  if (const auto* u = v->as_unsigned()) {
    if (*u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(*u);
  } else if (const auto* i = v->as_signed()) {
    if (*i >= lo && *i <= hi) return *i;
  }
  return tl::unexpected(s.error(invalid_value_message(describe(*v), expected)));
}

// Negative integers pass the kind check on purpose of the message: -1 is reported as an invalid
// value, not as an invalid type. "-0" is read as unsigned zero and accepted.
Result<std::uint64_t> read_unsigned(Source& s, std::uint64_t hi, std::string_view expected) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::Unsigned && *kind != Kind::Signed) return tl::unexpected(s.invalid_type(expected));
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  if (const auto* u = v->as_unsigned(); u != nullptr && *u <= hi) return *u;
  return tl::unexpected(s.error(invalid_value_message(describe(*v), expected)));
}

// Returns the index of the matching name, so the order of names must match what the caller maps
// the index to. The comparison is exact, including case, and the first match wins.
Result<std::size_t> read_variant(Source& s, std::span<const std::string_view> names) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::String) return tl::unexpected(s.invalid_type("a string"));
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  const std::string& name = *v->as_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  if (names.empty()) return tl::unexpected(s.error(fmt::format("unknown variant `{}`, there are no variants", name)));
  return tl::unexpected(s.error(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names))));
}

}  // namespace detail

Result<std::string> Codec<std::string>::read(Source& s) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::String) return tl::unexpected(s.invalid_type(expected()));
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  // The taken value is a local copy or a freshly read one, so its string can be moved out without
  // touching the source.
  return std::move(std::get<std::string>(v->data));
}

Result<bool> Codec<bool>::read(Source& s) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::Bool) return tl::unexpected(s.invalid_type(expected()));
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  return *v->as_bool();
}

// Integers are accepted too, so 1 and 1.0 give the same result. Those beyond 2^53 in magnitude may
// be rounded, as a double cannot hold each of them exactly.
Result<double> Codec<double>::read(Source& s) {
  auto kind = s.peek();
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != Kind::Unsigned && *kind != Kind::Signed && *kind != Kind::Float) {
    return tl::unexpected(s.invalid_type(expected()));
  }
  auto v = s.take_value();
  if (!v) return tl::unexpected(v.error());
  if (const auto* u = v->as_unsigned()) return static_cast<double>(*u);
  if (const auto* i = v->as_signed()) return static_cast<double>(*i);
  return *v->as_float();
}

}  // namespace kelo::json
