// The per-server admission document: plain JSON (no envelope, no signature) saying whether the
// server admits players, why not and until when, or how many wait in its queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/closed.hpp"

namespace kelo {

struct Admission {
  std::optional<Closed> closed;          // absent while the server admits players
  std::optional<std::uint64_t> open_at;  // only for Restart with a valid estimatedOpenAt
  std::optional<std::uint32_t> queue;    // only while open, an integer 0..10000
  std::uint64_t observed_at = 0;
  friend bool operator==(const Admission&, const Admission&) = default;
};

enum class AdmissionError { NotJson, WrongSchema, NewerVersion, WrongServer, BadData };

// "NotJson", "WrongSchema", "NewerVersion", "WrongServer", "BadData".
std::string_view admission_error_name(AdmissionError e);

// "instances/{id}/admission.json", or nothing for an id that `feed_path` refuses.
std::optional<std::string> admission_json_path(std::string_view server_id);

tl::expected<Admission, AdmissionError> read_admission_feed(std::string_view document,
                                                            std::string_view instance);

}  // namespace kelo
