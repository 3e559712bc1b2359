// What the launcher knows of one server's passport on the data host: the record that schedules
// the background fetch of its pointer and passport, and what the last fetch found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/document_error.hpp"
#include "core/launch_watch.hpp"
#include "core/signature.hpp"

namespace kelo {

// A passport just fetched and checked against its pointer, not yet taken by a refresh.
struct FetchedPassport {
  SignedDocument document;
  std::uint64_t revision = 0;
  friend bool operator==(const FetchedPassport&, const FetchedPassport&) = default;
};

// The host's passport is in a format this launcher does not read, at that pointer revision.
struct NewerSchema {
  std::uint64_t schema = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const NewerSchema&, const NewerSchema&) = default;
};

struct PassportCheck {
  std::optional<NewerSchema> newer_schema;
  std::optional<DocumentError> last_problem;  // of the last fetch that failed on a document
  std::string pointer_url;                    // the server's settings the record was made for
  std::string passport_key;
  std::uint64_t min_revision = 0;
  std::optional<FetchedPassport> fetched;
  MonotonicTime due{};     // the next fetch may start then
  std::uint64_t serial = 0;  // a report for another serial belongs to a replaced record
  bool in_flight = false;
  bool marked_stale = true;  // the last fetch failed, none succeeded yet, or a refetch is due
  friend bool operator==(const PassportCheck&, const PassportCheck&) = default;
};

}  // namespace kelo
