/*
 * Checks the HTML page that reports the outcome of a sign-in, and the content security policy that
 * goes with it. Two pages are compared byte for byte with stored goldens, while the other
 * languages are checked for the marks that tell success from failure. The policy must carry the
 * hash of the page's own style, which openssl computes independently.
 */
#include "core/signin_page.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/child_program.hpp"

namespace kelo {
namespace {

std::string read_golden(const std::string& name) {
  // The path is relative, so the tests must run in the directory that holds golden. A missing file
  // gives an empty string, which the caller asserts against before comparing.
  std::ifstream in("golden/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text between the page's style tags.
std::string style_of(const std::string& page) {
  const auto open = page.find("<style>");
  const auto close = page.find("</style>");
  if (open == std::string::npos || close == std::string::npos) return {};
  return page.substr(open + 7, close - open - 7);
}

TEST(ResultPage, MatchesTheGoldensOfTwoLanguages) {
  const std::string ru_ok = read_golden("signin_page_ru_ok.html");
  const std::string de_fail = read_golden("signin_page_de_fail.html");
  ASSERT_FALSE(ru_ok.empty());
  ASSERT_FALSE(de_fail.empty());
  EXPECT_EQ(result_page_html(true, Language::Ru), ru_ok);
  EXPECT_EQ(result_page_html(false, Language::De), de_fail);
}

TEST(ResultPage, EveryLanguageAndOutcomeIsItsOwnPage) {
  for (Language l : kLanguages) {
    const std::string ok = result_page_html(true, l);
    const std::string fail = result_page_html(false, l);
    EXPECT_NE(ok, fail);
    EXPECT_NE(ok.find(fmt::format("<html lang=\"{}\">", language_code(l))), std::string::npos);
    EXPECT_NE(ok.find("<body class=\"ok\">"), std::string::npos);
    EXPECT_NE(fail.find("<body class=\"fail\">"), std::string::npos);
    EXPECT_NE(ok.find("M4.5 8.3l2.3 2.3 4.7-5"), std::string::npos);
    EXPECT_NE(fail.find("M5.5 5.5l5 5M10.5 5.5l-5 5"), std::string::npos);
    EXPECT_EQ(style_of(ok), result_page_style());
    // Nothing is loaded from anywhere.
    for (const char* load : {"src=", "href=", "url(", "@import", "<script"}) {
      EXPECT_EQ(ok.find(load), std::string::npos) << load;
    }
  }
  EXPECT_NE(result_page_html(true, Language::Uk).find("пов\u2019язано"), std::string::npos);
  EXPECT_NE(result_page_html(false, Language::En).find("<title>Sign-in failed \u00b7 KELO</title>"),
            std::string::npos);
}

TEST(ResultPageCsp, HashIsTheOneOpensslGivesForTheStyle) {
  const std::string style = style_of(result_page_html(false, Language::Cs));
  // The leading :: is needed, because inside kelo plain testing means kelo::testing.
  const std::string path = ::testing::TempDir() + "signin_page_style.css";
  {
    // Binary mode keeps the bytes as they are, since the hash covers each one. The block closes
    // the file before openssl reads it.
    std::ofstream out(path, std::ios::binary);
    out << style;
  }
  const auto run = testing::run_shell("openssl dgst -sha256 -binary '" + path + "' | base64", std::chrono::seconds(30));
  ASSERT_EQ(run.status, 0) << run.output;
  std::string digest = run.output.text;
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  // A SHA-256 digest has 32 bytes, which base64 writes in 44 characters. This also catches a
  // failed openssl, as a pipeline normally reports only the status of its last command.
  ASSERT_EQ(digest.size(), 44u);
  EXPECT_EQ(result_page_csp(), "default-src 'none'; style-src 'sha256-" + digest + "'");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kelo
