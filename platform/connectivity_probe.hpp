// Can this machine reach a web address, and if not, what stands in the way? Used by the
// connection checkup, which also reads the clock offset from the answer's "Date".
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace kelo {

struct ProbeOutcome {
  // Nothing: an answer arrived, whatever its status; otherwise the class of the failure.
  std::optional<HttpErrorKind> result_kind;
  // The answer's "Date" value when it holds only visible ASCII and tabs.
  std::optional<std::string> server_date;

  friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

// The outcome's number in reports: 0 for an answer, otherwise the failure's `HttpErrorKind`
// number (1 to 5).
std::uint8_t probe_result_code(const ProbeOutcome& outcome);

// One GET through the shared client; the body is never read. Never fails: without a client the
// outcome is OTHER at once.
ProbeOutcome probe_http(const SharedHttpClient& client, std::string_view address,
                        std::stop_token stop = {});

}  // namespace kelo
