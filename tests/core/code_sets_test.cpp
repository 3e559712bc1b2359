/*
 * Pins the JSON names of the language, sky, closing reason and news source sets in both
 * directions: from value to text through the code functions or the name tables, and from text to
 * value through json::from_text. The helper check_every_name walks three of the sets from a list
 * of pairs. Languages have a test of their own, since it takes the values from kLanguages and so
 * fixes the order of that list too.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/closed.hpp"
#include "core/json_record.hpp"
#include "core/language.hpp"
#include "core/news.hpp"
#include "core/weather.hpp"

namespace kelo {
namespace {

TEST(Language, ReadFromItsCodeInOrder) {
  // The index pairs this list with kLanguages, whose size bounds the loop, so codes needs an entry
  // for each language there, in the same order.
  const char* codes[] = {"ru", "en", "uk", "pl", "cs", "de"};
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    EXPECT_EQ(language_code(kLanguages[i]), codes[i]);
    auto got = json::from_text<Language>(std::string("\"") + codes[i] + "\"");
    ASSERT_TRUE(got.has_value()) << codes[i];
    EXPECT_EQ(*got, kLanguages[i]);
  }
  // Case counts: "en" is read above while "EN" is refused, and the message quotes the text as it
  // was received.
  auto bad = json::from_text<Language>("\"EN\"");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("unknown variant `EN`"), std::string::npos) << bad.error().text();
}

TEST(CodeSets, SerializedNames) {
  EXPECT_EQ(sky_code(Sky::Clear), "CLEAR");
  EXPECT_EQ(sky_code(Sky::Snow), "SNOW");
  EXPECT_EQ(closed_code(Closed::Restart), "RESTART");
  EXPECT_EQ(closed_code(Closed::Other), "OTHER");
  auto source = json::from_text<NewsSource>("\"STEAM\"");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(*source, NewsSource::Steam);
}

// Every name of a set is written as listed and read back to the same value.
template <class E>
void check_every_name(const std::vector<std::pair<E, const char*>>& names) {
  // The loop visits listed pairs only, so without this comparison a name added to the set but not
  // to the list would go unnoticed.
  ASSERT_EQ(enum_names(json::Tag<E>{}).size(), names.size());
  for (const auto& [value, code] : names) {
    SCOPED_TRACE(code);
    // The enumerator's number is the index into the name table, so reordering the enumerators
    // without the table breaks this line.
    EXPECT_EQ(enum_names(json::Tag<E>{})[static_cast<std::size_t>(value)], code);
    const auto read = json::from_text<E>(std::string("\"") + code + "\"");
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, value);
  }
}

TEST(CodeSets, EveryNameOfEachSet) {
  check_every_name<Sky>({{Sky::Clear, "CLEAR"},
                         {Sky::Cloudy, "CLOUDY"},
                         {Sky::Overcast, "OVERCAST"},
                         {Sky::Fog, "FOG"},
                         {Sky::Rain, "RAIN"},
                         {Sky::Snow, "SNOW"}});
  check_every_name<Closed>({{Closed::Restart, "RESTART"},
                            {Closed::Starting, "STARTING"},
                            {Closed::ByAdmin, "BY_ADMIN"},
                            {Closed::Down, "DOWN"},
                            {Closed::Other, "OTHER"}});
  check_every_name<NewsSource>({{NewsSource::Site, "SITE"}, {NewsSource::Steam, "STEAM"}});

  // These are the enumerator spellings, apart from the JSON names: ByAdmin here, BY_ADMIN there.
  const std::pair<Closed, const char*> debug_names[] = {{Closed::Restart, "Restart"},
                                                        {Closed::Starting, "Starting"},
                                                        {Closed::ByAdmin, "ByAdmin"},
                                                        {Closed::Down, "Down"},
                                                        {Closed::Other, "Other"}};
  for (const auto& [value, name] : debug_names) EXPECT_EQ(closed_name(value), name);
}

}  // namespace
}  // namespace kelo
