/*
 * Checks the Base64 encoder and the data URL built with it, where leading bytes decide the picture
 * type and unsuitable input gives no URL.
 */
#include "core/image_data_url.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(EncodeBase64, StandardVectors) {
  // The explicit length of 4 keeps the zero byte, at which a plain literal would end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_base64(in), out) << in;
}

TEST(ImageDataUrl, SignatureAndSize) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  const std::string jpeg = "\xFF\xD8\xFF";
  EXPECT_EQ(image_data_url(png + "ab"), "data:image/png;base64,iVBORw0KGgphYg==");
  EXPECT_EQ(image_data_url(jpeg + "\xE0"), "data:image/jpeg;base64,/9j/4A==");
  EXPECT_EQ(image_data_url(png.substr(0, 7)), std::nullopt);
  EXPECT_EQ(image_data_url("GIF89a"), std::nullopt);
  EXPECT_EQ(image_data_url(""), std::nullopt);
  // The limit is inclusive: max_picture_bytes passes, one byte more is refused.
  std::string largest = png;
  largest.resize(max_picture_bytes, 'x');
  EXPECT_TRUE(image_data_url(largest).has_value());
  largest.push_back('x');
  EXPECT_EQ(image_data_url(largest), std::nullopt);
}

}  // namespace
}  // namespace kelo
