// The interface language, serialized as its lower-case two-letter code.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/json_record.hpp"

namespace kelo {

enum class Language { Ru, En, Uk, Pl, Cs, De };

inline constexpr std::array<Language, 6> kLanguages = {Language::Ru, Language::En, Language::Uk,
                                                      Language::Pl, Language::Cs, Language::De};

// Index i names value i; a text that is none of these is refused as an unknown variant.
inline std::span<const std::string_view> enum_names(json::Tag<Language>) {
  static constexpr std::string_view names[] = {"ru", "en", "uk", "pl", "cs", "de"};
  return names;
}

// "ru", "en", "uk", "pl", "cs" or "de".
inline std::string_view language_code(Language l) {
  return enum_names(json::Tag<Language>{})[static_cast<std::size_t>(l)];
}

}  // namespace kelo
