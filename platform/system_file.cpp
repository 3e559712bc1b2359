#include "platform/system_file.hpp"

#include <algorithm>
#include <fstream>

namespace kelo {

std::optional<std::string> read_system_file(const std::filesystem::path& path, std::size_t limit) {
  // `read` catches what the stream's buffer throws on a failed read and marks the stream bad.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[65536];
  while (data.size() < limit) {
    in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, limit - data.size())));
    const auto n = in.gcount();
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace kelo
