// The diagnostics report: one plain text for support with what the launcher knows about the
// machine, Steam and the game, the state the interface shows, the last checkup and game link and
// the tail of the log, with every secret masked before it leaves the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/snapshot.hpp"

namespace kelo {

using ReportFacts = std::vector<std::pair<std::string, std::string>>;

struct ReportInput {
  std::string_view version;
  const ReportFacts& facts;
  const Snapshot& snapshot;
  std::string_view log_tail;
  const std::vector<std::string>& secrets;
  std::optional<std::string_view> home;  // the HOME variable
};

// The finished, masked text.
std::string build_diagnostics_report(const ReportInput& input);

// Masks, in this order: the secrets (and their JSON-escaped forms, as the snapshot section writes
// them), the home folder (as "~"), and the value after each "-password=".
std::string mask_log_passwords(std::string_view text, const std::vector<std::string>& secrets,
                               std::optional<std::string_view> home);

// "Some(7)" or "None".
std::string optional_debug(const std::optional<std::uint64_t>& value);

// "LinkSummary { from: 1, to: 2, stalls: 0, longest_stall: 0, rx_bad: 0, weakest_signal: None,
// gaps: false, switches: 0 }".
std::string link_summary_debug(const LinkSummary& summary);

// The comparison form of a Windows path: trimmed, "/" as "\", no trailing "\", lower-cased.
std::string normalize_windows_path(std::string_view path);

struct PathEntry {
  bool flagged = false;
  std::string path;
};

// The last path component of every flagged entry whose path is one of the folders, sorted by
// bytes and without repeats.
std::vector<std::string> sorted_unique_names(const std::vector<PathEntry>& entries,
                                             const std::vector<std::string>& folders);

}  // namespace kelo
