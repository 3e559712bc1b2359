/*
 * Reads the head of one HTTP request by hand and formats the head of the answer.
 * judge_callback_head stops at the first check that fails, and callback_error_status turns its
 * verdict into the status text that http_answer_head can write. Nothing is kept between calls, so
 * gathering bytes until callback_head_complete is true falls to the caller.
 */
#include "core/callback_request.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/site_signin.hpp"
#include "core/text.hpp"

namespace kelo {

bool callback_head_complete(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos;
}

CallbackHead judge_callback_head(std::string_view received, std::uint16_t port) {
  // Only the head counts: whatever follows its blank line is body, not header lines.
  const std::string_view head = received.substr(0, received.find("\r\n\r\n"));
  // Without a blank line the search gives npos, and the whole text is taken as the head.
  const auto lines = text::split(head, "\r\n");

  const auto parts = text::split(lines.front(), " ");
  if (parts.size() != 3) return {CallbackHeadVerdict::BadRequest, {}};
  const std::string_view method = parts[0];
  const std::string_view target = parts[1];
  const std::string_view version = parts[2];
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return {CallbackHeadVerdict::BadRequest, {}};

  int hosts = 0;
  std::string_view host;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // The name is compared without trimming, so "Host :" does not count as a Host header. A line
    // without a colon is passed over, not refused.
    if (colon == std::string_view::npos || !text::ascii_iequals(lines[i].substr(0, colon), "host")) continue;
    ++hosts;
    host = text::trim_unicode_space(lines[i].substr(colon + 1));
  }
  if (hosts != 1 || host != fmt::format("127.0.0.1:{}", port)) return {CallbackHeadVerdict::BadRequest, {}};

  auto query = parse_callback_target(target);
  if (!query) return {CallbackHeadVerdict::NotFound, {}};
  if (method != "GET") return {CallbackHeadVerdict::MethodNotAllowed, {}};
  return {CallbackHeadVerdict::Forward, std::move(*query)};
}

std::string_view callback_error_status(CallbackHeadVerdict verdict) {
  switch (verdict) {
    case CallbackHeadVerdict::Forward: return {};
    case CallbackHeadVerdict::BadRequest: return status_bad_request;
    case CallbackHeadVerdict::NotFound: return status_not_found;
    case CallbackHeadVerdict::MethodNotAllowed: return status_method_not_allowed;
  }
  return status_bad_request;
}

// The status and policy go in verbatim, so neither may contain a line break. The length must be
// that of the body in bytes.
std::string http_answer_head(std::string_view status, std::size_t body_length, std::string_view policy) {
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Content-Security-Policy: {}\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "\r\n",
      status, body_length, policy);
}

}  // namespace kelo
