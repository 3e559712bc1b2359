/*
 * Asks an address for its response head and folds the result into an outcome, where a failure
 * becomes its kind and an answer may add a date.
 */
#include "platform/connectivity_probe.hpp"

#include <algorithm>

namespace kelo {

std::uint8_t probe_result_code(const ProbeOutcome& outcome) {
  return outcome.result_kind ? static_cast<std::uint8_t>(*outcome.result_kind) : 0;
}

ProbeOutcome probe_http(const SharedHttpClient& client, std::string_view address,
                        std::stop_token stop) {
  if (!client) return ProbeOutcome{HttpErrorKind::OTHER, std::nullopt};
  auto head = http_head_of(**client, address, std::move(stop));
  if (!head) return ProbeOutcome{http_error_kind(head.error()), std::nullopt};
  ProbeOutcome outcome;
  // A date with another byte, such as a line break, is dropped without turning the answer into a
  // failure; an empty one passes.
  if (head->date && std::all_of(head->date->begin(), head->date->end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 32 && c <= 126);
      })) {
    outcome.server_date = std::move(head->date);
  }
  return outcome;
}

}  // namespace kelo
