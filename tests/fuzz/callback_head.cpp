// The sign-in callback server's reading of a request head, as any local process may send it,
// then the gate on the state and the reading of the query. A forwarded request is a GET of the
// callback path on HTTP/1.0 or HTTP/1.1 whose head (up to the first blank line; the body never
// counts) holds exactly one Host line, naming our own port, as counted here independently; its
// query is the target's; and such a request, as read here, is forwarded. The query is then judged
// here on its own as well: the gate passes exactly when one piece between "&"s begins "state=" and
// its value is the attempt's state byte for byte; the verdict is the one this reading gives (every
// piece a name "code", "state" or "error", each at most once, "=" and a value of 1 to 256 bytes of
// ASCII letters, digits, "-", ".", "_" or "~"; the attempt's state; exactly one of a code and an
// error: the code, "access_denied" as declined, any other error as the site's). Heads run up to the server's 8,192 bytes and one read
// more (the options file lifts the fuzzer's length limit above that).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The values of the head's Host lines as an independent reading: the lines after the request
// line, cut at CR LF, whose name before the colon is "host" in any letter case; a value that is
// our address with only white space around it counts as the address.
std::vector<std::string_view> host_lines(std::string_view head) {
  std::vector<std::string_view> values;
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string_view line = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (line.size() < 5 || std::tolower(static_cast<unsigned char>(line[0])) != 'h' ||
        std::tolower(static_cast<unsigned char>(line[1])) != 'o' || std::tolower(static_cast<unsigned char>(line[2])) != 's' ||
        std::tolower(static_cast<unsigned char>(line[3])) != 't' || line[4] != ':') {
      continue;
    }
    std::string_view value = line.substr(5);
    const std::size_t first = value.find("127.0.0.1:43117");
    if (first == std::string_view::npos) {
      values.push_back(value);
      continue;
    }
    const std::string_view before = value.substr(0, first), after = value.substr(first + 15);
    const bool blank = kelo::text::trim_unicode_space(before).empty() && kelo::text::trim_unicode_space(after).empty();
    values.push_back(blank ? value.substr(first, 15) : value);
  }
  return values;
}

// Our own reading of a request to forward: the request line "GET /callback" with a query free of
// blanks (or none) on HTTP/1.0 or HTTP/1.1, and exactly one Host line naming our port; its query.
std::optional<std::string> query_to_forward(std::string_view head_text) {
  if (host_lines(head_text) != std::vector<std::string_view>{"127.0.0.1:43117"}) return std::nullopt;
  std::string_view line = head_text.substr(0, head_text.find("\r\n"));
  if (!line.starts_with("GET /callback")) return std::nullopt;
  line.remove_prefix(13);
  if (!line.ends_with(" HTTP/1.0") && !line.ends_with(" HTTP/1.1")) return std::nullopt;
  line.remove_suffix(9);
  if (line.empty()) return std::string();
  if (line.front() != '?' || line.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1));
}

// The query cut at every "&", empty pieces included.
std::vector<std::string_view> pieces_of(std::string_view query) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t amp = query.find('&', start);
    pieces.push_back(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) return pieces;
    start = amp + 1;
  }
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool gate_passes(std::string_view query) {
  std::vector<std::string_view> states;
  for (std::string_view piece : pieces_of(query)) {
    if (piece.substr(0, 6) == "state=") states.push_back(piece.substr(6));
  }
  return states.size() == 1 && same_bytes(states.front(), expected_state);
}

kelo::CallbackVerdict verdict_here(std::string_view query) {
  using kelo::CallbackVerdictKind;
  std::optional<std::string_view> code, state, error;
  for (std::string_view piece : pieces_of(query)) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return {};
    const std::string_view name = piece.substr(0, equals), value = piece.substr(equals + 1);
    if (value.empty() || value.size() > 256) return {};
    for (char c : value) {
      if (!is_value_char(c)) return {};
    }
    std::optional<std::string_view>* slot = nullptr;
    if (name == "code") slot = &code;
    if (name == "state") slot = &state;
    if (name == "error") slot = &error;
    if (slot == nullptr || *slot) return {};
    *slot = value;
  }
  if (!state || !same_bytes(*state, expected_state) || code.has_value() == error.has_value()) return {};
  if (code) return {CallbackVerdictKind::Code, std::string(*code)};
  return {*error == "access_denied" ? CallbackVerdictKind::Declined : CallbackVerdictKind::SiteError, {}};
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
  // The head ends at the first blank line; what follows is body and never counts.
  const std::string_view head_text = received.substr(0, received.find("\r\n\r\n"));
  if (const auto query = query_to_forward(head_text);
      query && (head.verdict != CallbackHeadVerdict::Forward || head.query != *query)) {
    fuzz::fault("a request for the callback not forwarded as it is");
  }
  if (head.verdict != CallbackHeadVerdict::Forward) {
    if (!head.query.empty()) fuzz::fault("a refused request carries a query");
    return 0;
  }
  const std::string_view first_line = head_text.substr(0, head_text.find("\r\n"));
  bool line_ok = false;
  for (const char* version : {" HTTP/1.0", " HTTP/1.1"}) {
    if (first_line == "GET /callback?" + head.query + version || (head.query.empty() && first_line == std::string("GET /callback") + version))
      line_ok = true;
  }
  if (!line_ok) fuzz::fault("forwarded with another request line, version or query");
  if (host_lines(head_text) != std::vector<std::string_view>{"127.0.0.1:43117"}) {
    fuzz::fault("forwarded without exactly one Host line naming our port in the head");
  }

  const bool gate = callback_state_matches(head.query, expected_state);
  if (gate != gate_passes(head.query)) fuzz::fault("the state gate judged otherwise");
  const CallbackVerdict verdict = parse_callback_query(head.query, expected_state);
  if (verdict != verdict_here(head.query)) fuzz::fault("a callback query judged otherwise");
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
