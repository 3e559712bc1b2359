// Steam's KeyValues text format (.vdf and .acf files): an ordered tree of quoted keys, texts and
// brace-delimited objects. The dialect is small: no platform conditions ("[" starting a token is
// refused), no directives, and no escape translation (a backslash only protects the character
// after it). Reading keeps every entry in file order, duplicates included; the writer produces
// Steam's own layout, which reads back to the same tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/decimal.hpp"  // parse_u64_text, the number rule of Steam's files

namespace kelo {

struct VdfEntry;
// The contents of one pair of braces, in file order.
using VdfObject = std::vector<VdfEntry>;

// A text (UTF-8, exactly the characters read after the escaping backslashes are removed) or an
// object.
struct VdfValue {
  std::variant<std::string, VdfObject> data;

  bool is_text() const { return data.index() == 0; }
  bool is_object() const { return data.index() == 1; }
  const std::string* text() const { return std::get_if<std::string>(&data); }
  const VdfObject* object() const { return std::get_if<VdfObject>(&data); }
  VdfObject* object() { return std::get_if<VdfObject>(&data); }
};

struct VdfEntry {
  std::string key;
  VdfValue value;
};

bool operator==(const VdfValue& a, const VdfValue& b);
bool operator==(const VdfEntry& a, const VdfEntry& b);

inline VdfValue vdf_text(std::string text) { return VdfValue{std::move(text)}; }
inline VdfValue vdf_object(VdfObject entries) { return VdfValue{std::move(entries)}; }

// In this order; each has a fixed text.
enum class VdfParseError {
  UnexpectedEnd,
  StrayClose,
  OpenWithoutKey,
  KeyWithoutValue,
  Empty,
  TooDeep,
  TooManyKeys,
  Conditional,
};

std::string_view vdf_parse_error_text(VdfParseError error);

// Hard limits of one document: every key at any depth counts, and at most this many objects may
// be open at once.
inline constexpr std::size_t vdf_max_keys = 200'000;
inline constexpr std::size_t vdf_max_depth = 64;
// Largest file accepted by the file reader, in bytes.
inline constexpr std::uint64_t vdf_max_file_bytes = 4'194'304;

enum class VdfTokenKind { Text, Open, Close, End };

struct VdfToken {
  VdfTokenKind kind = VdfTokenKind::End;
  std::string text;  // only for Text
  friend bool operator==(const VdfToken&, const VdfToken&) = default;
};

struct VdfCursor {
  std::string_view text;
  std::size_t pos = 0;
};

// The next token at the cursor; the cursor moves past it. White space is Unicode's White_Space;
// a NUL outside quotes ends the document; "//" starts a comment up to the line's end.
tl::expected<VdfToken, VdfParseError> vdf_token(VdfCursor& cursor);

// The document in `text` (a leading UTF-8 byte order mark is skipped): always an object of the
// top-level entries. On failure nothing is kept.
tl::expected<VdfValue, VdfParseError> parse_vdf(std::string_view text);

// Appends `text` in quotation marks, with a backslash before every quotation mark and backslash.
void write_vdf_quoted(std::string& out, std::string_view text);
// Appends one entry in Steam's layout, indented by `depth` tabs: a text as key, two tabs and the
// text; an object as the key, then "{", its entries one level deeper, and "}" on lines of their
// own. A document is its top-level entries written at depth 0.
void write_vdf_entry(std::string& out, std::string_view key, const VdfValue& value,
                     std::size_t depth);
// The whole document of an object's entries.
std::string write_vdf_document(const VdfObject& entries);

// The one lookup rule of every Steam file: the first entry of an object whose key equals `key`
// ignoring ASCII letter case. Later entries with the same key are never consulted. Nothing for a
// text.
const VdfEntry* vdf_child(const VdfValue& value, std::string_view key);
VdfEntry* vdf_child(VdfValue& value, std::string_view key);

// Removes every entry whose key equals `key` ignoring ASCII letter case; the others keep their
// order.
void remove_vdf_children(VdfObject& entries, std::string_view key);


}  // namespace kelo
