/*
 * Turns a DocumentError into its two outward forms, the JSON the interface reads and the debug
 * text of the log. Both start from write_members, which puts the code first and then only the
 * payload fields that belong to that code. The names come from one table indexed by the enum
 * value, so the table and the enum must keep the same order.
 */
#include "core/document_error.hpp"

#include <array>

namespace kelo {
namespace {

struct Names {
  std::string_view code;
  std::string_view debug;
};

// Row i names the enumerator with value i: Rollback is 11, so its row is the twelfth. A row left
// out would still compile and leave the last entry with empty names.
constexpr std::array<Names, document_error_code_count> names{{
    {"MISSING", "Missing"},
    {"NOT_FETCHED", "NotFetched"},
    {"TOO_LARGE", "TooLarge"},
    {"UNSIGNED", "Unsigned"},
    {"BAD_KEY", "BadKey"},
    {"BAD_SIGNATURE", "BadSignature"},
    {"SIGNATURE_MISMATCH", "SignatureMismatch"},
    {"NOT_JSON", "NotJson"},
    {"UNKNOWN_SCHEMA", "UnknownSchema"},
    {"BAD_FIELD", "BadField"},
    {"WRONG_SERVER", "WrongServer"},
    {"ROLLBACK", "Rollback"},
    {"BELOW_MINIMUM", "BelowMinimum"},
    {"EXPIRED", "Expired"},
    {"EMPTY", "Empty"},
    {"TOO_MANY", "TooMany"},
    {"DUPLICATE", "Duplicate"},
    {"UNREADABLE", "Unreadable"},
    {"STATE_UNAVAILABLE", "StateUnavailable"},
}};

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
const Names& names_of(DocumentErrorCode code) { return names.at(static_cast<std::size_t>(code)); }

// The key naming the text payload, or empty when the variant has none.
std::string_view text_key(DocumentErrorCode code) {
  switch (code) {
    case DocumentErrorCode::BadField:
    case DocumentErrorCode::Unreadable:
    case DocumentErrorCode::StateUnavailable:
      return "detail";
    case DocumentErrorCode::Duplicate:
      return "id";
    default:
      return {};
  }
}

}  // namespace

std::string_view code_text(DocumentErrorCode code) { return names_of(code).code; }

std::string_view debug_name(DocumentErrorCode code) { return names_of(code).debug; }

void write_members(json::Members& m, const DocumentError& error) {
  m.tag("code", code_text(error.code), debug_name(error.code));
  switch (error.code) {
    case DocumentErrorCode::UnknownSchema:
      m("schema", error.schema);
      return;
    case DocumentErrorCode::Rollback:
      m("accepted", error.accepted)("got", error.got);
      return;
    case DocumentErrorCode::BelowMinimum:
      m("min", error.min)("got", error.got);
      return;
    default:
      break;
  }
  // Codes without a numeric payload arrive here. Duplicate writes its text under "id", while
  // Missing gets an empty key and ends with the code alone.
  const std::string_view key = text_key(error.code);
  if (!key.empty()) m(key, error.text);
  if (error.code != DocumentErrorCode::StateUnavailable) return;
  // state_unwritable sets both fields; a plain state_unavailable leaves them empty, and then
  // neither key is written.
  if (error.folder) m("folder", *error.folder);
  if (error.folder_fault) m("folder_fault", *error.folder_fault);
}

std::string debug_text(const DocumentError& error) { return json::debug_form(error); }

void to_json(json::Out& out, const DocumentError& error) { out = json::ordered_tree(error); }

}  // namespace kelo
