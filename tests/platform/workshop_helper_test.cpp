/*
 * Checks the text protocol between helper and launcher: first the parser on single lines, then the
 * pipe reader that cuts a byte stream into lines and sorts them into items and events. The parser
 * takes the first marker in its text, while the reader takes the last one on a line. The reader
 * also limits line length and list size, so a noisy helper cannot make it store without end.
 * read_all feeds it through a real pipe from a second thread.
 */
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/workshop_helper_line.hpp"
#include "platform/workshop_helper_output.hpp"

namespace kelo {
namespace {

using ::testing::ElementsAre;

const std::string M = std::string(helper_line_marker);

struct LineCase {
  std::string text;
  // Empty when the line has to be refused.
  std::optional<HelperLine> line;
};

TEST(ParseHelperLine, FormsAndRefusals) {
  // Spaces, tabs and line ends may separate or trail the words, but a vertical tab may not. Ids
  // keep their text ("007") yet must fit in 64 bits, so 18446744073709551616 is refused. An item's
  // first number is unsigned 32-bit, which rules out -1 and 4294967296, while an error's result is
  // signed 32-bit. An unknown word after "fail" becomes a helper failure; a missing word is
  // refused.
  const LineCase cases[] = {
      {M + "ready", helper::Ready{}},
      {M + "done", helper::Done{}},
      {"noise before " + M + "ready", helper::Ready{}},
      {M + "item 450814997 21 100 200", helper::Item{"450814997", 21, 100, 200}},
      {M + "item  007\t+5 0 18446744073709551615\r\n", helper::Item{"007", 5, 0, UINT64_MAX}},
      {M + "error 1559212036 -2147483648", helper::Error{"1559212036", INT32_MIN}},
      {M + "error 1559212036 +15", helper::Error{"1559212036", 15}},
      {M + "fail unsupported", helper::Fail{workshop::Unsupported{}}},
      {M + "fail steam", helper::Fail{workshop::SteamUnavailable{}}},
      {M + "fail signed-out", helper::Fail{workshop::SignedOut{}}},
      {M + "fail stalled", helper::Fail{workshop::Stalled{}}},
      {M + "fail helper", helper::Fail{workshop::HelperFailed{}}},
      {M + "fail anything", helper::Fail{workshop::HelperFailed{}}},
      // The first marker is read.
      {M + "ready " + M + "done", std::nullopt},
      {M + "done", helper::Done{}},
      {"ready", std::nullopt},
      {M, std::nullopt},
      {M + "ready now", std::nullopt},
      {M + "fail", std::nullopt},
      {M + "item abc 1 2 3", std::nullopt},
      {M + "item 1 -1 2 3", std::nullopt},
      {M + "item 1 1 2", std::nullopt},
      {M + "item 1 4294967296 2 3", std::nullopt},
      {M + "item 18446744073709551616 1 2 3", std::nullopt},
      {M + "error 1 2147483648", std::nullopt},
      {M + "error 1 2 3", std::nullopt},
      {M + "ready\v", std::nullopt},
      {M + "item 1\v2 3 4", std::nullopt},
      {"\x1e" "dzlready", std::nullopt},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(parse_helper_line(c.text), c.line) << c.text;
  }
}

struct Collected {
  std::vector<helper::Item> items;
  std::vector<HelperLine> events;
};

// Runs the reader over `output` written into a pipe by another thread.
Collected read_all(const std::string& output) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writing from a second thread keeps long output from blocking: a full pipe accepts more only
  // while the reader drains it. Closing the descriptor at the end is what lets the reader finish.
  std::thread writer([&, fd = fds[1]] {
    std::size_t sent = 0;
    while (sent < output.size()) {
      // write may take just part of the data, so the next round goes on from what was sent.
      const ssize_t n = ::write(fd, output.data() + sent, output.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  HelperOutput result;
  read_helper_output(fds[0], result);
  writer.join();
  EXPECT_TRUE(result.finished);
  return {result.items, result.events};
}

TEST(ReadHelperOutput, ItemsKeepTheLatestValuesPerId) {
  const auto out = read_all(M + "ready\n" + M + "item 1 1 0 10\n" + M + "item 2 1 0 5\n" +
                            M + "item 1 17 4 10\n" + M + "done\n");
  // The second report for "1" replaces the values in place, so "1" stays ahead of "2".
  EXPECT_THAT(out.items, ElementsAre(helper::Item{"1", 17, 4, 10}, helper::Item{"2", 1, 0, 5}));
  EXPECT_THAT(out.events, ElementsAre(HelperLine{helper::Ready{}}, HelperLine{helper::Done{}}));
}

TEST(ReadHelperOutput, NoiseLongLinesAndTrailingPartsAreDropped) {
  std::string text;
  text += std::string(2000, 'n') + "\n";                 // noise without a marker
  text += "steam_api: init " + M + "ready\n";             // noise before the marker
  text += std::string(700, 'x') + M + "fail steam\n";     // long noise, marker near the end
  text += M + "item 1 1 0 " + std::string(600, '1') + "\n";  // too long from its marker
  text += "\xff\xfe " + M + "done\n";                     // invalid bytes before the marker
  text += M + "fail \xff\n";                              // not UTF-8 after it
  text += M + "ready " + M + "done\n";                    // the last marker counts on the pipe
  text += M + "done";                                     // no line feed before the end
  const auto out = read_all(text);
  EXPECT_TRUE(out.items.empty());
  // In order these come from the "steam_api" line, the long noise before "fail steam", the line
  // with invalid bytes before its marker, and the line with two markers. The final "done" without
  // a line feed adds nothing.
  EXPECT_THAT(out.events, ElementsAre(HelperLine{helper::Ready{}},
                                      HelperLine{helper::Fail{workshop::SteamUnavailable{}}},
                                      HelperLine{helper::Done{}}, HelperLine{helper::Done{}}));
}

TEST(ReadHelperOutput, MarkerSplitAcrossReadSteps) {
  // 510 bytes of noise put the marker across the 512-byte step boundary.
  const auto out = read_all(std::string(510, 'n') + M + "ready\n");
  EXPECT_THAT(out.events, ElementsAre(HelperLine{helper::Ready{}}));
}

TEST(ReadHelperOutput, ListsAreBounded) {
  std::string text;
  for (int i = 1; i <= 257; ++i) text += M + "item " + std::to_string(i) + " 1 0 1\n";
  // The item list is full with 256 ids: the new id 257 is turned away again, but "1" is already
  // listed and still takes its new values.
  text += M + "item 257 1 0 1\n" + M + "item 1 4 1 1\n";
  // The 1025th event is the one "done". The list holds 1024 and keeps the earliest, so its last
  // entry is a "ready".
  for (int i = 0; i < 1025; ++i) text += M + (i == 1024 ? "done\n" : "ready\n");
  const auto out = read_all(text);
  ASSERT_EQ(out.items.size(), 256u);
  EXPECT_EQ(out.items.front(), (helper::Item{"1", 4, 1, 1}));
  EXPECT_EQ(out.items.back().id, "256");
  ASSERT_EQ(out.events.size(), 1024u);
  EXPECT_EQ(out.events.back(), HelperLine{helper::Ready{}});
}

}  // namespace
}  // namespace kelo
