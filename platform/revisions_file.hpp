// "state/revisions.json": the highest catalog revision and the highest passport revision per
// server that the launcher has accepted, so that older signed documents stay refused across
// restarts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

struct Revisions {
  std::optional<std::uint64_t> catalog;
  std::map<std::string, std::uint64_t> passports;  // server id -> revision
  friend bool operator==(const Revisions&, const Revisions&) = default;
};

inline const json::Record<Revisions>& describe(json::Tag<Revisions>) {
  static const json::Record<Revisions> r{
      "Revisions", json::UnknownKeys::Ignore,
      {json::optional("catalog", &Revisions::catalog),
       json::with_default("passports", &Revisions::passports, std::map<std::string, std::uint64_t>{})}};
  return r;
}

// The highest of each revision of `a` and `b`: what two records say together, never less than
// either of them.
Revisions merged_revisions(Revisions a, const Revisions& b);

// An empty record when there is no file, and when it does not read as revisions (truncated,
// garbage, wrong types, a folder): such a file protects nothing that a missing one would, so it
// is moved aside to "revisions.json.bad" with a log line. A file that cannot be read at all may
// hold higher revisions: a failure whose text names the file, also logged.
IoResult<Revisions> load_revisions(const DataHome& home);
IoResult<void> save_revisions(const DataHome& home, const Revisions& revisions);

}  // namespace kelo
