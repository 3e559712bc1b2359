// The passport reader behind a good signature, for the server "main", and its check against the
// pointer's revision. The input begins with what the launcher brings: the revision accepted
// before (a byte; 255 for none), the server's minimum revision (a byte) and the pointer's
// revision (a byte); the rest is the document, which an independent JSON reader (nlohmann-json)
// also reads. Then:
//  - a passport accepted is of "main", not below the minimum and no rollback, with the
//    document's revision; against the pointer it stands only with the pointer's revision;
//  - its mods are the document's list in order, each an object {"id", "manifest"} or an array
//    [id, manifest] of decimal texts (1 to 20 digits, no leading zero, at most 2^64 - 1), 1 to
//    256 of them with distinct ids;
//  - a document that is plainly good by that independent reading (the five keys, schema 1,
//    "main", a build of 1 to 64 bytes without control characters, a revision within the rules
//    and such a mods list of objects) is accepted;
//  - a below-minimum or rolled-back document is refused for exactly that reason, with the
//    numbers of the document and the rules;
//  - a passport in a newer format is told (UNKNOWN_SCHEMA) exactly when it is of "main", has the
//    pointer's revision and passes the minimum and the rollback rule;
//  - a plainly good passport drawn from the document's bytes and signed with the right key is
//    accepted with exactly its build, revision and mods, and stands against its own revision.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/passport.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/good_documents.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

bool is_decimal_u64(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return text.size() < 20 || text <= "18446744073709551615";
}

bool is_plain_build(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 64) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, written C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// The mods of the document as read here: each an object with "id" and "manifest" or an array
// whose first two values they are; nothing when the list is not of that form.
std::optional<std::vector<std::pair<nlohmann::json, nlohmann::json>>> mods_of(const nlohmann::json& doc) {
  if (!doc.is_object() || !doc.contains("mods") || !doc["mods"].is_array()) return std::nullopt;
  std::vector<std::pair<nlohmann::json, nlohmann::json>> mods;
  for (const auto& entry : doc["mods"]) {
    if (entry.is_object() && entry.contains("id") && entry.contains("manifest")) {
      mods.emplace_back(entry["id"], entry["manifest"]);
    } else if (entry.is_array() && entry.size() >= 2) {
      mods.emplace_back(entry[0], entry[1]);
    } else {
      return std::nullopt;
    }
  }
  return mods;
}

// Plainly good for "main" under the rules, as read here; only lists of mod objects are judged.
bool plainly_good(const nlohmann::json& doc, const PassportRules& rules) {
  if (!doc.is_object() || doc.size() != 5) return false;
  for (const char* key : {"schema", "server", "build", "revision", "mods"}) {
    if (!doc.contains(key)) return false;
  }
  if (!doc["schema"].is_number_unsigned() || doc["schema"].get<std::uint64_t>() != 1) return false;
  if (doc["server"] != "main" || !is_plain_build(doc["build"])) return false;
  if (!doc["revision"].is_number_unsigned()) return false;
  const auto revision = doc["revision"].get<std::uint64_t>();
  if (revision < rules.min_revision || (rules.accepted && revision < *rules.accepted)) return false;
  const auto& mods = doc["mods"];
  if (!mods.is_array() || mods.empty() || mods.size() > max_passport_mods) return false;
  std::set<std::string> ids;
  for (const auto& mod : mods) {
    if (!mod.is_object() || mod.size() != 2 || !mod.contains("id") || !mod.contains("manifest")) return false;
    if (!is_decimal_u64(mod["id"]) || !is_decimal_u64(mod["manifest"])) return false;
    if (!ids.insert(mod["id"].get<std::string>()).second) return false;
  }
  return true;
}

void check_good_passport(std::string_view bytes, PassportRules rules) {
  fuzz::Draw draw(bytes);
  constexpr const char* builds[] = {"2024-05 spring", "b", "1.25.158593", "Сборка ☃",
                                    "a build name of sixty-four bytes, the longest that is accepted.."};
  const std::string build = draw.pick(builds);
  const std::uint64_t revision = std::max(rules.min_revision, rules.accepted.value_or(0)) + draw.byte();
  const std::vector<PassportMod> mods = fuzz::good_passport_mods(draw);
  const std::string text = fuzz::good_passport_text(draw, rules.server, build, revision, mods);
  const SignedDocument document{text, fuzz::sign(text)};
  const auto passport = verify_passport(document, rules);
  if (!passport) {
    std::fprintf(stderr, "%s\n%s\n", text.c_str(), debug_text(passport.error()).c_str());
    fault("a good passport refused");
  }
  if (*passport != Passport{rules.server, build, revision, mods}) fault("a good passport read otherwise");
  const auto against = check_passport_against_pointer(document, rules, revision);
  if (!against || *against != *passport) fault("a good passport refused against its own revision");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  PassportRules rules;
  rules.key = fuzz::public_key_text();
  rules.server = "main";
  rules.accepted = data[0] == 255 ? std::nullopt : std::optional<std::uint64_t>(data[0]);
  rules.min_revision = data[1];
  const std::uint64_t pointer = data[2];
  const std::string bytes(fuzz::as_text(data + 3, size - 3));
  const SignedDocument document{bytes, fuzz::sign(bytes)};

  check_good_passport(bytes, rules);

  const auto doc = fuzz::independent_json(bytes);
  const bool object = doc && doc->is_object();
  const std::optional<std::uint64_t> revision =
      object && doc->contains("revision") ? fuzz::non_negative_integer((*doc)["revision"]) : std::nullopt;
  const bool of_main = object && doc->contains("server") && (*doc)["server"] == "main";

  const auto passport = verify_passport(document, rules);
  const auto against = check_passport_against_pointer(document, rules, pointer);
  if (doc && bytes.size() <= max_signed_document_bytes && plainly_good(*doc, rules) && !passport) {
    fault("a plainly good passport refused");
  }
  if (passport) {
    if (passport->server != "main") fault("a passport of another server was accepted");
    if (passport->revision < rules.min_revision) fault("a passport below the minimum accepted");
    if (rules.accepted && passport->revision < *rules.accepted) fault("a rollback accepted");
    if (doc && revision != passport->revision) fault("a passport accepted with another revision than the document's");
    if (against.has_value() != (passport->revision == pointer)) fault("a passport judged otherwise against the pointer");
    if (against && *against != *passport) fault("the pointer's check changed the passport");
    if (passport->mods.empty() || passport->mods.size() > max_passport_mods) fault("a passport's mod count");
    std::set<std::string> ids;
    for (const PassportMod& mod : passport->mods) {
      if (!is_decimal_u64(mod.id) || !is_decimal_u64(mod.manifest)) fault("a mod id or manifest that is no decimal");
      if (!ids.insert(mod.id).second) fault("a mod given twice");
    }
    if (doc) {
      const auto mods = mods_of(*doc);
      if (!mods || mods->size() != passport->mods.size()) fault("mods accepted other than the document's list");
      for (std::size_t i = 0; i < mods->size(); ++i) {
        if ((*mods)[i].first != passport->mods[i].id || (*mods)[i].second != passport->mods[i].manifest) {
          fault("a mod read otherwise or out of order");
        }
      }
    }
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
