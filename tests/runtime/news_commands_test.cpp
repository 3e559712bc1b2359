/*
 * Runs the news commands and the VPN bypass command on a started coordinator and checks what the
 * player sees, what is logged and what reaches the disk. Opening a post looks it up in the held
 * news, hands its link to xdg-open on a blocking pool thread and marks it read only if that
 * worked. The tests put posts into the state on the strand and publish them, then read the outcome
 * from the snapshot. A fake xdg-open on PATH records its runs, so no browser is needed.
 */
#include <future>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/command_handlers.hpp"
#include "runtime/coordinator.hpp"
#include "tests/runtime/coordinator_support.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/runtime/fake_steam.hpp"
#include "tests/support/fake_programs.hpp"

namespace kelo {
namespace {

using testing::CoordinatorHarness;

// Where the player's read marks are kept.
std::filesystem::path read_marks_file(const CoordinatorHarness& h) { return h.dir / "state" / "news" / "read.json"; }

TEST(NewsCommands, UnknownPostsAndEmptyMarksChangeNothing) {
  CoordinatorHarness h;
  auto c = h.start();
  // An equal sequence number at the end shows that neither command published a new snapshot.
  const auto seq = c->snapshot().seq;
  auto marked = testing::run_task(h.threads, mark_news_read_command(c, {}));
  EXPECT_TRUE(marked);
  auto opened = testing::run_task(h.threads, open_news_command(c, "site:nothing", Language::En));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Problem::of(ProblemCode::NewsNotFound));
  EXPECT_EQ(c->snapshot().seq, seq);
  EXPECT_FALSE(std::filesystem::exists(read_marks_file(h)));
}

FeedPost site_post(std::string id, std::uint64_t date) {
  FeedPost p;
  p.id = std::move(id);
  p.source = NewsSource::Site;
  p.date = date;
  // The text exists in English only, so the tests open posts with Language::En. The id "fresh"
  // gives a link ending in /news/fresh, while the commands and the snapshot call the post
  // "site:fresh".
  p.texts["en"] = FeedText{"Title " + p.id, "Summary", "https://kelo.example/news/" + p.id, false};
  return p;
}

// The site feed as the news loop holds it after two refreshes: "old" was there first and counts
// as read, "fresh" came later and is unread.
void hold_site_news(Coordinator& c) {
  testing::on_strand(c, [](CoordinatorState& s) {
    // The two steps matter: posts of the first document count as read, so one document holding
    // both would leave nothing unread to test with.
    s.news.put_document(NewsSource::Site, NewsFeed{{site_post("old", 10)}, 100, 0});
    s.news.put_document(NewsSource::Site, NewsFeed{{site_post("fresh", 20), site_post("old", 10)}, 200, 0});
  });
  // shown_unread looks at the snapshot, which does not show the new posts until they are
  // published.
  testing::in_strand(c, [&] { return c.publish(); });
}

bool shown_unread(Coordinator& c, std::string_view id) {
  for (const auto& post : c.snapshot().news.posts)
    if (post.id == id) return post.unread;
  // A post that is not shown fails the test here, so the false returned below cannot pass for
  // "read".
  ADD_FAILURE() << id << " is not shown";
  return false;
}

TEST(NewsCommands, OpeningAPostHandsItsLinkToTheBrowserAndMarksItRead) {
  testing::FakePrograms programs;
  programs.add("xdg-open");
  CoordinatorHarness h;
  auto c = h.start();
  hold_site_news(*c);
  ASSERT_TRUE(shown_unread(*c, "site:fresh"));

  auto opened = testing::run_task(h.threads, open_news_command(c, "site:fresh", Language::En));
  ASSERT_TRUE(opened) << debug_text(opened.error());
  EXPECT_EQ(*opened, nlohmann::json(nullptr));
  const auto runs = programs.wait_for_runs("xdg-open");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"https://kelo.example/news/fresh"});
  EXPECT_FALSE(shown_unread(*c, "site:fresh"));
  EXPECT_NE(testing::read_file(read_marks_file(h)).find("site:fresh"), std::string::npos);
}

TEST(NewsCommands, AnOpenerThatCannotStartIsAnActionFailureAndThePostStaysUnread) {
  testing::FakePrograms programs;  // PATH holds only a folder without "xdg-open"
  testing::ScopedEnv path("PATH", programs.dir().string());
  CoordinatorHarness h;
  auto c = h.start();
  hold_site_news(*c);

  auto opened = testing::run_task(h.threads, open_news_command(c, "site:fresh", Language::En));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ProblemCode::ActionFailed);
  EXPECT_EQ(opened.error().action, Action::OpenNews);
  // The failure has to come from the start itself, not from the time limit. The system's wording
  // is left open: it must only be non-empty and the same in the log.
  EXPECT_NE(opened.error().detail, "timed out");
  EXPECT_FALSE(opened.error().detail.empty());
  EXPECT_TRUE(shown_unread(*c, "site:fresh"));
  const std::string log = h.wait_for_log("OpenNews failed: ");
  EXPECT_NE(log.find("OpenNews failed: " + opened.error().detail), std::string::npos) << log;
}

TEST(NewsCommands, AnOpenerThatGetsNoTurnInTimeTimesOutAndNeverOpensLate) {
  testing::FakePrograms programs;
  programs.add("xdg-open");
  CoordinatorHarness h;
  // One blocking thread, held by other work for longer than a player's action may take.
  h.pool = std::make_shared<async::BlockingPool>(1);
  // A shared_future can be copied into the held job, where a plain future could only be moved. If
  // an assertion ends the test early, release is destroyed before the harness, which also makes
  // the future ready and frees the thread.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  h.pool->submit("held", [released](std::stop_token) { released.wait(); });
  auto c = h.start();
  hold_site_news(*c);

  auto opened = testing::run_task(h.threads, open_news_command(c, "site:fresh", Language::En));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Problem::action_failed(Action::OpenNews, "timed out"));
  EXPECT_TRUE(shown_unread(*c, "site:fresh"));
  EXPECT_NE(h.wait_for_log("OpenNews failed: timed out").find("OpenNews failed: timed out"), std::string::npos);

  // The step gets its turn after the player was told it failed: the browser stays shut.
  release.set_value();
  // The thread is free now, so a step that still went ahead would start xdg-open within this half
  // second.
  EXPECT_TRUE(programs.wait_for_runs("xdg-open", 1, std::chrono::milliseconds(500)).empty());
}

TEST(NetworkCommands, VpnBypassOffForgetsTheRecordedState) {
  CoordinatorHarness h;
  auto c = h.start();
  // A recorded state is put in first, so the test can tell that switching the bypass on keeps it
  // and only switching it off clears it.
  testing::on_strand(c, [](CoordinatorState& s) { s.vpn_bypass = VpnBypassState{}; });
  auto on = testing::run_task(h.threads, set_vpn_bypass_command(c, true));
  ASSERT_TRUE(on);
  testing::on_strand(c, [](CoordinatorState& s) { EXPECT_TRUE(s.vpn_bypass.has_value()); });
  auto off = testing::run_task(h.threads, set_vpn_bypass_command(c, false));
  ASSERT_TRUE(off);
  testing::on_strand(c, [](CoordinatorState& s) {
    EXPECT_FALSE(s.vpn_bypass.has_value());
    EXPECT_FALSE(s.settings.vpn_bypass);
  });
  EXPECT_NE(h.wait_for_log("vpn bypass: off").find("vpn bypass: off"), std::string::npos);
}

}  // namespace
}  // namespace kelo
