// The HTTP proxy's answer to the voice client's CONNECT: only "200" on HTTP/1.0 or 1.1 opens the
// tunnel. The status line (the input up to its first CR LF) is also read by an independent HTTP
// parser (Boost.Beast): where the line holds no control character both agree, and a refusal's
// text shows nothing but printable ASCII.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "tests/fuzz/support/fuzz_signer.hpp"
#include "voice/room/signalling/proxy_answer.hpp"

namespace {

namespace http = boost::beast::http;

// True when the parser reads `line` as the status line of a "200" answer on HTTP/1.0 or 1.1. A
// line that ends right after its code is given the space the grammar wants before an empty
// reason: ours reads it either way, as clients commonly do.
bool tunnel_by_parser(std::string_view line) {
  const bool bare = line.size() == 12 && line.substr(0, 7) == "HTTP/1." && line[8] == ' ';
  const std::string head = std::string(line) + (bare ? " " : "") + "\r\n\r\n";
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) return false;
  const auto& answer = parser.get();
  return answer.result_int() == 200 && (answer.version() == 10 || answer.version() == 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::voice::room;
  const std::string_view head = kelo::fuzz::as_text(data, size);
  const auto verdict = read_proxy_answer(head);
  if (!verdict) {
    const std::string& text = verdict.error();
    if (!text.starts_with("the proxy refused the tunnel: ")) kelo::fuzz::fault("a refusal without its reason");
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7e; })) {
      kelo::fuzz::fault("a refusal that shows unprintable bytes");
    }
  }
  const std::string_view line = head.substr(0, head.find("\r\n"));
  if (verdict && !(line.starts_with("HTTP/1.0 200") || line.starts_with("HTTP/1.1 200"))) {
    kelo::fuzz::fault("a tunnel opened without a 200 answer");
  }
  const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
  if (plain && verdict.has_value() != tunnel_by_parser(line)) {
    kelo::fuzz::fault("the answer judged otherwise than by an independent parser");
  }
  return 0;
}
