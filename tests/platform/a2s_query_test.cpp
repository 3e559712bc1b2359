/*
 * Runs the A2S queries over real UDP sockets on the loopback and checks both what they return and
 * what they send. A FakeA2sServer is told in JSON how to behave; the test then calls a query and
 * compares the result, and often the datagrams the server recorded, with the expected bytes. The
 * timing tests rely on a resend about every 0.8 s, with bounds loose enough for a busy machine.
 * The closed port and resolver tests do without the fake server.
 */
#include "platform/a2s_query.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using namespace testing::a2s_bytes;
using testing::FakeA2sServer;
using testing::to_hex;
using json = nlohmann::json;

// The full datagrams a query opens with; tests compare them byte for byte with what the server
// received.
const std::string info_request = a2s::first_request(a2s::info_payload, false);
const std::string rules_request = a2s::first_request(a2s::rules_payload, true);
// None of the four bytes is zero, so building the string from a literal keeps them all.
const std::string challenge = "\x4b\x45\x4c\x4f";

std::string keyword_info() {
  Info in;
  // Read back as WorldTime{754, 40, 80}: 12:34 is 12 * 60 + 34 = 754 minutes, and the factors 4.0
  // and 8.0 are held in tenths.
  in.extra = extra_with_keywords("battleye,etm4.000000,entm8.000000,12:34");
  return info_payload(in);
}

// The steady clock keeps a change of the system time from upsetting the measured spans.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Drops the arrival times, which vary from run to run, so that whole exchanges can be compared.
std::vector<std::string> bytes_of(const std::vector<FakeA2sServer::Datagram>& got) {
  std::vector<std::string> out;
  for (const auto& d : got) out.push_back(d.bytes);
  return out;
}

// A script entry: the datagrams the server sends back to one request.
json replies(const std::vector<std::string>& datagrams) {
  // Starts as an array so that no datagrams gives an empty list; a default json value would be
  // null.
  json list = json::array();
  for (const auto& d : datagrams) list.push_back(to_hex(d));
  return list;
}

TEST(A2sQuery, DirectAnswerIsServedByTheFirstSend) {
  FakeA2sServer server(json{{"info", to_hex(keyword_info())}});
  const auto info = query_info("127.0.0.1", server.port());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "KELO Chernarus");
  EXPECT_EQ(info->players, 42);
  EXPECT_EQ(info->world_time, (WorldTime{754, 40, 80}));
  // Below the 0.8 s resend interval, so the answer belongs to the first send.
  EXPECT_LT(info->ping_ms, 800u);
  EXPECT_THAT(bytes_of(server.wait_for(1)), ::testing::ElementsAre(info_request));
}

TEST(A2sQuery, InfoAndModsWithChallengesAndSplitAnswers) {
  const std::vector<Mod> mods{{0x01020304, 1559212036, "CF"}, {0xff00ff00, 2545327648, "Dabs Framework"},
                              {7, 1564026768, "Community-Online-Tools"}};
  const auto blob = mod_blob(mods, false, 0x8001);
  FakeA2sServer server(json{{"info", to_hex(keyword_info())},
                        {"rules", to_hex(rules_payload(blob_rules(blob, 20)))},
                        {"challenge", to_hex(challenge)},
                        {"split", 60}});
  const auto answer = query_info_and_mods("127.0.0.1", server.port());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->info.map, "chernarusplus");
  EXPECT_EQ(answer->info.version, "1.26.159040");
  EXPECT_FALSE(answer->mods_incomplete);
  // The mods come back in the reverse of the order they were put in the blob, with the numeric id
  // turned into text and the hash moved last.
  EXPECT_EQ(answer->mods, (std::vector<RulesMod>{{"1564026768", "Community-Online-Tools", 7},
                                                 {"2545327648", "Dabs Framework", 0xff00ff00},
                                                 {"1559212036", "CF", 0x01020304}}));
  // The rules query opens with its own first request instead of reusing the challenge won by the
  // info query, so the exchange takes four requests.
  EXPECT_THAT(bytes_of(server.wait_for(4)),
              ::testing::ElementsAre(info_request, a2s::challenged_request(a2s::info_payload, challenge),
                                     rules_request, a2s::challenged_request(a2s::rules_payload, challenge)));
}

TEST(A2sQuery, ScriptedAnswers) {
  const std::string info = keyword_info();
  const std::string joined = whole(info);
  // Three consecutive pieces of the framed answer: bytes 0 to 29, 30 to 59 and the rest. The
  // answer must have at least 60 bytes, as substr throws when it starts past the end.
  const auto p0 = joined.substr(0, 30), p1 = joined.substr(30, 30), p2 = joined.substr(60);
  struct Case {
    const char* what;
    json script;
    std::string want_error;  // empty: the info is read
    // How many requests the server should see: 2 where the query has to answer a challenge, 1
    // elsewhere.
    std::size_t requests;
  };
  const std::string ch = whole("A" + challenge);
  // Each script holds one list of reply datagrams per request. In the first case part 0 arrives as
  // junk and then as p0, and the info must still read, so the later copy has to win. In the
  // second, the count under one id goes from 2 to 3: the part "old" must be forgotten and the
  // three new parts joined, while the part with id "zz99" is passed over. A malformed answer of an
  // accepted type ends the query with an error, whereas an unaccepted type is skipped and the wait
  // goes on.
  const std::vector<Case> cases{
      {"split parts out of order and duplicated",
       json::array({replies({split_part("ab01", 3, 2, p2), split_part("ab01", 3, 0, "junk"),
                             split_part("ab01", 3, 0, p0), split_part("ab01", 3, 1, p1)})}),
       "", 1},
      {"foreign answer id and a changed total",
       json::array({replies({split_part("ab01", 2, 0, "old"), split_part("zz99", 3, 1, "x"),
                             split_part("ab01", 3, 1, p1), split_part("ab01", 3, 2, p2),
                             split_part("ab01", 3, 0, p0)})}),
       "", 1},
      {"a part announcing no parts", json::array({replies({split_part("ab01", 0, 0, "x")})}), "short split reply", 1},
      {"an empty answer and an unaccepted type are skipped",
       json::array({replies({whole(""), whole("E\x00\x00"), "\xff\xff", joined})}), "", 1},
      {"a second challenge to the challenged request is ignored",
       json::array({replies({ch}), replies({whole("A\x01\x02\x03\x04"), joined})}), "", 2},
      {"a short A answer is final", json::array({replies({whole("A\x01\x02")})}), "bad A2S_INFO", 1},
      {"not an info answer", json::array({replies({whole("I\x11no zero")})}), "bad A2S_INFO", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeA2sServer server(json{{"script", c.script}});
    const auto got = query_info("127.0.0.1", server.port());
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->name, "KELO Chernarus");
      EXPECT_EQ(got->world_time, (WorldTime{754, 40, 80}));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want_error);
    }
    EXPECT_EQ(server.wait_for(c.requests).size(), c.requests);
  }
}

TEST(A2sQuery, OnlyTheQueriedServersDatagramsAreRead) {
  // A well-formed answer that differs in its name, so taking it for the server's own would show in
  // the name check below.
  Info impostor;
  impostor.name = "not the server";
  FakeA2sServer server(json{{"info", to_hex(keyword_info())},
                            {"delay_ms", 100},
                            {"foreign", json::array({to_hex(whole(info_payload(impostor)))})}});
  const auto info = query_info("127.0.0.1", server.port());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "KELO Chernarus");
}

// The info reads well here, but rules without a mod list fail the whole query: no partial answer
// is returned.
TEST(A2sQuery, BadRulesAnswer) {
  FakeA2sServer server(json{{"info", to_hex(keyword_info())}, {"rules", to_hex(rules_payload({{"dedicated", "1"}}))}});
  const auto got = query_info_and_mods("127.0.0.1", server.port());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "bad A2S_RULES");
}

TEST(A2sQuery, SilentServerGetsFourSendsThenTheDeadline) {
  FakeA2sServer server(json{{"script", json::array()}});
  const auto start = std::chrono::steady_clock::now();
  const auto got = query_info("127.0.0.1", server.port());
  const double took = seconds_since(start);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "A2S deadline");
  // Four sends 0.8 s apart start at about 0, 0.8, 1.6 and 2.4 s, and the query gives up at about 3
  // s.
  EXPECT_GE(took, 2.95);
  EXPECT_LT(took, 4.5);
  const auto sends = server.wait_for(4, 1s);
  ASSERT_EQ(sends.size(), 4u);
  for (std::size_t i = 1; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].bytes, info_request);
    const double gap = sends[i].at_ms - sends[i - 1].at_ms;
    // Arrival times: a busy machine may delay one datagram's arrival and shorten the next gap.
    EXPECT_GE(gap, 600) << i;
    EXPECT_LT(gap, 1400) << i;
  }
  // The single gaps may each shrink to 600 ms, which would allow 1800 ms in all; this holds the
  // sum near its nominal 3 * 800 = 2400 ms.
  EXPECT_GE(sends[3].at_ms - sends[0].at_ms, 2200);
}

TEST(A2sQuery, ChallengeThenSilenceAsksForANewChallenge) {
  FakeA2sServer server(json{{"info", to_hex(keyword_info())}, {"challenge", to_hex(challenge)}, {"answer_challenged", false}});
  const auto got = query_info("127.0.0.1", server.port());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "A2S deadline");
  const auto sent = bytes_of(server.wait_for(8, 500ms));
  // Plain and challenged requests alternate, one pair every 0.8 s (load may cost the last one).
  ASSERT_GE(sent.size(), 6u);
  // Four rounds of two requests fit before the deadline, hence 8 at most; 6 allows for one lost
  // round.
  ASSERT_LE(sent.size(), 8u);
  // After silence the query goes back to the plain request rather than repeating the challenged
  // one, so even places hold plain requests.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], i % 2 == 0 ? info_request : a2s::challenged_request(a2s::info_payload, challenge)) << i;
  }
}

TEST(A2sQuery, ProbeOfASilentServer) {
  FakeA2sServer server(json{{"script", json::array()}});
  const auto start = std::chrono::steady_clock::now();
  const auto probe = probe_alive("127.0.0.1", server.port());
  const double took = seconds_since(start);
  EXPECT_FALSE(probe.alive);
  // A probe sends twice and waits about 0.8 s after each, so it gives up near 1.6 s, well before a
  // full query would.
  EXPECT_GE(took, 1.55);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(server.wait_for(2, 1s).size(), 2u);

  FakeA2sServer live(json{{"info", to_hex(keyword_info())}, {"challenge", to_hex(challenge)}});
  const auto alive = probe_alive("127.0.0.1", live.port());
  EXPECT_TRUE(alive.alive);
  EXPECT_LT(alive.ping_ms, 800u);
}

TEST(A2sQuery, ClosedPortEndsAtOnceWithTheSystemError) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed port asks the system to pick a free one; getsockname then tells which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(probe);

  const auto start = std::chrono::steady_clock::now();
  const auto got = query_info("127.0.0.1", ntohs(addr.sin_port));
  ASSERT_FALSE(got.has_value());
  // On a connected UDP socket the ICMP port unreachable message comes back as this error, so the
  // query need not wait for its deadline.
  EXPECT_THAT(got.error(), ::testing::HasSubstr("Connection refused"));
  EXPECT_LT(seconds_since(start), 0.7);  // before any resend
}

TEST(A2sQuery, HostNamesGoThroughTheResolver) {
  // The server is asked to listen on IPv6 as well, since "localhost" may resolve to ::1.
  FakeA2sServer server(json{{"info", to_hex(keyword_info())}, {"ipv6", true}});
  const auto info = query_info("localhost", server.port());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "KELO Chernarus");

  // The skip leaves the test at once, so it stands after the localhost checks, which need no IPv6.
  if (!server.ipv6()) GTEST_SKIP() << "no IPv6 loopback on this machine: the ::1 literal is not asked";
  const auto literal = query_info("::1", server.port());
  ASSERT_TRUE(literal.has_value()) << literal.error();
}

TEST(A2sQuery, ResolverAnswersAndItsDeadline) {
  // A lookup that outlives its query: the query ends at its deadline and the late answer is
  // dropped without touching the query's memory.
  const auto slow = [](const std::string&, std::uint16_t) -> a2s::Result<a2s::SocketAddress> {
    // Longer than both the 200 ms deadline and the 1.2 s bound below, so a connect that waited for
    // the lookup would fail the test.
    std::this_thread::sleep_for(1500ms);
    return a2s::SocketAddress{};
  };
  const auto start = std::chrono::steady_clock::now();
  const auto late = a2s::connect("game.example", 2302, start + 200ms, slow);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), (a2s::Error{a2s::ErrorKind::TimedOut, "DNS deadline"}));
  EXPECT_GE(seconds_since(start), 0.19);
  EXPECT_LT(seconds_since(start), 1.2);  // not waiting for the lookup

  const auto failing = [](const std::string&, std::uint16_t) -> a2s::Result<a2s::SocketAddress> {
    return tl::make_unexpected(a2s::Error{a2s::ErrorKind::Other, "host not resolved"});
  };
  const auto none = a2s::connect("game.example", 2302, a2s::Clock::now() + 1s, failing);
  ASSERT_FALSE(none.has_value());
  // The resolver's own error comes through, not a general one from connect.
  EXPECT_EQ(none.error().text, "host not resolved");

  // The resolver gets the name and the port; an address literal never reaches it.
  std::string asked;
  const auto loopback = [&](const std::string& host, std::uint16_t port) {
    asked = host + ":" + std::to_string(port);
    return a2s::system_resolve("127.0.0.1", port);
  };
  // Connecting a UDP socket only sets its peer and sends nothing, so this succeeds with no server
  // on port 2302.
  EXPECT_TRUE(a2s::connect("game.example", 2302, a2s::Clock::now() + 1s, loopback).has_value());
  EXPECT_EQ(asked, "game.example:2302");
  // Cleared so that a call to the resolver for the literal would leave a trace.
  asked.clear();
  EXPECT_TRUE(a2s::connect("127.0.0.1", 2302, a2s::Clock::now() + 1s, loopback).has_value());
  EXPECT_EQ(asked, "");
  // Keeps the process running past the end of that lookup, so a late write to the ended query
  // would happen during this test.
  std::this_thread::sleep_for(1500ms);  // the slow lookup ends while nobody waits for it
}

}  // namespace
}  // namespace kelo
