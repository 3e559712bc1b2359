/*
 * Checks the connection arguments as an exact ordered list, in which password and player name
 * appear only when given, and the plain text form of a game start error.
 */
#include "core/connect_arguments.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/game_start_error.hpp"

namespace kelo {
namespace {

TEST(ConnectArguments, OrderAndOptionalParts) {
  Server s;
  s.id = "main";
  s.host = "2001:db8::1";
  s.port = 2302;
  // Unlike the game port, so a mix-up of the two would show in -port.
  s.query_port = 27016;
  EXPECT_EQ(connect_arguments(s, std::nullopt),
            (std::vector<std::string>{"-connect=2001:db8::1", "-port=2302"}));

  // The blank stays inside one list element, with no quotes added.
  s.password = "two words";
  EXPECT_EQ(connect_arguments(s, std::string("Survivor")),
            (std::vector<std::string>{"-connect=2001:db8::1", "-port=2302", "-password=two words",
                                      "-name=Survivor"}));
  EXPECT_EQ(connect_arguments(s, std::nullopt).back(), "-password=two words");
}

TEST(GameStartError, TextFormIsTheTextItself) {
  EXPECT_EQ(to_string(GameStartError{""}), "");
  EXPECT_EQ(to_string(GameStartError{"\"steam\": No such file or directory"}),
            "\"steam\": No such file or directory");
}

}  // namespace
}  // namespace kelo
