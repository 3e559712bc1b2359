/*
 * Turns the text of an admission document into an Admission or one AdmissionError. The read has
 * two stages: schema and version are inspected by hand on the parsed JSON, and the RawAdmission
 * record is applied only afterwards, so a document in a newer format is reported as such even when
 * its other fields no longer fit. An unknown reason, an unusable queue number or a reopening time
 * that does not parse costs just that detail, not the document.
 */
#include "core/admission.hpp"

#include "core/feed.hpp"
#include "core/json_record.hpp"
#include "core/utc_timestamp.hpp"

namespace kelo {

namespace {

struct RawAdmission {
  std::string schema;
  std::uint64_t version = 0;
  std::string instance;
  bool accepting = false;
  std::optional<std::string> reason;
  std::optional<std::string> estimated_open_at;
  std::string observed_at;
  // Held as an unconverted JSON value, so a queue of an unexpected type does not fail the whole
  // record; its type and range are checked later.
  std::optional<json::Value> queue;
};

inline const json::Record<RawAdmission>& describe(json::Tag<RawAdmission>) {
  static const json::Record<RawAdmission> r{"Raw", json::UnknownKeys::Ignore, {
      json::required("schema", &RawAdmission::schema),
      json::required("version", &RawAdmission::version),
      json::required("instance", &RawAdmission::instance),
      json::required("accepting", &RawAdmission::accepting),
      json::optional("reason", &RawAdmission::reason),
      json::optional("estimatedOpenAt", &RawAdmission::estimated_open_at),
      json::required("observedAt", &RawAdmission::observed_at),
      json::optional("queue", &RawAdmission::queue),
  }};
  return r;
}

// The match is exact and case-sensitive. A missing or unrecognised reason still yields a closed
// state, as Other.
Closed closed_from_reason(const std::optional<std::string>& reason) {
  if (!reason) return Closed::Other;
  if (*reason == "restart") return Closed::Restart;
  if (*reason == "starting") return Closed::Starting;
  if (*reason == "closed_by_admin") return Closed::ByAdmin;
  if (*reason == "down") return Closed::Down;
  return Closed::Other;
}

}  // namespace

std::string_view admission_error_name(AdmissionError e) {
  switch (e) {
    case AdmissionError::NotJson: return "NotJson";
    case AdmissionError::WrongSchema: return "WrongSchema";
    case AdmissionError::NewerVersion: return "NewerVersion";
    case AdmissionError::WrongServer: return "WrongServer";
    case AdmissionError::BadData: return "BadData";
  }
  return "";
}

std::optional<std::string> admission_json_path(std::string_view server_id) {
  return feed_path(server_id, "admission.json");
}

tl::expected<Admission, AdmissionError> read_admission_feed(std::string_view document,
                                                            std::string_view instance) {
  auto value = json::parse(document);
  if (!value) return tl::unexpected(AdmissionError::NotJson);

  // A root that is not an object counts as WrongSchema, not BadData.
  const json::Value* schema = value->as_object() ? value->find("schema") : nullptr;
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != "admission") {
    return tl::unexpected(AdmissionError::WrongSchema);
  }
  const json::Value* version = value->find("version");
  const std::uint64_t* v = version ? version->as_unsigned() : nullptr;
  // Version 0 and a version that is not an unsigned number are bad data; with the next line, 1 is
  // the one version that goes on.
  if (v == nullptr || *v == 0) return tl::unexpected(AdmissionError::BadData);
  if (*v >= 2) return tl::unexpected(AdmissionError::NewerVersion);

  auto raw = json::from_value<RawAdmission>(*value);
  if (!raw) return tl::unexpected(AdmissionError::BadData);
  // Compared after the record is read, so a document for another server that also lacks a required
  // field gives BadData.
  if (raw->instance != instance) return tl::unexpected(AdmissionError::WrongServer);
  const auto observed = parse_utc_timestamp(raw->observed_at);
  if (!observed) return tl::unexpected(AdmissionError::BadData);

  Admission out;
  out.observed_at = *observed;
  if (raw->accepting) {
    if (raw->queue) {
      // An unusable queue is left out, not clamped: 10000 is kept, 10001 gives no queue. The bound
      // also makes the cast to 32 bits lossless.
      if (const std::uint64_t* q = raw->queue->as_unsigned(); q != nullptr && *q <= 10000) {
        out.queue = static_cast<std::uint32_t>(*q);
      }
    }
  } else {
    out.closed = closed_from_reason(raw->reason);
    // An estimate sent with another closing reason is ignored.
    if (*out.closed == Closed::Restart && raw->estimated_open_at) {
      out.open_at = parse_utc_timestamp(*raw->estimated_open_at);
    }
  }
  return out;
}

}  // namespace kelo
