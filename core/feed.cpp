/*
 * Opens a signed feed document and builds the relative path under which an instance's file is
 * found. verify_feed works from the outside in: it parses the envelope, decodes its two base64
 * strings, checks the signature, and only then parses the payload as a header. Each step returns
 * its own error at once, so later steps can rely on what earlier ones established.
 */
#include "core/feed.hpp"

#include "core/json_record.hpp"
#include "core/server_id.hpp"
#include "core/signature.hpp"
#include "core/utc_timestamp.hpp"

namespace kelo {

namespace {

struct Envelope {
  std::string payload;
  std::string sig;
};

inline const json::Record<Envelope>& describe(json::Tag<Envelope>) {
  // Unknown keys are refused here because the signature covers only the payload: an extra key
  // beside it would be unsigned.
  static const json::Record<Envelope> r{"Envelope", json::UnknownKeys::Refuse, {
      json::required("payload", &Envelope::payload),
      json::required("sig", &Envelope::sig),
  }};
  return r;
}

struct Header {
  std::string schema;
  std::uint64_t version = 0;
  std::optional<std::string> instance;
  std::string observed_at;
  std::string published_at;
  json::Value data;
};

inline const json::Record<Header>& describe(json::Tag<Header>) {
  // The header lies inside the signed payload, so unknown keys are ignored and a publisher can add
  // fields without breaking this reader.
  static const json::Record<Header> r{"Header", json::UnknownKeys::Ignore, {
      json::required("schema", &Header::schema),
      json::required("version", &Header::version),
      json::optional("instance", &Header::instance),
      json::required("observedAt", &Header::observed_at),
      json::required("publishedAt", &Header::published_at),
      json::required("data", &Header::data),
  }};
  return r;
}

}  // namespace

tl::expected<VerifiedFeed, FeedError> verify_feed(std::string_view document, std::string_view key,
                                                  std::string_view kind, FeedVersions versions) {
  auto verifying_key = parse_public_key(key);
  if (!verifying_key) return tl::unexpected(FeedError::NoKey);

  auto envelope = json::from_text<Envelope>(document);
  if (!envelope) return tl::unexpected(FeedError::NotEnvelope);
  auto payload = decode_base64_strict(envelope->payload);
  if (!payload) return tl::unexpected(FeedError::NotEnvelope);
  auto sig = decode_base64_strict(envelope->sig);
  if (!sig) return tl::unexpected(FeedError::NotEnvelope);

  // The signature is checked over the decoded bytes, not the base64 text, and the header below is
  // parsed from those same bytes.
  if (!verify_ecdsa_p256(*payload, *sig, *verifying_key)) return tl::unexpected(FeedError::BadSignature);

  auto header = json::from_text<Header>(*payload);
  if (!header) return tl::unexpected(FeedError::BadData);
  if (header->schema != kind) return tl::unexpected(FeedError::WrongSchema);
  // Both bounds are inclusive. With lowest 1 and highest 2, version 0 gives BadData, 3 gives
  // NewerVersion, and 1 and 2 pass.
  if (header->version < versions.lowest) return tl::unexpected(FeedError::BadData);
  if (header->version > versions.highest) return tl::unexpected(FeedError::NewerVersion);
  auto observed = parse_utc_timestamp(header->observed_at);
  if (!observed) return tl::unexpected(FeedError::BadData);
  auto published = parse_utc_timestamp(header->published_at);
  if (!published) return tl::unexpected(FeedError::BadData);

  VerifiedFeed out;
  out.schema = std::move(header->schema);
  out.instance = std::move(header->instance);
  out.data = std::move(header->data);
  out.version = header->version;
  out.observed_at = *observed;
  out.published_at = *published;
  return out;
}

std::optional<std::string> feed_path(std::string_view instance, std::string_view file) {
  // The limit counts bytes, and an empty instance is refused because it would leave an empty path
  // segment.
  if (instance.empty() || instance.size() > 100) return std::nullopt;
  for (char c : instance) {
    // With "/" and "." excluded, the instance stays a single folder name. "eu_1" with file
    // "news.json" gives "instances/eu_1/news.json"; the file part is appended as given.
    if (!is_id_char(c)) return std::nullopt;
  }
  std::string out = "instances/";
  out.append(instance);
  out.push_back('/');
  out.append(file);
  return out;
}

}  // namespace kelo
