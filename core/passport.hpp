// A server's signed passport: the build and the exact Workshop mods a player needs on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/document_error.hpp"
#include "core/json_record.hpp"
#include "core/signature.hpp"

namespace kelo {

inline constexpr std::size_t max_passport_mods = 256;
inline constexpr std::size_t max_passport_build_bytes = 64;

// One Workshop item and the manifest it must have, both decimal texts.
struct PassportMod {
  std::string id;
  std::string manifest;
  friend bool operator==(const PassportMod&, const PassportMod&) = default;
};

// A verified passport. The document's schema is checked but not kept.
struct Passport {
  std::string server;
  std::string build;
  std::uint64_t revision = 0;
  std::vector<PassportMod> mods;
  friend bool operator==(const Passport&, const Passport&) = default;
};

const json::Record<PassportMod>& describe(json::Tag<PassportMod>);
// The passport body: "schema", "server", "build", "revision", "mods"; other keys refused.
const json::Record<Passport>& describe(json::Tag<Passport>);

// What a passport must meet, from the server record and the launcher's accepted revisions.
struct PassportRules {
  std::optional<std::uint64_t> accepted;  // the revision last accepted for this server
  std::string key;                        // the server's passport_key
  std::string server;                     // the server's id
  std::uint64_t min_revision = 0;         // the server's min_passport_revision
};

// 1 to 20 ASCII digits, no leading zero, at most 2^64 - 1; otherwise BAD_FIELD
// "{name}: {value quoted}".
tl::expected<void, DocumentError> check_decimal_u64_field(std::string_view name, std::string_view value);

// Signature and schema, the record, then server, build, minimum, rollback, mod count and every
// mod, stopping at the first failure.
tl::expected<Passport, DocumentError> verify_passport(const SignedDocument& document,
                                                      const PassportRules& rules);

// verify_passport, and the passport's revision must be the pointer's. A passport in a newer
// format (whose signature did verify) still has its server and revision checked; when those
// pass, its UNKNOWN_SCHEMA is returned so the player is told to update the launcher.
tl::expected<Passport, DocumentError> check_passport_against_pointer(const SignedDocument& document,
                                                                     const PassportRules& rules,
                                                                     std::uint64_t pointer_revision);

}  // namespace kelo
