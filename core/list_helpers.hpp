// Small rules over lists and texts used by the connection check and the game watch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crash_dump.hpp"

namespace kelo {

// True when `host` (already lower-cased in ASCII) equals one of the watched names lower-cased in
// ASCII, or ends with "." followed by one.
bool lowercase_names(const std::vector<std::string>& watched, std::string_view host);

// The host names of a hosts-file text that are watched names or lie under one: lower-cased in
// ASCII, sorted in byte order, without repeats. Comments ("#" to the end of a line) and the
// address (first word of a line) never count.
std::vector<std::string> hosts_file_overrides(std::string_view hosts_text,
                                              const std::vector<std::string>& watched);

// The name of the newest entry that is new: not among `known` when a list is given (an empty
// list lets every entry count), else modified at or after `start`. Equal times: the name that
// sorts last in byte order.
std::optional<std::string> newest_new_file(const std::optional<std::vector<std::string>>& known,
                                           const std::vector<CrashDumpEntry>& entries,
                                           std::uint64_t start);

// The numbers of a dotted version text ("1.2.3", "+1.2"), or nothing when any part is empty, not
// an unsigned decimal number with an optional "+", or above 2^64-1.
std::optional<std::vector<std::uint64_t>> collect_version_parts(std::string_view text);

struct TraceHop {
  std::optional<std::array<std::uint8_t, 4>> address;  // IPv4 of the hop, if known
  std::uint32_t sent = 0;
  std::uint32_t answered = 0;
  bool last = false;  // the hop is the destination
};

// One "{address or *} {answered}/{sent}[ end]" text per hop, in order.
std::vector<std::string> collect_route_items(const std::vector<TraceHop>& hops);

// Each name trimmed of Unicode white space, "/" turned into "\", lower-cased in full Unicode:
// the form in which two Windows paths are compared.
std::vector<std::string> collect_name_refs(const std::vector<std::string>& names);

}  // namespace kelo
