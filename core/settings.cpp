/*
 * Converts the settings record to and from JSON and checks a player name. Parsing looks at the
 * kind of the value, reads it through the field table in settings_record, then finishes the
 * source; a failure in these steps returns the reader's message instead of a record. The members
 * are listed separately in write_members, settings_record and settings_text, so a new setting has
 * to be added to each of them.
 */
#include "core/settings.hpp"

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kelo {

void write_members(json::Members& m, const Settings& s) {
  m("profile_name", s.profile_name)("language", s.language)("server_id", s.server_id);
  m("auto_update", s.auto_update)("steam_restart_auto", s.steam_restart_auto);
  m("auto_download_mods", s.auto_download_mods)("mods_consent", s.mods_consent)("ru_relay", s.ru_relay);
  m("vpn_bypass", s.vpn_bypass);
}


namespace {

// Null or exactly one of the six codes; nothing else (in particular no map form).
json::Field<Settings> language_field() {
  // Built by hand instead of with json::optional so that the kind of the value is tested before
  // the language codec sees it.
  json::Field<Settings> f;
  f.key = "language";
  f.presence = json::Presence::Optional;
  f.read = [](Settings& s, json::Source& src) -> json::Result<void> {
    auto kind = src.peek();
    if (!kind) return tl::unexpected(std::move(kind.error()));
    if (*kind == json::Kind::Null) {
      // The null has to be consumed before returning, so that the reader can go on to the next
      // member.
      if (auto r = src.skip(); !r) return r;
      s.language.reset();
      return {};
    }
    if (*kind != json::Kind::String) return tl::unexpected(src.invalid_type("a language code"));
    auto v = json::Codec<Language>::read(src);
    if (!v) return tl::unexpected(std::move(v.error()));
    s.language = *v;
    return {};
  };
  // A missing key ends in the same state as null: no language chosen.
  f.fill_missing = [](Settings& s) { s.language.reset(); };
  return f;
}

const json::Record<Settings>& settings_record() {
  // Built on the first call and shared by later ones. Unknown keys are ignored, and the defaults
  // here fill keys that a settings object lacks.
  static const json::Record<Settings> r{
      "Settings",
      json::UnknownKeys::Ignore,
      {
          json::optional("profile_name", &Settings::profile_name),
          language_field(),
          json::optional("server_id", &Settings::server_id),
          json::with_default("auto_update", &Settings::auto_update, false),
          json::with_default("steam_restart_auto", &Settings::steam_restart_auto, false),
          json::with_default("auto_download_mods", &Settings::auto_download_mods, true),
          json::with_default("mods_consent", &Settings::mods_consent, true),
          json::with_default("ru_relay", &Settings::ru_relay, false),
          json::with_default("vpn_bypass", &Settings::vpn_bypass, false),
      }};
  return r;
}

json::Out optional_text(const std::optional<std::string>& s) {
  return s ? json::Out(*s) : json::Out(nullptr);
}

}  // namespace

tl::expected<Settings, std::string> parse_settings(std::string_view text) {
  json::Source src(text);
  auto kind = src.peek();
  if (!kind) return tl::unexpected(kind.error().text());
  // Only the object form: an array of the values in order is not a settings file.
  if (*kind != json::Kind::Object) return tl::unexpected(src.invalid_type("struct Settings").text());
  auto s = json::read_record(src, settings_record());
  if (!s) return tl::unexpected(s.error().text());
  // Runs after the record is complete; an error here discards settings that were read
  // successfully.
  if (auto r = src.finish(); !r) return tl::unexpected(r.error().text());
  return std::move(*s);
}

std::string settings_text(const Settings& s) {
  json::Out out = json::Out::object();
  // Unset values are written as null rather than left out, and the reader turns null back into
  // unset.
  out["profile_name"] = optional_text(s.profile_name);
  out["language"] = s.language ? json::Out(std::string(language_code(*s.language))) : json::Out(nullptr);
  out["server_id"] = optional_text(s.server_id);
  out["auto_update"] = s.auto_update;
  out["steam_restart_auto"] = s.steam_restart_auto;
  out["auto_download_mods"] = s.auto_download_mods;
  out["mods_consent"] = s.mods_consent;
  out["ru_relay"] = s.ru_relay;
  out["vpn_bypass"] = s.vpn_bypass;
  return json::to_pretty_text(out);
}

tl::expected<std::string, ProfileNameError> check_profile_name(std::string_view text) {
  // Trimming comes before the checks, so outer spaces do not count towards the length and a name
  // of spaces alone is Empty.
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return tl::unexpected(ProfileNameError::Empty);
  const auto chars = utf8::decode(trimmed);
  // The limit is in code points: 32 Cyrillic letters take 64 bytes in UTF-8 and still pass.
  if (chars.size() > 32) return tl::unexpected(ProfileNameError::TooLong);
  for (char32_t c : chars) {
    if (c <= 0x1F || c == U'"' || c == U'\\' || (c >= 0x7F && c <= 0x9F))
      return tl::unexpected(ProfileNameError::BadCharacter);
  }
  return std::string(trimmed);
}

}  // namespace kelo
