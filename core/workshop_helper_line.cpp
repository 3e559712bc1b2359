/*
 * Translates between the helper's status lines and HelperLine values, in both directions. Reading
 * finds the marker, splits what follows into words, and picks the form by its first word and the
 * exact word count; one bad field refuses the line. Writing puts the marker before the text of the
 * variant's current form. The fail words appear in both problem_of and fail_word, and the two must
 * stay in step.
 */
#include "core/workshop_helper_line.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace kelo {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Runs of separators produce no empty words, so a trailing carriage return or line feed does not
// change the word count that parse_helper_line checks.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_separator(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // std::from_chars takes no plus sign, so one is removed here. A second one, as in "++5", then
  // fails the digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits are already checked, so what fails here is a value too large for T.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = parse_unsigned<std::uint64_t>(s);
  // parse_unsigned would accept a plus of its own, so "-+5" has to be refused here. A magnitude
  // implies that s is not empty, which makes front() valid.
  if (!magnitude || s.front() == '+') return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (negative) {
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (*magnitude > max + 1) return std::nullopt;
    // Negated in 64 bits, because the magnitude 2147483648 does not fit the 32-bit type before the
    // sign is applied.
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<std::int32_t>(*magnitude);
}

WorkshopProblem problem_of(std::string_view word) {
  if (word == "unsupported") return workshop::Unsupported{};
  if (word == "steam") return workshop::SteamUnavailable{};
  if (word == "signed-out") return workshop::SignedOut{};
  if (word == "stalled") return workshop::Stalled{};
  // Any other word lands here, including the "helper" that fail_word writes, so an unfamiliar word
  // still reads as a failure instead of losing the line.
  return workshop::HelperFailed{};
}

}  // namespace

std::optional<std::string> parse_workshop_id(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  // Parsed only to check the range. The text itself is returned, so "007" keeps its zeros; a
  // leading plus was already refused by the digit test.
  if (!parse_unsigned<std::uint64_t>(text)) return std::nullopt;
  return std::string(text);
}

std::optional<HelperLine> parse_helper_line(std::string_view text) {
  // Whatever stands before the marker is ignored, so a status line is found even behind other
  // output on the same line.
  const auto at = text.find(helper_line_marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto words = words_of(text.substr(at + helper_line_marker.size()));
  if (words.empty()) return std::nullopt;
  const std::string_view kind = words[0];
  // The count is exact: "ready" with an extra word matches no form and yields nothing.
  if (kind == "ready" && words.size() == 1) return helper::Ready{};
  if (kind == "done" && words.size() == 1) return helper::Done{};
  if (kind == "fail" && words.size() == 2) return helper::Fail{problem_of(words[1])};
  if (kind == "error" && words.size() == 3) {
    auto id = parse_workshop_id(words[1]);
    const auto result = parse_i32(words[2]);
    // Checked before the id is moved out, as dereferencing an empty optional is undefined.
    if (!id || !result) return std::nullopt;
    return helper::Error{std::move(*id), *result};
  }
  if (kind == "item" && words.size() == 5) {
    auto id = parse_workshop_id(words[1]);
    // These numbers may carry a leading plus, unlike the id. Each is limited by its field's type,
    // so a phase above 4294967295 refuses the whole line.
    const auto phase = parse_unsigned<std::uint32_t>(words[2]);
    const auto downloaded = parse_unsigned<std::uint64_t>(words[3]);
    const auto total = parse_unsigned<std::uint64_t>(words[4]);
    if (!id || !phase || !downloaded || !total) return std::nullopt;
    return helper::Item{std::move(*id), *phase, *downloaded, *total};
  }
  return std::nullopt;
}

namespace {

std::string_view fail_word(const WorkshopProblem& p) {
  struct Words {
    std::string_view operator()(const workshop::Unsupported&) const { return "unsupported"; }
    std::string_view operator()(const workshop::SteamUnavailable&) const { return "steam"; }
    std::string_view operator()(const workshop::SignedOut&) const { return "signed-out"; }
    // A fail line has no room for the item's payload.
    std::string_view operator()(const workshop::ItemFailed&) const { return "helper"; }
    std::string_view operator()(const workshop::Stalled&) const { return "stalled"; }
    std::string_view operator()(const workshop::HelperFailed&) const { return "helper"; }
  };
  // std::visit needs an overload for every alternative, so a new problem type fails to compile
  // until it is given a word.
  return std::visit(Words{}, p);
}

}  // namespace

std::string helper_line(const HelperLine& line) {
  struct Forms {
    std::string operator()(const helper::Ready&) const { return "ready"; }
    std::string operator()(const helper::Item& i) const {
      return fmt::format("item {} {} {} {}", i.id, i.phase, i.downloaded, i.total);
    }
    std::string operator()(const helper::Error& e) const { return fmt::format("error {} {}", e.id, e.result); }
    std::string operator()(const helper::Fail& f) const { return fmt::format("fail {}", fail_word(f.problem)); }
    std::string operator()(const helper::Done&) const { return "done"; }
  };
  // No line feed is added; the caller has to end the line.
  return std::string(helper_line_marker) + std::visit(Forms{}, line);
}

}  // namespace kelo
