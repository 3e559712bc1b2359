/*
 * Gives each server-list problem its code text, its debug name and its serialized members.
 * write_members is the one place that picks the payload for a code; the log form and the interface
 * form are both made from the error by the json helpers.
 */
#include "core/config_error.hpp"

#include <array>

namespace kelo {
namespace {

struct Names {
  std::string_view code;
  std::string_view debug;
};

// Indexed by the enum's numeric value, so the rows must keep the order of ConfigErrorCode; two
// swapped rows would mislabel both codes without an error.
constexpr std::array<Names, config_error_code_count> names{{
    {"UNREADABLE", "Unreadable"},
    {"INVALID", "Invalid"},
    {"BAD_ID", "BadId"},
    {"DUPLICATE_ID", "DuplicateId"},
    {"BAD_HOST", "BadHost"},
    {"BAD_PORT", "BadPort"},
    {"BAD_TEXT", "BadText"},
    {"BAD_KEY", "BadKey"},
    {"CATALOG_REJECTED", "CatalogRejected"},
    {"NO_SERVERS", "NoServers"},
}};

// at() throws for a value outside the table instead of reading past its end.
const Names& names_of(ConfigErrorCode code) { return names.at(static_cast<std::size_t>(code)); }

// The single text payload of a variant: its key and value. Empty key: none.
struct TextPayload {
  std::string_view key;
  const std::string* value = nullptr;
};

// The result points into `e` and must not outlive it.
TextPayload single_text(const ConfigError& e) {
  switch (e.code) {
    case ConfigErrorCode::BadId:
    case ConfigErrorCode::DuplicateId:
    case ConfigErrorCode::BadHost:
    case ConfigErrorCode::BadPort:
    case ConfigErrorCode::BadKey:
      return {"id", &e.id};
    case ConfigErrorCode::BadText:
      return {"field", &e.field};
    default:
      return {};
  }
}

}  // namespace

std::string_view code_text(ConfigErrorCode code) { return names_of(code).code; }

std::string_view debug_name(ConfigErrorCode code) { return names_of(code).debug; }

void write_members(json::Members& m, const ConfigError& error) {
  m.tag("code", code_text(error.code), debug_name(error.code));
  switch (error.code) {
    case ConfigErrorCode::Unreadable:
    case ConfigErrorCode::Invalid:
      m("file", error.file)("detail", error.detail);
      return;
    case ConfigErrorCode::CatalogRejected:
      m("error", error.error);
      return;
    case ConfigErrorCode::NoServers:
      return;
    default:
      break;
  }
  // The codes that get here must have a case in single_text, because its default result holds a
  // null value that the next line would dereference.
  const TextPayload p = single_text(error);
  m(p.key, *p.value);
  if (error.entry != 0) m("file", error.file)("entry", error.entry);
}

std::string debug_text(const ConfigError& error) { return json::debug_form(error); }

void to_json(json::Out& out, const ConfigError& error) { out = json::ordered_tree(error); }

}  // namespace kelo
