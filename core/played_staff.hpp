// The site's answers about the signed-in player: time played per server ("api/game") and staff
// roles per server ("api/staff"), and their selection for the chosen server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kelo {

struct PlayedOnServer {
  std::string server;
  std::uint64_t seconds = 0;
  std::optional<std::uint64_t> last_seen;  // Unix seconds
  friend bool operator==(const PlayedOnServer&, const PlayedOnServer&) = default;
};

// In the answer's order, at most one element per server id.
using PlayedList = std::vector<PlayedOnServer>;

struct StaffEntry {
  std::string id;
  std::vector<std::string> categories;
  std::vector<std::string> actions;
  friend bool operator==(const StaffEntry&, const StaffEntry&) = default;
};

struct StaffList {
  std::vector<StaffEntry> entries;  // at most one per id
  bool superadmin = false;
  friend bool operator==(const StaffList&, const StaffList&) = default;
};

enum class SiteAnswerError {
  Unauthorized,  // the site no longer accepts the key
  Failed,        // any other fault of the answer
};

struct Played {
  std::uint64_t seconds = 0;
  std::optional<std::uint64_t> last_seen;
  friend bool operator==(const Played&, const Played&) = default;
};

struct StaffView {
  bool superadmin = false;
  std::vector<std::string> categories;
  std::vector<std::string> actions;
  friend bool operator==(const StaffView&, const StaffView&) = default;
};

// "{base}api/game" and "{base}api/staff"; the base ends with "/".
std::string played_url(std::string_view site_base);
std::string staff_url(std::string_view site_base);

// 401 is Unauthorized and any other status but 200 Failed, without reading the body. Bad single
// entries are dropped silently.
tl::expected<PlayedList, SiteAnswerError> read_played_answer(std::uint16_t status, std::string_view body);
tl::expected<StaffList, SiteAnswerError> read_staff_answer(std::uint16_t status, std::string_view body);

// The rule for `categories` and `actions`: at most 64 items, each not blank, at most 64
// characters, without control characters or bidirectional controls, no item twice.
bool check_label_list(const std::vector<std::string>& items);

// The chosen server's played time: none when absent, or when it has 0 seconds and no last-seen.
std::optional<Played> played_for_server(const PlayedList& list, std::string_view server_id);

// The chosen server's staff roles; a superadmin without an entry still gets a view.
std::optional<StaffView> staff_for_server(const StaffList& list, std::string_view server_id);

}  // namespace kelo
