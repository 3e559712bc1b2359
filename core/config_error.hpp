// The problems of the server list: one value per problem, with its payload. Shown to the
// interface as {"code": ..., payload keys...} and in the log ("server list problem: {}") by its
// debug text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/document_error.hpp"
#include "core/json_out.hpp"
#include "core/json_write.hpp"

namespace kelo {

// In the order of their debug names.
enum class ConfigErrorCode : std::uint8_t {
  Unreadable,       // file, detail: a server-list file exists but cannot be read
  Invalid,          // file, detail: a server-list text is not a valid list
  BadId,            // id
  DuplicateId,      // id: twice in the built-in list
  BadHost,          // id
  BadPort,          // id: game or query port is 0
  BadText,          // field: "{id}.name" or "{id}.password"
  BadKey,           // id: passport or showcase key unusable
  CatalogRejected,  // error: the cached catalog's DocumentError
  NoServers,        // the merged list is empty
};

inline constexpr int config_error_code_count = 10;

struct ConfigError {
  ConfigErrorCode code = ConfigErrorCode::NoServers;
  std::string file;     // Unreadable, Invalid; the entry's file for the checks below, when known
  std::string detail;   // Unreadable, Invalid
  std::string id;       // BadId, DuplicateId, BadHost, BadPort, BadKey
  std::string field;    // BadText
  DocumentError error;  // CatalogRejected
  // BadId, BadHost, BadPort, BadText, BadKey: the failing entry's number in `file`'s list,
  // counted from 1; 0 when not known. An id alone does not say where to look (the same id may
  // stand in two lists) and may itself be what is wrong.
  std::uint64_t entry = 0;

  static ConfigError unreadable(std::string file, std::string detail) {
    return {ConfigErrorCode::Unreadable, std::move(file), std::move(detail), {}, {}, {}, 0};
  }
  static ConfigError invalid(std::string file, std::string detail) {
    return {ConfigErrorCode::Invalid, std::move(file), std::move(detail), {}, {}, {}, 0};
  }
  static ConfigError bad_id(std::string id) { return with_id(ConfigErrorCode::BadId, std::move(id)); }
  static ConfigError duplicate_id(std::string id) {
    return with_id(ConfigErrorCode::DuplicateId, std::move(id));
  }
  static ConfigError bad_host(std::string id) { return with_id(ConfigErrorCode::BadHost, std::move(id)); }
  static ConfigError bad_port(std::string id) { return with_id(ConfigErrorCode::BadPort, std::move(id)); }
  static ConfigError bad_text(std::string field) {
    return {ConfigErrorCode::BadText, {}, {}, {}, std::move(field), {}, 0};
  }
  static ConfigError bad_key(std::string id) { return with_id(ConfigErrorCode::BadKey, std::move(id)); }
  static ConfigError catalog_rejected(DocumentError error) {
    return {ConfigErrorCode::CatalogRejected, {}, {}, {}, {}, std::move(error), 0};
  }
  static ConfigError no_servers() { return {ConfigErrorCode::NoServers, {}, {}, {}, {}, {}, 0}; }

  // The same problem of an entry's check, named by the entry's file and its number there.
  ConfigError in_entry(std::string in_file, std::uint64_t number) && {
    file = std::move(in_file);
    entry = number;
    return std::move(*this);
  }

  friend bool operator==(const ConfigError&, const ConfigError&) = default;

 private:
  static ConfigError with_id(ConfigErrorCode code, std::string id) {
    return {code, {}, {}, std::move(id), {}, {}, 0};
  }
};

// "UNREADABLE", "BAD_TEXT", ...
std::string_view code_text(ConfigErrorCode code);
// "Unreadable", "BadText", ...
std::string_view debug_name(ConfigErrorCode code);

// Its JSON forms and debug form (json_out.hpp): "code" first, then the payload; an entry's
// check named by its place adds "file" and "entry" after it.
void write_members(json::Members& m, const ConfigError& error);

// The log form: "NoServers", "BadHost { id: \"a\" }",
// "Invalid { file: \"servers.json\", detail: \"...\" }",
// "BadId { id: \"a b\", file: \"servers.json\", entry: 2 }",
// "CatalogRejected { error: Rollback { accepted: 3, got: 2 } }".
std::string debug_text(const ConfigError& error);

// The interface form: {"code": "BAD_HOST", "id": "a"}; CATALOG_REJECTED carries the
// DocumentError's own form under "error".
void to_json(json::Out& out, const ConfigError& error);

}  // namespace kelo
