/*
 * Covers reading a room address into its parts, the errors for text that can't be read in just one
 * way, and the helpers that use the parts: room_address_text writes them back, room_address_port
 * fills in a default port and is_loopback_host judges a host's text. The first test reads, writes
 * and reads again, which holds the reader and the writer to each other.
 */
#include "core/room_address.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

using E = RoomAddressError;

// Scheme and host come back in lower case, while path and query keep their case and a fragment is
// dropped. An IPv6 host loses its brackets and takes its short form, so [0:0:0:0:0:0:0:1] and
// [::01] both become ::1.
TEST(RoomAddress, ReadsHostPortPathAndQuery) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    bool ipv6;
    // Empty also when a colon has nothing after it. Leading zeros are allowed, so 00443 reads as
    // 443.
    std::optional<std::uint16_t> port;
    const char* path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"wss://voice.example.org", "wss", "voice.example.org", false, std::nullopt, "", std::nullopt},
      {"WSS://Voice.Example.ORG:7880/Lk/?a=B#frag", "wss", "voice.example.org", false, 7880, "/Lk/", "a=B"},
      {"wss://voice.example.org:/rtc", "wss", "voice.example.org", false, std::nullopt, "/rtc", std::nullopt},
      {"ws://127.0.0.1:1?x", "ws", "127.0.0.1", false, 1, "", "x"},
      {"ws://[::1]:65535/", "ws", "::1", true, 65535, "/", std::nullopt},
      {"ws://[::01]/", "ws", "::1", true, std::nullopt, "/", std::nullopt},
      {"ws://[0:0:0:0:0:0:0:1]", "ws", "::1", true, std::nullopt, "", std::nullopt},
      {"https://[FE80::A]:443#x", "https", "fe80::a", true, 443, "", std::nullopt},
      {"wss://a_b-c.d:00443", "wss", "a_b-c.d", false, 443, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_room_address(c.url);
    ASSERT_TRUE(read) << c.url;
    EXPECT_EQ(read->scheme, c.scheme) << c.url;
    EXPECT_EQ(read->host, c.host) << c.url;
    EXPECT_EQ(read->ipv6, c.ipv6) << c.url;
    EXPECT_EQ(read->port, c.port) << c.url;
    EXPECT_EQ(read->path, c.path) << c.url;
    EXPECT_EQ(read->query, c.query) << c.url;
    // What is read writes back to an address that reads the same.
    EXPECT_EQ(read_room_address(room_address_text(*read)), read) << c.url;
  }
}

// Brackets may hold nothing but an IPv6 address without a zone. A port is digits alone from 1 to
// 65535, so 0, 65536 and +443 fail alike.
TEST(RoomAddress, RefusesWhatHasNoSingleReading) {
  const struct {
    const char* url;
    RoomAddressError error;
  } cases[] = {
      {"voice.example.org", E::NoScheme},
      {"wss://user@voice.example.org", E::UserInfo},
      {"wss://voice.example.org@evil.net/", E::UserInfo},
      {"wss://", E::NoHost},
      {"wss://:443", E::NoHost},
      {"wss://[]:443", E::NoHost},
      {"wss://[::1/rtc", E::UnclosedIpv6},
      {"wss://[::1]x/", E::BadHost},
      {"wss://[127.0.0.1]/", E::BadHost},
      {"wss://[::1%25lo]/", E::BadHost},
      {"wss://voice example.org/", E::BadHost},
      {"wss://voice.example.org\\.evil.net/", E::BadHost},
      {"wss://localhost::", E::BadPort},
      {"wss://voice.example.org:443:1/", E::BadPort},
      {"wss://voice.example.org:0", E::BadPort},
      {"wss://voice.example.org:65536", E::BadPort},
      {"wss://voice.example.org:+443", E::BadPort},
      {"wss://voice.example.org:port", E::BadPort},
      {"wss://[::1]::1/", E::BadPort},
  };
  for (const auto& c : cases) {
    const auto read = read_room_address(c.url);
    ASSERT_FALSE(read) << c.url;
    EXPECT_EQ(read.error(), c.error) << c.url;
  }
}

TEST(RoomAddress, DefaultPortsAndLoopbackHosts) {
  EXPECT_EQ(room_address_port(*read_room_address("wss://h")), 443);
  EXPECT_EQ(room_address_port(*read_room_address("https://h")), 443);
  EXPECT_EQ(room_address_port(*read_room_address("ws://h")), 80);
  EXPECT_EQ(room_address_port(*read_room_address("ws://h:8")), 8);
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "0:0::1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"127.0.0.01", "127.1", "0177.0.0.1", "128.0.0.1", "::2", "::ffff:127.0.0.1",
                           "localhost.", "127.0.0.1.example.org", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
  EXPECT_FALSE(is_loopback_host(std::string_view("127.0.0.1\0.example.org", 22)));
}

}  // namespace
}  // namespace kelo
