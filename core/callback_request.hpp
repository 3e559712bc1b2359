// The loopback callback server's reading of one request head and the head of its answers. The
// server speaks just enough HTTP/1.x for a browser coming back from the site: a request whose
// Host is not exactly our own loopback address and port is refused, so a page on another origin
// that guesses the port cannot pass for the callback through DNS rebinding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelo {

// Largest request head accepted, in bytes, and the size of one read.
inline constexpr std::size_t callback_head_limit = 8192;
inline constexpr std::size_t callback_read_chunk = 1024;

// True once the bytes received hold the head's end (CR LF CR LF).
bool callback_head_complete(std::string_view received);

enum class CallbackHeadVerdict {
  Forward,           // a GET of the callback path: hand its query to the waiting attempt
  BadRequest,        // a malformed request line, or not exactly one Host "127.0.0.1:{port}" in the head
  NotFound,          // any other path
  MethodNotAllowed,  // the callback path with a method other than GET
};

struct CallbackHead {
  CallbackHeadVerdict verdict = CallbackHeadVerdict::BadRequest;
  std::string query;  // only with Forward
};

// Judges the received text (valid UTF-8) of one request: the request line (its version exactly
// "HTTP/1.0" or "HTTP/1.1"), then the Host header, then the path, then the method, so a wrong
// Host gives BadRequest whatever the path. Only the head counts: the CR LF separated lines after
// the first, up to the first blank line; what follows it is body.
CallbackHead judge_callback_head(std::string_view received, std::uint16_t port);

// The status texts the server answers with.
inline constexpr std::string_view status_ok = "200 OK";
inline constexpr std::string_view status_bad_request = "400 Bad Request";
inline constexpr std::string_view status_not_found = "404 Not Found";
inline constexpr std::string_view status_method_not_allowed = "405 Method Not Allowed";
// The policy of every error answer, which has no body.
inline constexpr std::string_view error_answer_policy = "default-src 'none'";

// The status text for an error verdict; empty for Forward.
std::string_view callback_error_status(CallbackHeadVerdict verdict);

// The answer's head: status line, content type, length, policy, nosniff, no referrer, no store
// and "Connection: close", each line ended by CR LF, then the empty line.
std::string http_answer_head(std::string_view status, std::size_t body_length, std::string_view policy);

}  // namespace kelo
