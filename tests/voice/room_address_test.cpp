/*
 * Checks how a room URL is accepted or refused against the configured voice host, and how a host
 * or an authority is taken out of an origin. check_room_address gives back either a value or a
 * reason text, so one table asks whether a URL passes and a second pins the exact words of each
 * refusal. address_host and address_authority get plain strings back, with an empty string where
 * no answer can be given. The tests share no state and can run in any order.
 */
#include "voice/room_address.hpp"

#include <gtest/gtest.h>

namespace kelo::voice {
namespace {

TEST(RoomAddress, OnlyTheVoiceServerOverTlsOrLoopback) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"wss://voice.example.org", true},
      {"wss://voice.example.org/rtc?access_token=x", true},
      {"wss://VOICE.Example.org:7880/rtc", true},
      {"ws://voice.example.org/rtc", false},
      {"https://voice.example.org/rtc", false},
      {"wss://voice.example.org.evil.net/rtc", false},
      {"wss://evil.net/voice.example.org", false},
      {"wss://evil.net?voice.example.org", false},
      {"wss://voice.example.org@evil.net/", false},
      {"wss://user:pw@voice.example.org/", false},
      {"ws://127.0.0.1:7880/rtc", true},
      {"ws://127.0.0.2:7880", true},
      {"wss://[::1]:7880/rtc", true},
      {"ws://localhost/rtc", true},
      {"ws://128.0.0.1/rtc", false},
      {"ws://[::2]/rtc", false},
      {"voice.example.org", false},
      {"", false},
      {"wss://", false},
      {"wss://[::1/rtc", false},
      // Addresses with more than one reading of their host and port.
      {"wss://localhost::", false},
      {"wss://voice.example.org:443:1/", false},
      {"wss://voice.example.org:7880:/", false},
      {"ws://127.0.0.1:1:2/rtc", false},
      {"ws://[::01]/", true},  // the loopback address, spelt otherwise
  };
  for (const auto& c : cases) EXPECT_EQ(check_room_address(c.url, "voice.example.org").has_value(), c.accepted) << c.url;
  // With no voice server configured, only loopback rooms are reachable.
  EXPECT_FALSE(check_room_address("wss://voice.example.org", ""));
  EXPECT_TRUE(check_room_address("ws://127.0.0.1:1", ""));
}

// Each refusal says what is wrong with the address, so that whoever reads it looks in the right
// place: a port out of range is not a wrong scheme.
TEST(RoomAddress, EachRefusalNamesItsOwnReason) {
  const struct {
    const char* url;
    const char* reason;
  } cases[] = {
      {"voice.example.org/rtc", "the room address is not a wss:// address"},
      {"https://voice.example.org/rtc", "the room address is not a wss:// address"},
      {"ws://voice.example.org/rtc", "the room address is not a wss:// address"},
      {"wss://user@voice.example.org/", "the room address may not carry user information"},
      {"wss://voice.example.org:0/rtc", "the room address's port is not a whole number from 1 to 65535"},
      {"wss://voice.example.org:65536/rtc", "the room address's port is not a whole number from 1 to 65535"},
      {"wss://voice.example.org:78a0/rtc", "the room address's port is not a whole number from 1 to 65535"},
      {"wss://voice.example.org:443:1/", "the room address's port is not a whole number from 1 to 65535"},
      {"wss:///rtc", "the room address names no host"},
      {"wss://:7880/rtc", "the room address names no host"},
      {"wss://[::1/rtc", "the room address's IPv6 host has no closing \"]\""},
      {"wss://voice example.org/rtc", "the room address's host is neither a name nor an IPv6 address"},
      {"wss://[voice.example.org]/rtc", "the room address's host is neither a name nor an IPv6 address"},
      {"wss://evil.net/rtc", "the room address is not on the community's voice server"},
  };
  for (const auto& c : cases) {
    const auto checked = check_room_address(c.url, "voice.example.org");
    // A URL that passes holds no error to read, so the test has to end here before error() is
    // called. The rows after it are then not run.
    ASSERT_FALSE(checked) << c.url;
    EXPECT_EQ(checked.error(), c.reason) << c.url;
  }
}

TEST(RoomAddress, ReasonsNeverRepeatTheAddress) {
  // The marker sits in the query, in the user information and in the host, so a reason that quoted
  // any of these parts would be caught. Room URLs can carry an access token, which a quoted
  // address would take along to wherever the reason is shown.
  for (const char* url : {"wss://evil.net/?access_token=SECRET", "ftp://SECRET@x", "ws://SECRET.example/"}) {
    auto checked = check_room_address(url, "voice.example.org");
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error().find("SECRET"), std::string::npos) << checked.error();
  }
}

// The host comes back in lower case, without its port and without the brackets of an IPv6 address.
TEST(RoomAddress, HostOfAnOrigin) {
  EXPECT_EQ(address_host("https://Voice.Example.org:443"), "voice.example.org");
  EXPECT_EQ(address_host("https://voice.example.org/"), "voice.example.org");
  EXPECT_EQ(address_host("https://[::1]:8443"), "::1");
  EXPECT_EQ(address_host(""), "");
}

// The window's content policy allows the voice origin by this authority, so a port other than
// the scheme's own must survive, and the default one must not make a second, different source.
TEST(RoomAddress, AuthorityOfAnOrigin) {
  // Whether a port is dropped depends on the scheme: 443 goes with https and 80 with http, but
  // https with port 80 keeps it. IPv6 brackets stay, unlike in address_host, since the port could
  // not be told from the address without them. User information or a port that is not a number
  // gives an empty string, not a shortened authority.
  const struct {
    const char* origin;
    const char* authority;
  } cases[] = {
      {"https://Voice.Example.org", "voice.example.org"},
      {"https://voice.example.org:8443", "voice.example.org:8443"},
      {"https://voice.example.org:8443/", "voice.example.org:8443"},
      {"https://voice.example.org:443", "voice.example.org"},
      {"http://voice.example.org:80", "voice.example.org"},
      {"https://voice.example.org:80", "voice.example.org:80"},
      {"https://[::1]:8443", "[::1]:8443"},
      {"https://[::1]", "[::1]"},
      {"", ""},
      {"https://user@voice.example.org", ""},
      {"https://voice.example.org:port", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_authority(c.origin), c.authority) << c.origin;
}

}  // namespace
}  // namespace kelo::voice
