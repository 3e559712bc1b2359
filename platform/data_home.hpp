// The data directory and the log: all that the state files, their readers and writers need. The
// platform handle is one (with the HTTP client besides), so callers holding it pass it as it is.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/log_writer.hpp"

namespace kelo {

struct DataHome {
  LogSink log;
  std::filesystem::path data_dir;
};

// `log_line` on the log.
void log_line(const DataHome& home, std::string_view text);

}  // namespace kelo
