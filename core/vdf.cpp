/*
 * Reads, searches, edits and writes trees of keys whose values are texts or nested objects.
 * vdf_token() cuts the input into braces and texts, and parse_vdf() pairs these into entries,
 * using its own stack instead of recursion. The first error ends parsing, and no partial tree is
 * returned. The writer escapes exactly the two characters that the reader unescapes. Lookup and
 * removal ignore the ASCII case of keys, and entries keep their order, duplicates included.
 */
#include "core/vdf.hpp"

#include <limits>
#include <utility>

#include "core/text.hpp"

namespace kelo {

bool operator==(const VdfValue& a, const VdfValue& b) { return a.data == b.data; }
bool operator==(const VdfEntry& a, const VdfEntry& b) {
  // Keys must match in case here, unlike in vdf_child().
  return a.key == b.key && a.value == b.value;
}

std::string_view vdf_parse_error_text(VdfParseError error) {
  switch (error) {
    case VdfParseError::UnexpectedEnd: return "the file ends in the middle";
    case VdfParseError::StrayClose: return "a closing brace without an opening one";
    case VdfParseError::OpenWithoutKey: return "an opening brace without a key";
    case VdfParseError::KeyWithoutValue: return "a key without a value";
    case VdfParseError::Empty: return "the file is empty";
    case VdfParseError::TooDeep: return "objects nested too deep";
    case VdfParseError::TooManyKeys: return "too many keys";
    case VdfParseError::Conditional: return "a platform condition, which is not supported";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new error lacks its text.
  return "the file is damaged";
}

namespace {

// Where an unquoted text stops: white space, NUL, a quotation mark, a brace or the end.
bool ends_unquoted(std::string_view s, std::size_t i) {
  const char c = s[i];
  // A slash is not in this list, so the // in an unquoted a//b does not start a comment.
  return c == '\0' || c == '"' || c == '{' || c == '}' || text::white_space_length(s, i) != 0;
}

}  // namespace

tl::expected<VdfToken, VdfParseError> vdf_token(VdfCursor& cursor) {
  const std::string_view s = cursor.text;
  // A reference, so every advance is stored in the cursor and the next call continues from there.
  std::size_t& i = cursor.pos;
  for (;;) {
    while (i < s.size()) {
      const std::size_t n = text::white_space_length(s, i);
      if (n == 0) break;
      i += n;
    }
    // A NUL ends the text like the real end. The position stays put, so further calls give the
    // same answer.
    if (i >= s.size() || s[i] == '\0') return VdfToken{};
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      // The line feed or NUL that ends the comment is left for the next round.
      while (i < s.size() && s[i] != '\n' && s[i] != '\0') ++i;
      continue;
    }
    break;
  }
  switch (s[i]) {
    case '{': ++i; return VdfToken{VdfTokenKind::Open, {}};
    case '}': ++i; return VdfToken{VdfTokenKind::Close, {}};
    // This applies only where a token starts; inside a quoted or already begun unquoted text the
    // bracket is ordinary.
    case '[': return tl::unexpected(VdfParseError::Conditional);
    case '"': {
      ++i;
      std::string out;
      std::size_t run = i;  // start of the bytes not yet copied
      while (true) {
        // Only these two characters matter inside quotes, so line breaks, braces and NUL become
        // part of the text.
        i = s.find_first_of("\"\\", i);
        if (i == std::string_view::npos) {
          i = s.size();
          return tl::unexpected(VdfParseError::UnexpectedEnd);
        }
        if (s[i] == '"') break;
        // The backslash is dropped; whatever follows it is kept as it stands.
        out.append(s.substr(run, i - run));
        if (i + 1 >= s.size()) return tl::unexpected(VdfParseError::UnexpectedEnd);
        // The escaped character starts the next run and the search resumes after it, so an escaped
        // quotation mark does not end the text. A backslash followed by n yields the letter n, not
        // a line feed.
        run = i + 1;
        i += 2;
      }
      out.append(s.substr(run, i - run));
      ++i;  // the closing quotation mark
      return VdfToken{VdfTokenKind::Text, std::move(out)};
    }
    default: {
      const std::size_t start = i;
      // The first character needs no test, as the cases above have ruled out everything that would
      // end the text.
      ++i;
      while (i < s.size() && !ends_unquoted(s, i)) ++i;
      return VdfToken{VdfTokenKind::Text, std::string(s.substr(start, i - start))};
    }
  }
}

tl::expected<VdfValue, VdfParseError> parse_vdf(std::string_view text) {
  // A UTF-8 byte order mark is not white space and would otherwise become part of the first key.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // An object that is still open: its key, and the entries its parent had collected before it. The
  // entries of the innermost object are in current.
  struct Frame {
    std::string key;
    VdfObject saved;
  };
  VdfCursor cursor{text, 0};
  VdfObject current;
  std::vector<Frame> frames;
  std::size_t keys = 0;
  for (;;) {
    auto first = vdf_token(cursor);
    if (!first) return tl::unexpected(first.error());
    switch (first->kind) {
      case VdfTokenKind::End:
        if (!frames.empty()) return tl::unexpected(VdfParseError::UnexpectedEnd);
        if (current.empty()) return tl::unexpected(VdfParseError::Empty);
        return vdf_object(std::move(current));
      case VdfTokenKind::Close: {
        if (frames.empty()) return tl::unexpected(VdfParseError::StrayClose);
        // For a { b c }, the frame holds key "a" and an empty parent list, while current holds b.
        // Closing appends a with that object to the parent list, which becomes current again.
        Frame frame = std::move(frames.back());
        frames.pop_back();
        frame.saved.push_back(VdfEntry{std::move(frame.key), vdf_object(std::move(current))});
        current = std::move(frame.saved);
        continue;
      }
      case VdfTokenKind::Open:
        return tl::unexpected(VdfParseError::OpenWithoutKey);
      case VdfTokenKind::Text:
        break;
    }
    // A key: the limit is checked before its value is read.
    if (keys == vdf_max_keys) return tl::unexpected(VdfParseError::TooManyKeys);
    auto second = vdf_token(cursor);
    if (!second) return tl::unexpected(second.error());
    switch (second->kind) {
      case VdfTokenKind::End:
        return tl::unexpected(VdfParseError::UnexpectedEnd);
      case VdfTokenKind::Close:
        return tl::unexpected(VdfParseError::KeyWithoutValue);
      case VdfTokenKind::Text:
        ++keys;
        current.push_back(VdfEntry{std::move(first->text), vdf_text(std::move(second->text))});
        break;
      case VdfTokenKind::Open:
        ++keys;
        // Tested before the push, so at most vdf_max_depth objects are open at once.
        if (frames.size() == vdf_max_depth) return tl::unexpected(VdfParseError::TooDeep);
        frames.push_back(Frame{std::move(first->text), std::move(current)});
        // A moved-from object has no guaranteed content, so the new level gets a fresh one.
        current = VdfObject{};
        break;
    }
  }
}

void write_vdf_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') {
      out.append(text.substr(run, i - run));
      out.push_back('\\');
      // The run restarts at the special character itself, which is then copied after its
      // backslash: a"b is written as "a\"b".
      run = i;
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_vdf_entry(std::string& out, std::string_view key, const VdfValue& value,
                     std::size_t depth) {
  out.append(depth, '\t');
  write_vdf_quoted(out, key);
  // A value without text is taken to be an object, which the dereference below relies on.
  if (const std::string* t = value.text()) {
    out.append("\t\t");
    write_vdf_quoted(out, *t);
    out.push_back('\n');
    return;
  }
  out.push_back('\n');
  out.append(depth, '\t');
  out.append("{\n");
  // One level of recursion per nested object, with one more tab of indentation.
  for (const VdfEntry& child : *value.object()) write_vdf_entry(out, child.key, child.value, depth + 1);
  out.append(depth, '\t');
  out.append("}\n");
}

// The top level has no braces, matching what parse_vdf() accepts. No entries give an empty text,
// which parse_vdf() reports as Empty.
std::string write_vdf_document(const VdfObject& entries) {
  std::string out;
  for (const VdfEntry& e : entries) write_vdf_entry(out, e.key, e.value, 0);
  return out;
}

// With duplicate keys the first one wins, and a text value has no children, so the result is null.
// The pointer refers into value and is lost when that object's entries are changed.
const VdfEntry* vdf_child(const VdfValue& value, std::string_view key) {
  const VdfObject* entries = value.object();
  if (entries == nullptr) return nullptr;
  for (const VdfEntry& e : *entries) {
    if (text::ascii_iequals(e.key, key)) return &e;
  }
  return nullptr;
}

VdfEntry* vdf_child(VdfValue& value, std::string_view key) {
  // Casting const away is allowed because value itself was passed as non-const.
  return const_cast<VdfEntry*>(vdf_child(std::as_const(value), key));
}

void remove_vdf_children(VdfObject& entries, std::string_view key) {
  // Removes every duplicate on this level, not just the one vdf_child() would find; deeper levels
  // are untouched.
  std::erase_if(entries, [&](const VdfEntry& e) { return text::ascii_iequals(e.key, key); });
}

}  // namespace kelo
