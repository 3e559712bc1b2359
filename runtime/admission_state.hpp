// What the admission loop keeps: the chosen server's admission record and whose it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/closed.hpp"

namespace kelo {

struct AdmissionTarget {
  std::string server_id;
  std::string url;
  friend bool operator==(const AdmissionTarget&, const AdmissionTarget&) = default;
};

struct AdmissionRecord {
  std::optional<Closed> closed;      // none: open
  std::optional<std::uint32_t> queue;
  std::uint64_t observed_at = 0;     // Unix seconds
  std::optional<std::uint64_t> open_at;  // estimated opening, only while closed for a restart
  friend bool operator==(const AdmissionRecord&, const AdmissionRecord&) = default;
};

struct AdmissionState {
  std::optional<AdmissionTarget> target;
  std::optional<AdmissionRecord> record;
  std::optional<std::string> last_line;  // the admission line last logged
  friend bool operator==(const AdmissionState&, const AdmissionState&) = default;
};

}  // namespace kelo
