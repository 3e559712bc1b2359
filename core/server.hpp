// One game server the launcher can send the player to, as read from a server-list file or
// built from the signed catalog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace kelo {

inline constexpr std::uint16_t default_query_port = 27016;
inline constexpr std::uint32_t default_update_grace_minutes = 60;

struct Server {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t query_port = default_query_port;
  std::optional<std::string> password;
  std::optional<std::string> passport_key;
  std::uint64_t min_passport_revision = 0;
  std::uint32_t update_grace_minutes = default_update_grace_minutes;
  // Only the verified catalog fills these two; a server-list file never sets them.
  std::optional<std::string> passport_url;
  std::optional<std::string> showcase_key;

  friend bool operator==(const Server&, const Server&) = default;
};

// The form of a server-list file entry: nine keys, others ignored; `passport_url` and
// `showcase_key` are not read from such a file.
inline const json::Record<Server>& describe(json::Tag<Server>) {
  static const json::Record<Server> r{
      "Server",
      json::UnknownKeys::Ignore,
      {
          json::required("id", &Server::id),
          json::required("name", &Server::name),
          json::required("host", &Server::host),
          json::required("port", &Server::port),
          json::with_default("query_port", &Server::query_port, default_query_port),
          json::optional("password", &Server::password),
          json::optional("passport_key", &Server::passport_key),
          json::with_default("min_passport_revision", &Server::min_passport_revision,
                             std::uint64_t{0}),
          json::with_default("update_grace_minutes", &Server::update_grace_minutes,
                             default_update_grace_minutes),
      }};
  return r;
}

}  // namespace kelo
