#include "core/config_error.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kelo {
namespace {

struct Names {
  std::string_view code;
  std::string_view debug;
};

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

const Names& names_of(ConfigErrorCode code) { return names.at(static_cast<std::size_t>(code)); }

// The single text payload of a variant: its key and value. Empty key: none.
struct TextPayload {
  std::string_view key;
  const std::string* value = nullptr;
};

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

std::string debug_text(const ConfigError& error) {
  const std::string_view name = debug_name(error.code);
  switch (error.code) {
    case ConfigErrorCode::Unreadable:
    case ConfigErrorCode::Invalid:
      return fmt::format("{} {{ file: {}, detail: {} }}", name, text::debug_quote(error.file),
                         text::debug_quote(error.detail));
    case ConfigErrorCode::CatalogRejected:
      return fmt::format("{} {{ error: {} }}", name, debug_text(error.error));
    case ConfigErrorCode::NoServers:
      return std::string(name);
    default:
      break;
  }
  const TextPayload p = single_text(error);
  return fmt::format("{} {{ {}: {} }}", name, p.key, text::debug_quote(*p.value));
}

void to_json(json::Out& out, const ConfigError& error) {
  out = json::Out::object();
  out["code"] = code_text(error.code);
  switch (error.code) {
    case ConfigErrorCode::Unreadable:
    case ConfigErrorCode::Invalid:
      out["file"] = error.file;
      out["detail"] = error.detail;
      return;
    case ConfigErrorCode::CatalogRejected:
      out["error"] = error.error;
      return;
    case ConfigErrorCode::NoServers:
      return;
    default:
      break;
  }
  const TextPayload p = single_text(error);
  out[std::string(p.key)] = *p.value;
}

}  // namespace kelo
