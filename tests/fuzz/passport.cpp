// The passport reader behind a good signature, for the server "main", and its check against the
// pointer's revision. The input begins with what the launcher brings: the revision accepted
// before (a byte; 255 for none), the server's minimum revision (a byte) and the pointer's
// revision (a byte); the rest is the document, whose server and revision an independent JSON
// reader (nlohmann-json) also reads. Then:
//  - a passport accepted is of "main", not below the minimum and no rollback, with the
//    document's revision; against the pointer it stands only with the pointer's revision;
//  - a below-minimum or rolled-back document is refused for exactly that reason, with the
//    numbers of the document and the rules;
//  - a passport in a newer format is told (UNKNOWN_SCHEMA) exactly when it is of "main", has the
//    pointer's revision and passes the minimum and the rollback rule.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/passport.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  using fuzz::fault;
  if (size < 3) return 0;
  PassportRules rules;
  rules.key = fuzz::public_key_text();
  rules.server = "main";
  rules.accepted = data[0] == 255 ? std::nullopt : std::optional<std::uint64_t>(data[0]);
  rules.min_revision = data[1];
  const std::uint64_t pointer = data[2];
  const std::string bytes(fuzz::as_text(data + 3, size - 3));
  const SignedDocument document{bytes, fuzz::sign(bytes)};

  const auto doc = fuzz::independent_json(bytes);
  const bool object = doc && doc->is_object();
  const std::optional<std::uint64_t> revision =
      object && doc->contains("revision") ? fuzz::non_negative_integer((*doc)["revision"]) : std::nullopt;
  const bool of_main = object && doc->contains("server") && (*doc)["server"] == "main";

  const auto passport = verify_passport(document, rules);
  const auto against = check_passport_against_pointer(document, rules, pointer);
  if (passport) {
    if (passport->server != "main") fault("a passport of another server was accepted");
    if (passport->revision < rules.min_revision) fault("a passport below the minimum accepted");
    if (rules.accepted && passport->revision < *rules.accepted) fault("a rollback accepted");
    if (doc && revision != passport->revision) fault("a passport accepted with another revision than the document's");
    if (against.has_value() != (passport->revision == pointer)) fault("a passport judged otherwise against the pointer");
    if (against && *against != *passport) fault("the pointer's check changed the passport");
    return 0;
  }
  const DocumentError& error = passport.error();
  (void)debug_text(error);
  if (error.code == DocumentErrorCode::BelowMinimum) {
    if (error.min != rules.min_revision || error.got >= rules.min_revision || (doc && revision != error.got)) {
      fault("below the minimum misjudged");
    }
  }
  if (error.code == DocumentErrorCode::Rollback) {
    if (!rules.accepted || error.accepted != *rules.accepted || error.got >= *rules.accepted ||
        error.got < rules.min_revision || (doc && revision != error.got)) {
      fault("a rollback misjudged");
    }
  }
  if (error.code != DocumentErrorCode::UnknownSchema) {
    if (against || against.error() != error) fault("a refused passport judged otherwise against the pointer");
    return 0;
  }
  if (!doc) return 0;
  const bool told = of_main && revision == pointer && *revision >= rules.min_revision &&
                    !(rules.accepted && *revision < *rules.accepted);
  if (against) fault("a newer-format passport accepted");
  if ((against.error().code == DocumentErrorCode::UnknownSchema) != told) fault("a newer-format passport misjudged");
  return 0;
}
