#include <map>

#include <gtest/gtest.h>

#include "voice/room/signal_address.hpp"
#include "voice/room_address.hpp"

namespace kelo::voice::room {
namespace {

TEST(SignalAddress, ReadsRoomAddresses) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"wss://voice.example.org", true, "voice.example.org", 443, "", ""},
      {"wss://voice.example.org:7880/", true, "voice.example.org", 7880, "", ""},
      {"https://voice.example.org/lk/", true, "voice.example.org", 443, "/lk", ""},
      {"wss://voice.example.org/lk?region=eu#x", true, "voice.example.org", 443, "/lk", "region=eu"},
      {"ws://127.0.0.2:5000", false, "127.0.0.2", 5000, "", ""},
      {"http://localhost", false, "localhost", 80, "", ""},
      {"ws://[::1]:9/", false, "::1", 9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parse_signal_address(c.url);
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->secure, c.secure);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, c.path);
    EXPECT_EQ(address->query, c.query);
  }
}

TEST(SignalAddress, RefusesWhatMustNotBeDialled) {
  const std::vector<std::string> refused = {
      "ws://voice.example.org",          // unencrypted off this machine
      "ws://127.0.0.1.example.org",      // looks like loopback, is not
      "ftp://voice.example.org",
      "voice.example.org",
      "wss://user:pw@voice.example.org",
      "wss://:443",
      "wss://voice.example.org:99999",
      "wss://voice example.org",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_signal_address(url));
  }
  // The error never repeats the address's query (it may carry a secret).
  auto error = parse_signal_address("ws://voice.example.org/?access_token=SECRET");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().find("SECRET"), std::string::npos);
}

// The policy that allows a room and the client that dials it read one address alike: whatever
// the policy allows is dialled on the host and port it judged.
TEST(SignalAddress, ThePolicyAndTheDiallerReadOneAddress) {
  struct Case {
    std::string url;
    std::optional<std::string> host;  // none: both refuse
    std::uint16_t port = 0;
  };
  const std::vector<Case> cases = {
      {"wss://localhost::", std::nullopt},
      {"ws://[::01]/", "::1", 80},
      {"wss://voice.example.org:443:1/", std::nullopt},
      {"ws://127.0.0.1:1:2/", std::nullopt},
      {"wss://Voice.Example.org:7880/rtc", "voice.example.org", 7880},
      {"wss://[0::1]:9", "::1", 9},
      {"wss://voice.example.org:/", "voice.example.org", 443},
      {"ws://127.000.0.1/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto allowed = check_room_address(c.url, "voice.example.org");
    const auto dialled = parse_signal_address(c.url);
    EXPECT_EQ(allowed.has_value(), c.host.has_value());
    EXPECT_EQ(dialled.has_value(), c.host.has_value());
    if (!c.host || !dialled) continue;
    EXPECT_EQ(dialled->host, *c.host);
    EXPECT_EQ(dialled->port, c.port);
  }
}

TEST(SignalAddress, TheTargetCarriesTheTokenEncodedAndTheAddressQueryLast) {
  auto address = parse_signal_address("wss://voice.example.org/lk?region=eu");
  ASSERT_TRUE(address);
  const auto target = signal_target(*address, "a+b/c=&d");
  EXPECT_TRUE(target.starts_with("/lk/rtc?access_token=a%2Bb%2Fc%3D%26d&auto_subscribe=1")) << target;
  EXPECT_TRUE(target.ends_with("&region=eu")) << target;
}

TEST(SignalAddress, ChoosesTheProxyFromTheEnvironment) {
  struct Case {
    std::string name;
    std::string url;
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy_host;  // none: direct
    std::uint16_t proxy_port = 0;
    std::string authorization;
  };
  const std::vector<Case> cases = {
      {"no setting", "wss://voice.example.org", {}, std::nullopt, 0, ""},
      {"https_proxy", "wss://voice.example.org", {{"https_proxy", "http://proxy.lan:3128"}}, "proxy.lan", 3128, ""},
      {"upper case, default port", "wss://voice.example.org", {{"HTTPS_PROXY", "proxy.lan"}}, "proxy.lan", 1080, ""},
      {"all_proxy", "wss://voice.example.org", {{"all_proxy", "http://proxy.lan:8080/"}}, "proxy.lan", 8080, ""},
      {"credentials", "wss://voice.example.org", {{"https_proxy", "http://me:p%40ss@proxy.lan:3128"}}, "proxy.lan",
       3128, "Basic bWU6cEBzcw=="},
      {"no_proxy domain", "wss://voice.example.org",
       {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "other.net, .example.org"}}, std::nullopt, 0, ""},
      {"NO_PROXY host with port", "wss://voice.example.org",
       {{"https_proxy", "http://proxy.lan:3128"}, {"NO_PROXY", "voice.example.org:443"}}, std::nullopt, 0, ""},
      {"no_proxy star", "wss://voice.example.org", {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "*"}},
       std::nullopt, 0, ""},
      {"no_proxy suffix is not a substring", "wss://badexample.org",
       {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "example.org"}}, "proxy.lan", 3128, ""},
      {"loopback never", "wss://127.0.0.1:7880", {{"https_proxy", "http://proxy.lan:3128"}}, std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = parse_signal_address(c.url);
    ASSERT_TRUE(address);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto route = choose_proxy(*address, env);
    ASSERT_TRUE(route) << route.error();
    ASSERT_EQ(route->has_value(), c.proxy_host.has_value());
    if (!c.proxy_host) continue;
    EXPECT_EQ((*route)->host, *c.proxy_host);
    EXPECT_EQ((*route)->port, c.proxy_port);
    EXPECT_EQ((*route)->authorization, c.authorization);
  }
}

TEST(SignalAddress, AProxyWeCannotSpeakIsAnErrorNotABypass) {
  auto address = parse_signal_address("wss://voice.example.org");
  ASSERT_TRUE(address);
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "https_proxy") return "socks5://proxy.lan:1080";
    return std::nullopt;
  };
  EXPECT_FALSE(choose_proxy(*address, env));
}

}  // namespace
}  // namespace kelo::voice::room
