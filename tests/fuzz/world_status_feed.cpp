// The world and status readers behind a good envelope signature, for the instance "main-1". The
// first byte picks the reader; the rest is the signed payload, whose header an independent JSON
// reader (nlohmann-json) also reads (where it reads the payload, without repeated keys). Then:
//  - a feed read is of "main-1" (the key "instance", or the third value of the array form) and of
//    the reader's own kind and version ("world" 1 or "status" 2); a feed refused as another kind
//    names another kind or another instance;
//  - a plainly good feed of the reader's kind for "main-1", drawn from the payload's bytes and
//    signed with the right key, reads to exactly its times and weather or next restart; the other
//    reader refuses it as another kind, and so does its own reader for another instance.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/world_status.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/good_documents.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

// The header's value at `key`, or at `index` of the array form.
const nlohmann::json* header_value(const std::optional<nlohmann::json>& doc, const char* key, std::size_t index) {
  if (!doc) return nullptr;
  if (doc->is_object()) return doc->contains(key) ? &doc->at(key) : nullptr;
  if (doc->is_array() && doc->size() > index) return &doc->at(index);
  return nullptr;
}

void refused_as_another_kind(const tl::expected<void, FeedError>& read, const char* what) {
  if (read || read.error() != FeedError::WrongSchema) fault(what);
}

template <class T>
tl::expected<void, FeedError> outcome(const tl::expected<T, FeedError>& read) {
  if (!read) return tl::unexpected(read.error());
  return {};
}

void check_good_world(std::string_view bytes) {
  const std::string& key = fuzz::public_key_text();
  fuzz::Draw draw(bytes);
  const fuzz::GoodWorld world = fuzz::good_world(draw, "main-1");
  const std::string world_envelope = fuzz::feed_envelope(world.payload);
  const auto read_world = read_world_feed(world_envelope, key, "main-1");
  if (!read_world) {
    std::fprintf(stderr, "%s\n%s\n", world.payload.c_str(), std::string(feed_error_name(read_world.error())).c_str());
    fault("a good world feed refused");
  }
  if (read_world->observed_at != world.observed_at || read_world->published_at != world.published_at ||
      read_world->weather != world.weather) {
    fault("a good world feed read otherwise");
  }
  refused_as_another_kind(outcome(read_status_feed(world_envelope, key, "main-1")), "a world feed not refused by the status reader");
  refused_as_another_kind(outcome(read_world_feed(world_envelope, key, "main")), "a world feed of another instance not refused");
}

void check_good_status(std::string_view bytes) {
  const std::string& key = fuzz::public_key_text();
  fuzz::Draw draw(bytes);

  const fuzz::GoodStatus status = fuzz::good_status(draw, "main-1");
  const std::string status_envelope = fuzz::feed_envelope(status.payload);
  const auto read_status = read_status_feed(status_envelope, key, "main-1");
  if (!read_status) {
    std::fprintf(stderr, "%s\n%s\n", status.payload.c_str(), std::string(feed_error_name(read_status.error())).c_str());
    fault("a good status feed refused");
  }
  if (read_status->observed_at != status.observed_at || read_status->published_at != status.published_at ||
      read_status->next_restart_at != status.next_restart_at) {
    fault("a good status feed read otherwise");
  }
  refused_as_another_kind(outcome(read_world_feed(status_envelope, key, "main-1")), "a status feed not refused by the world reader");
  refused_as_another_kind(outcome(read_status_feed(status_envelope, key, "main-11")), "a status feed of another instance not refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string payload(fuzz::as_text(data + 1, size - 1));
  const bool status = (data[0] & 1) != 0;
  if (status) {
    check_good_status(payload);
  } else {
    check_good_world(payload);
  }

  const std::string envelope = fuzz::feed_envelope(payload);
  tl::expected<void, FeedError> read;
  if (status) {
    read = outcome(read_status_feed(envelope, fuzz::public_key_text(), "main-1"));
  } else {
    const auto world = read_world_feed(envelope, fuzz::public_key_text(), "main-1");
    if (world && world->weather && world->weather->wind > 200) fault("wind over its limit");
    read = outcome(world);
  }
  const auto header = fuzz::independent_json(payload);
  const std::string_view kind = status ? "status" : "world";
  const nlohmann::json* schema = header_value(header, "schema", 0);
  const nlohmann::json* version = header_value(header, "version", 1);
  const nlohmann::json* instance = header_value(header, "instance", 2);
  if (read) {
    if (header && (!instance || *instance != "main-1")) fault("a feed of another instance read");
    if (header && (!schema || *schema != kind)) fault("a feed of another kind read");
    if (header && (!version || fuzz::non_negative_integer(*version) != (status ? 2u : 1u))) fault("a feed of another version read");
  } else if (read.error() == FeedError::WrongSchema && schema && *schema == kind && instance && *instance == "main-1") {
    fault("a feed of its own kind and instance refused as another");
  }
  return 0;
}
