/*
 * Decides whether a signed passport may be used for one server, giving either the parsed passport
 * or the first error met. verify_passport has the signature checked before it reads a field, then
 * applies the rules. check_passport_against_pointer wraps it, ties the result to the revision the
 * pointer named, and sends an unknown schema to a second path that can only end in an error. The
 * accepted revision is only read here, so recording a new one is left to the caller.
 */
#include "core/passport.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {
namespace {

bool is_refused_build_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_valid_build(std::string_view build) {
  // The limit counts bytes, not characters, and is applied before decoding, so the decoded list
  // stays small.
  if (build.empty() || build.size() > max_passport_build_bytes) return false;
  const std::vector<char32_t> chars = utf8::decode(build);
  return std::none_of(chars.begin(), chars.end(), is_refused_build_char);
}

// The revision checks shared by a current passport and one in a newer format.
tl::expected<void, DocumentError> check_revision(std::uint64_t revision, const PassportRules& rules) {
  // The minimum comes first, so a revision below both limits is reported as below the minimum.
  // Equality passes both tests: with 7 accepted, 7 is fine and 6 is a rollback.
  if (revision < rules.min_revision) return tl::unexpected(DocumentError::below_minimum(rules.min_revision, revision));
  if (rules.accepted && revision < *rules.accepted)
    return tl::unexpected(DocumentError::rollback(*rules.accepted, revision));
  return {};
}

// A passport in a newer format: only its server and revision are read, from the body whose
// signature has already verified.
tl::expected<Passport, DocumentError> check_newer_passport(const SignedDocument& document,
                                                           const PassportRules& rules,
                                                           std::uint64_t pointer_revision,
                                                           const DocumentError& unknown_schema) {
  // The body is parsed again because the signature check returned only an error for this schema.
  // No path in this function returns a passport.
  auto value = json::parse(document.bytes);
  if (!value) return tl::unexpected(DocumentError::not_json());
  const json::Value* server = value->find("server");
  const std::string* server_id = server ? server->as_string() : nullptr;
  // A missing server, one that is not text and a different one all give the same error.
  if (!server_id || *server_id != rules.server) return tl::unexpected(DocumentError::wrong_server());
  const json::Value* revision = value->find("revision");
  const std::uint64_t* number = revision ? revision->as_unsigned() : nullptr;
  // The pointer's number is compared before the minimum and rollback rules, so a mismatch is
  // reported as a bad field even when the revision is also too old.
  if (!number || *number != pointer_revision)
    return tl::unexpected(DocumentError::bad_field(fmt::format("revision in passport-{}", pointer_revision)));
  if (auto ok = check_revision(*number, rules); !ok) return tl::unexpected(std::move(ok.error()));
  // Reached only when server and revision are in order. An older or foreign passport therefore
  // gets its own error and not the advice to update.
  return tl::unexpected(unknown_schema);
}

}  // namespace

const json::Record<PassportMod>& describe(json::Tag<PassportMod>) {
  static const json::Record<PassportMod> r{"PassportMod",
                                           json::UnknownKeys::Refuse,
                                           {
                                               json::required("id", &PassportMod::id),
                                               json::required("manifest", &PassportMod::manifest),
                                           }};
  return r;
}

const json::Record<Passport>& describe(json::Tag<Passport>) {
  // "schema" must be read like any other field (present, u64) but is not kept: the signature
  // check has already required it to be 1.
  static const json::Field<Passport> schema{
      "schema", json::Presence::Required,
      [](Passport&, json::Source& s) -> json::Result<void> {
        auto v = json::Codec<std::uint64_t>::read(s);
        if (!v) return tl::unexpected(std::move(v.error()));
        return {};
      },
      {}};
  static const json::Record<Passport> r{"Passport",
                                        json::UnknownKeys::Refuse,
                                        {
                                            schema,
                                            json::required("server", &Passport::server),
                                            json::required("build", &Passport::build),
                                            json::required("revision", &Passport::revision),
                                            json::required("mods", &Passport::mods),
                                        }};
  return r;
}

tl::expected<void, DocumentError> check_decimal_u64_field(std::string_view name, std::string_view value) {
  // The largest value, 18446744073709551615, has 20 digits. "0" passes, while "00" and "07" fail,
  // which leaves one spelling for each number.
  bool ok = !value.empty() && value.size() <= 20 && !(value.size() > 1 && value[0] == '0');
  std::uint64_t number = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; ok && i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, digit 5 gives a
    // limit of 1844674407370955161 and passes; digit 6 lowers the limit to 1844674407370955160 and
    // fails. The next line may then wrap, which is defined for unsigned values, and the loop ends.
    if (number > (max - digit) / 10) ok = false;
    number = number * 10 + digit;
  }
  if (!ok) return tl::unexpected(DocumentError::bad_field(fmt::format("{}: {}", name, text::debug_quote(value))));
  return {};
}

tl::expected<Passport, DocumentError> verify_passport(const SignedDocument& document,
                                                      const PassportRules& rules) {
  auto value = verify_signed_document(document, rules.key);
  if (!value) return tl::unexpected(std::move(value.error()));
  auto passport = json::from_value<Passport>(*value);
  if (!passport) return tl::unexpected(DocumentError::bad_field(passport.error().text()));
  // The server is compared before the revision, because revision limits belong to one server and
  // would give a misleading error for another's passport.
  if (passport->server != rules.server) return tl::unexpected(DocumentError::wrong_server());
  if (!is_valid_build(passport->build)) return tl::unexpected(DocumentError::bad_field("build"));
  if (auto ok = check_revision(passport->revision, rules); !ok) return tl::unexpected(std::move(ok.error()));
  if (passport->mods.empty()) return tl::unexpected(DocumentError::empty());
  // The limit is applied before the loop, whose duplicate search is quadratic: 256 mods need at
  // most 32640 comparisons.
  if (passport->mods.size() > max_passport_mods) return tl::unexpected(DocumentError::too_many());
  for (auto it = passport->mods.begin(); it != passport->mods.end(); ++it) {
    if (auto ok = check_decimal_u64_field("id", it->id); !ok) return tl::unexpected(std::move(ok.error()));
    if (auto ok = check_decimal_u64_field("manifest", it->manifest); !ok)
      return tl::unexpected(std::move(ok.error()));
    const auto same_id = [&](const PassportMod& m) { return m.id == it->id; };
    // Only earlier entries are searched, so an entry does not match itself and the second
    // occurrence is the one refused. Comparing text is enough, since the digit check has ruled out
    // leading zeros.
    if (std::any_of(passport->mods.begin(), it, same_id)) return tl::unexpected(DocumentError::duplicate(it->id));
  }
  return std::move(*passport);
}

tl::expected<Passport, DocumentError> check_passport_against_pointer(const SignedDocument& document,
                                                                     const PassportRules& rules,
                                                                     std::uint64_t pointer_revision) {
  auto passport = verify_passport(document, rules);
  if (passport) {
    // Checked after the rules, so a rollback is reported as such even if the pointer disagrees
    // too. A passport of revision 11 under pointer 12 gives "revision 11 in passport-12".
    if (passport->revision != pointer_revision) {
      return tl::unexpected(
          DocumentError::bad_field(fmt::format("revision {} in passport-{}", passport->revision, pointer_revision)));
    }
    return passport;
  }
  // UNKNOWN_SCHEMA only comes out of the signature check after the signature verified with the
  // server's key, so an unsigned or forged passport never reaches the newer-format path.
  if (passport.error().code == DocumentErrorCode::UnknownSchema)
    return check_newer_passport(document, rules, pointer_revision, passport.error());
  return passport;
}

}  // namespace kelo
