// The catalog part of the coordinator's state: why the last catalog could not be used, whether
// the one held is out of date or was refused as too new for this launcher, and the community key
// its feeds are published under. Pure data: read and changed on the strand that owns the state.
#pragma once

#include <optional>
#include <string>

#include "core/document_error.hpp"

namespace kelo {

struct CatalogState {
  std::optional<DocumentError> problem;     // why the last fetched catalog was refused
  // A catalog fetched and verified but not kept, as the data folder refused it: why, until a pass
  // keeps one. Without a cached catalog it is why the list is empty.
  std::optional<DocumentError> unkept;
  bool outdated = false;                    // the catalog held was not confirmed by the host
  bool newer_format = false;                // the host's catalog needs a newer launcher
  std::optional<std::string> min_version;   // the launcher version that catalog asks for
  std::optional<std::string> showcase_key;  // the catalog's key for the community's feeds
};

}  // namespace kelo
