#include "core/log_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utc_timestamp.hpp"

namespace kelo {

namespace {

// Index of the double quote that closes a quoted text whose content starts at `i`; a backslash
// takes the next character with it, as in the debug quoting of texts. npos when nothing closes it.
std::size_t closing_quote(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Index of the end of a bare argument's value starting at `i`: the white space before the next
// argument (one that begins with "-"), or the end of the text. A blank inside a password does not
// end it.
std::size_t end_of_bare_value(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const std::size_t space = text::white_space_length(text, i);
    if (space == 0) {
      ++i;
      continue;
    }
    std::size_t next = i + space;
    while (next < text.size()) {
      const std::size_t more = text::white_space_length(text, next);
      if (more == 0) break;
      next += more;
    }
    if (next < text.size() && text[next] == '-') return i;
    i = next;
  }
  return text.size();
}

}  // namespace

std::string log_timestamp(std::int64_t unix_seconds) {
  return utc_timestamp_text(unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(unix_seconds));
}

std::string mask_password_values(std::string_view text) {
  static constexpr std::string_view marker = "-password=";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = text.find(marker, i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at + marker.size() - i));
    out.append("***");
    i = at + marker.size();
    if (at > 0 && text[at - 1] == '"') {
      // The whole argument is quoted: its value ends where the quote closes; the quote stays.
      i = std::min(closing_quote(text, i), text.size());
    } else if (i < text.size() && text[i] == '"') {
      // A quoted value goes with its quotes.
      const std::size_t close = closing_quote(text, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      i = end_of_bare_value(text, i);
    }
  }
  out.append(text.substr(i));
  return out;
}

std::string single_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace kelo
