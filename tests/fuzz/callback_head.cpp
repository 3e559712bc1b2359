// The sign-in callback server's reading of a request head, as any local process may send it,
// then the gate on the state and the reading of the query. A forwarded request is a GET of the
// callback path with exactly one Host naming our own port, and its query is the target's; a
// verdict other than a mismatch needs the attempt's own state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/callback_request.hpp"
#include "core/site_signin.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

constexpr std::uint16_t port = 43117;
constexpr std::string_view expected_state = "k3J9-state_of.this~attempt";

bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string_view received = fuzz::as_text(data, size);
  // The server reads no further than this and judges only complete UTF-8 heads.
  if (received.size() > callback_head_limit + callback_read_chunk) return 0;
  if (!callback_head_complete(received) || !text::is_valid_utf8(received)) return 0;

  const CallbackHead head = judge_callback_head(received, port);
  (void)callback_error_status(head.verdict);
  if (head.verdict != CallbackHeadVerdict::Forward) {
    if (!head.query.empty()) fuzz::fault("a refused request carries a query");
    return 0;
  }
  const std::string_view first_line = received.substr(0, received.find("\r\n"));
  const std::string line_empty = "GET /callback HTTP/1.";
  const std::string line_query = "GET /callback?" + head.query + " HTTP/1.";
  if (!first_line.starts_with(line_query) && !(head.query.empty() && first_line.starts_with(line_empty))) {
    fuzz::fault("the forwarded query is not the target's");
  }
  if (received.find("127.0.0.1:43117") == std::string_view::npos) {
    fuzz::fault("forwarded without our port");
  }

  const bool gate = callback_state_matches(head.query, expected_state);
  const CallbackVerdict verdict = parse_callback_query(head.query, expected_state);
  if (verdict.kind != CallbackVerdictKind::Mismatch && !gate) fuzz::fault("a verdict without the attempt's state");
  if (verdict.kind == CallbackVerdictKind::Code) {
    if (verdict.code.empty() || verdict.code.size() > 256) fuzz::fault("a code of the wrong length");
    for (char c : verdict.code) {
      if (!is_value_char(c)) fuzz::fault("a code with a refused byte");
    }
    if (head.query.find("code=" + verdict.code) == std::string::npos) fuzz::fault("a code the query does not hold");
  } else if (!verdict.code.empty()) {
    fuzz::fault("a code without the Code verdict");
  }
  return 0;
}
