// What the lists the site keeps for the signed-in player share: the servers they are staff on
// (site_lists.cpp) and their time in the game per server (played_loop.cpp). Both are asked with
// the player's key and read the same way.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "core/played_staff.hpp"
#include "platform/http_client.hpp"
#include "runtime/fetch.hpp"
#include "runtime/site_account.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

inline MonotonicTime later(MonotonicTime now, std::chrono::nanoseconds after) {
  return now + std::chrono::duration_cast<MonotonicTime::duration>(after);
}

inline ApiRequest site_list_request(std::string url, std::string key) {
  ApiRequest request;
  request.url = std::move(url);
  request.key = std::move(key);
  request.cap = site_list_answer_cap;
  return request;
}

// The site's answer read by `read`, or the failure; nothing when the key is refused.
template <class List, class Read>
tl::expected<List, std::optional<FetchFailure>> read_site_list(const tl::expected<ApiAnswer, FetchFailure>& answer,
                                                               Read read) {
  if (!answer) return tl::unexpected(answer.error());
  auto list = read(answer->status, answer->body);
  if (list) return std::move(*list);
  if (list.error() == SiteAnswerError::Unauthorized) return tl::unexpected(std::nullopt);  // the key is refused
  // An answer that is no list is told by its status.
  HttpFailure unread;
  unread.kind = HttpFailureKind::HttpStatus;
  unread.status = answer->status;
  return tl::unexpected(request_failure(std::move(unread)));
}

}  // namespace kelo
