#include <gtest/gtest.h>

#include "core/closed.hpp"
#include "core/json_record.hpp"
#include "core/language.hpp"
#include "core/news.hpp"
#include "core/weather.hpp"

namespace kelo {
namespace {

TEST(Language, ReadFromItsCodeInOrder) {
  const char* codes[] = {"ru", "en", "uk", "pl", "cs", "de"};
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    EXPECT_EQ(language_code(kLanguages[i]), codes[i]);
    auto got = json::from_text<Language>(std::string("\"") + codes[i] + "\"");
    ASSERT_TRUE(got.has_value()) << codes[i];
    EXPECT_EQ(*got, kLanguages[i]);
  }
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

}  // namespace
}  // namespace kelo
