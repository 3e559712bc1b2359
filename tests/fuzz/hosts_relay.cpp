// The readers of the system's hosts file behind the BattlEye relay: its lines, one line's address
// and names, the launcher's own marked lines, and whether the relay is in effect. The input's
// first line is the relay address; the rest is the hosts text.
//  - the lines are the text cut at line feeds (a CR before one dropped) and join back to it;
//  - a line that reads gives an address and names that, written again, read the same;
//  - a line is the launcher's (marked) exactly when this file's own reading says so: the marker
//    as written, and only BattlEye's names after the address;
//  - taking the marked lines out leaves exactly the other lines, none of them marked;
//  - the relay's own lines are all marked, and appended after the unmarked lines they are in
//    effect exactly when no line before them maps BattlEye's content host.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hosts_relay.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The UTF-8 encodings of the Unicode white-space characters beyond ASCII.
constexpr std::string_view wide_spaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Our own reading of a line the launcher wrote: it holds "# KELO-Launcher" as written, and the
// part before its first "#", cut at white space, is an address and one or more names, each of
// them cdn.battleye.com, www.battleye.com or battleye.com in any letter case.
bool launcher_line(std::string_view line) {
  if (line.find("# KELO-Launcher") == std::string_view::npos) return false;
  std::string_view rest = line.substr(0, line.find('#'));
  std::vector<std::string> words(1);
  while (!rest.empty()) {
    std::size_t space = std::string_view(" \t\n\v\f\r").find(rest.front()) != std::string_view::npos ? 1 : 0;
    for (std::string_view wide : wide_spaces)
      if (rest.starts_with(wide)) space = wide.size();
    if (space > 0) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += rest.front();
      space = 1;
    }
    rest.remove_prefix(space);
  }
  if (words.back().empty()) words.pop_back();
  if (words.size() < 2) return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string lower = words[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "cdn.battleye.com" && lower != "www.battleye.com" && lower != "battleye.com") return false;
  }
  return true;
}

bool maps_content_host(std::string_view line) {
  const auto parsed = parse_hosts_line(line);
  return parsed && std::any_of(parsed->hosts.begin(), parsed->hosts.end(), [](const std::string& host) {
           return text::ascii_iequals(host, battleye_cdn_host);
         });
}

void check_lines(std::string_view hosts) {
  const auto lines = hosts_lines(hosts);
  std::string rebuilt;
  std::size_t at = 0;
  for (std::string_view line : lines) {
    if (line.find('\n') != std::string_view::npos) fuzz::fault("a line holds a line feed");
    // The line is the text up to the next line feed, less a CR right before it.
    const std::size_t nl = hosts.find('\n', at);
    std::string_view expected = hosts.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (nl != std::string_view::npos && expected.ends_with('\r')) expected.remove_suffix(1);
    if (line != expected) fuzz::fault("a line is not the text between line feeds");
    at = nl == std::string_view::npos ? hosts.size() : nl + 1;
  }
  if (at != hosts.size()) fuzz::fault("the lines end before the text");

  for (std::string_view line : lines) {
    const auto parsed = parse_hosts_line(line);
    if (!parsed) continue;
    if (parsed->address.empty() || parsed->hosts.empty()) fuzz::fault("a line read without address or name");
    std::string written = parsed->address;
    for (const std::string& host : parsed->hosts) {
      if (host.empty() || host.find('#') != std::string::npos) fuzz::fault("an empty name or one with a comment");
      written += " " + host;
    }
    if (parse_hosts_line(written) != parsed) fuzz::fault("a line does not read back");
  }

  std::vector<std::string_view> unmarked;
  for (std::string_view line : lines) {
    if (is_marked_hosts_line(line) != launcher_line(line)) fuzz::fault("a line misjudged as the launcher's or not");
    if (!launcher_line(line)) unmarked.push_back(line);
  }
  const std::string kept = hosts_without_marked_lines(hosts);
  if (kept != joined(unmarked)) fuzz::fault("taking the marked lines out changed others");
  if (hosts_has_marked_lines(kept)) fuzz::fault("a marked line is left");
  if (hosts_has_marked_lines(hosts) != (unmarked.size() != lines.size())) fuzz::fault("marked lines miscounted");
}

void check_relay(std::string_view relay, std::string_view hosts) {
  const auto address = parse_ip_literal(relay);
  if (!address) {
    const RelayFlags flags = battleye_relay_state(std::string(hosts), std::string(relay));
    if (flags.active) fuzz::fault("in effect without a relay address");
    return;
  }
  const std::string ours = hosts_relay_lines(relay);
  for (std::string_view line : hosts_lines(ours)) {
    if (!launcher_line(line)) fuzz::fault("a relay line that is not marked");
    if (parse_ip_literal(parse_hosts_line(line)->address) != address) fuzz::fault("a relay line of another address");
  }
  const std::string kept = hosts_without_marked_lines(hosts);
  const std::string written = kept.empty() ? ours : kept + "\n" + ours;
  const auto kept_lines = hosts_lines(kept);
  const bool shadowed = !kept.empty() && std::any_of(kept_lines.begin(), kept_lines.end(), maps_content_host);
  const RelayFlags flags = battleye_relay_state(written, std::string(relay));
  if (!flags.managed) fuzz::fault("the relay's lines are not seen");
  if (flags.active == shadowed) fuzz::fault("the relay's effect misjudged");
  if (battleye_relay_state(std::nullopt, std::string(relay)) != RelayFlags{}) fuzz::fault("a state without a file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nl = input.find('\n');
  const std::string_view relay = input.substr(0, nl);
  const std::string_view hosts = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  check_lines(hosts);
  check_relay(relay, hosts);
  return 0;
}
