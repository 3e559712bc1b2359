// The admission reader on any bytes, for the instance "main-1". The document is unsigned and a
// reading of "closed" blocks Play, so where an independent JSON reader (nlohmann-json) reads the
// text too, without repeated keys, the reading must be the one this file makes of it:
//  - the schema, then the version (1 reads, 0 or none is bad data, 2 and up newer), then the
//    fields' types, then the instance: any instance other than "main-1" - empty, or "main-1"
//    with anything around it - is the wrong-server error and nothing else;
//  - closed exactly when not accepting, with the reason's kind and, for a restart, the opening
//    time; a queue of 0 to 10000 only while open;
//  - the times as this file reads YYYY-MM-DDTHH:MM:SS[.fff]Z through the C library.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "core/admission.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;
using nlohmann::json;

bool digits(const std::string& s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Unix seconds by the C library: the fields must survive timegm and gmtime unchanged, which
// refuses 30 February, hour 24 and leap seconds.
std::optional<std::uint64_t> seconds_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string s = value.get<std::string>();
  if (s.size() < 20 || s.back() != 'Z' || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2) || s[10] != 'T' || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2)) {
    return std::nullopt;
  }
  if (s.size() > 20 && (s[19] != '.' || s.size() == 21 || !digits(s, 20, s.size() - 21))) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(8, 2));
  tm.tm_hour = std::stoi(s.substr(11, 2));
  tm.tm_min = std::stoi(s.substr(14, 2));
  tm.tm_sec = std::stoi(s.substr(17, 2));
  std::tm given = tm;
  const std::time_t t = timegm(&tm);
  std::tm back{};
  if (t < 0 || gmtime_r(&t, &back) == nullptr) return std::nullopt;
  if (back.tm_year != given.tm_year || back.tm_mon != given.tm_mon || back.tm_mday != given.tm_mday ||
      back.tm_hour != given.tm_hour || back.tm_min != given.tm_min || back.tm_sec != given.tm_sec) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(t);
}

std::size_t depth(const json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const json& e : value) deepest = std::max(deepest, depth(e));
  return value.is_structured() ? deepest + 1 : 0;
}

bool has(const json& doc, const char* key) { return doc.contains(key); }
bool text_or_nothing(const json& doc, const char* key) {
  return !has(doc, key) || doc[key].is_null() || doc[key].is_string();
}

// What the document must read as: an admission or the one error.
tl::expected<Admission, AdmissionError> expected_reading(const json& doc) {
  if (!doc.is_object() || !has(doc, "schema") || doc["schema"] != "admission") {
    return tl::unexpected(AdmissionError::WrongSchema);
  }
  const auto version = has(doc, "version") ? fuzz::non_negative_integer(doc["version"]) : std::nullopt;
  if (!version || *version == 0) return tl::unexpected(AdmissionError::BadData);
  if (*version >= 2) return tl::unexpected(AdmissionError::NewerVersion);
  if (!has(doc, "instance") || !doc["instance"].is_string() || !has(doc, "accepting") ||
      !doc["accepting"].is_boolean() || !has(doc, "observedAt") || !doc["observedAt"].is_string() ||
      !text_or_nothing(doc, "reason") || !text_or_nothing(doc, "estimatedOpenAt")) {
    return tl::unexpected(AdmissionError::BadData);
  }
  if (doc["instance"] != "main-1") return tl::unexpected(AdmissionError::WrongServer);
  const auto observed = seconds_of(doc["observedAt"]);
  if (!observed) return tl::unexpected(AdmissionError::BadData);

  Admission out;
  out.observed_at = *observed;
  if (doc["accepting"].get<bool>()) {
    if (has(doc, "queue") && doc["queue"].is_number_unsigned() && doc["queue"].get<std::uint64_t>() <= 10000) {
      out.queue = static_cast<std::uint32_t>(doc["queue"].get<std::uint64_t>());
    }
    return out;
  }
  const json reason = has(doc, "reason") ? doc["reason"] : json();
  out.closed = reason == "restart"           ? Closed::Restart
               : reason == "starting"        ? Closed::Starting
               : reason == "closed_by_admin" ? Closed::ByAdmin
               : reason == "down"            ? Closed::Down
                                             : Closed::Other;
  if (*out.closed == Closed::Restart && has(doc, "estimatedOpenAt")) out.open_at = seconds_of(doc["estimatedOpenAt"]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto admission = read_admission_feed(text, "main-1");
  if (!admission) (void)admission_error_name(admission.error());
  const auto doc = fuzz::independent_json(text);
  // nlohmann-json nests deeper than the 127 levels ours reads.
  if (!doc || depth(*doc) > 127) return 0;
  const auto expected = expected_reading(*doc);
  if (!expected) {
    if (admission) fault(expected.error() == AdmissionError::WrongServer ? "another instance accepted" : "a refused document accepted");
    if (admission.error() != expected.error()) fault("refused for another reason");
    return 0;
  }
  if (!admission) fault("a good document refused");
  if (admission->closed.has_value() == doc->at("accepting").get<bool>()) fault("closed is not the opposite of accepting");
  // "-0" is a signed zero to nlohmann-json: a queue either reader may keep.
  const bool signed_zero_queue = doc->contains("queue") && doc->at("queue").is_number_integer() &&
                                 !doc->at("queue").is_number_unsigned() && doc->at("queue").get<std::int64_t>() == 0;
  if (signed_zero_queue) {
    Admission without = *admission;
    without.queue = expected->queue;
    if (without != *expected) fault("the admission read otherwise");
    return 0;
  }
  if (admission->closed != expected->closed) fault("the kind of closing read otherwise");
  if (admission->queue != expected->queue) fault("the queue read otherwise");
  if (admission->observed_at != expected->observed_at || admission->open_at != expected->open_at) {
    fault("a time read otherwise");
  }
  return 0;
}
