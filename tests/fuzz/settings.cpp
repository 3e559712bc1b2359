// The player's settings file. The first byte picks the case:
//  - a text: settings it reads write a text that reads back to them and is written the same
//    again; where an independent JSON reader (nlohmann-json) reads the text too, without repeated
//    keys, each of the nine keys means the same to both (absent keys their defaults); a text
//    that gives one of the nine keys twice is refused;
//  - settings made from the bytes write a text that reads back to them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;

void check_round_trip(const Settings& settings) {
  const std::string text = settings_text(settings);
  const auto again = parse_settings(text);
  if (!again) fuzz::fault("a written settings file does not read");
  if (*again != settings) fuzz::fault("settings do not read back");
  if (settings_text(*again) != text) fuzz::fault("settings are not written the same again");
}

void check_optional_text(const nlohmann::json& doc, const char* key, const std::optional<std::string>& read) {
  if (!doc.contains(key) || doc[key].is_null()) {
    if (read) fuzz::fault("a text where the file has none");
  } else if (!doc[key].is_string() || read != doc[key].get<std::string>()) {
    fuzz::fault("a text read otherwise");
  }
}

void check_flag(const nlohmann::json& doc, const char* key, bool read, bool fallback) {
  const bool expected = doc.contains(key) ? (doc[key].is_boolean() ? doc[key].get<bool>() : !read) : fallback;
  if (read != expected) fuzz::fault("a flag read otherwise");
}

// The file's nine keys.
constexpr std::string_view keys[] = {"profile_name", "language",     "server_id", "auto_update", "steam_restart_auto",
                                     "auto_download_mods", "mods_consent", "ru_relay",  "vpn_bypass"};

void check_text(std::string_view text) {
  const auto settings = parse_settings(text);
  // Which of two values would count is a guess: a file that gives one of its keys twice is refused.
  if (const auto repeated = fuzz::repeated_outer_keys(text); settings && repeated) {
    for (std::string_view key : keys)
      if (repeated->contains(std::string(key))) fuzz::fault("a settings file with a repeated key read");
  }
  if (!settings) return;
  check_round_trip(*settings);
  const auto doc = fuzz::independent_json(text);
  if (!doc) return;
  if (!doc->is_object()) fuzz::fault("settings from a text that is no object");
  check_optional_text(*doc, "profile_name", settings->profile_name);
  check_optional_text(*doc, "server_id", settings->server_id);
  const std::optional<std::string> language =
      settings->language ? std::optional<std::string>(language_code(*settings->language)) : std::nullopt;
  check_optional_text(*doc, "language", language);
  check_flag(*doc, "auto_update", settings->auto_update, false);
  check_flag(*doc, "steam_restart_auto", settings->steam_restart_auto, false);
  check_flag(*doc, "auto_download_mods", settings->auto_download_mods, true);
  check_flag(*doc, "mods_consent", settings->mods_consent, true);
  check_flag(*doc, "ru_relay", settings->ru_relay, false);
  check_flag(*doc, "vpn_bypass", settings->vpn_bypass, false);
}

// A text made from the bytes after `at`, up to a 0xFF byte: valid UTF-8 (bad bytes replaced).
std::optional<std::string> take_text(std::string_view bytes, std::size_t& at, bool present) {
  const std::size_t end = std::min(bytes.find('\xff', at), bytes.size());
  std::string text = text::utf8_lossy(bytes.substr(at, end - at));
  at = end < bytes.size() ? end + 1 : end;
  if (!present) return std::nullopt;
  return text;
}

void check_made(std::string_view bytes) {
  if (bytes.empty()) return;
  const auto flags = static_cast<std::uint8_t>(bytes[0]);
  const auto pick = bytes.size() > 1 ? static_cast<std::uint8_t>(bytes[1]) : 0;
  std::size_t at = std::min<std::size_t>(2, bytes.size());
  Settings s;
  s.auto_update = flags & 1;
  s.steam_restart_auto = flags & 2;
  s.auto_download_mods = flags & 4;
  s.mods_consent = flags & 8;
  s.ru_relay = flags & 16;
  s.vpn_bypass = flags & 32;
  if (pick % 7 < 6) s.language = kLanguages[pick % 7];
  s.profile_name = take_text(bytes, at, flags & 64);
  s.server_id = take_text(bytes, at, flags & 128);
  check_round_trip(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::either_way(data, size, check_text, check_made);
  return 0;
}
