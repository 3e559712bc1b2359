// The player marking news posts read from the page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace kelo {

class Coordinator;

// Marks the held posts named by `ids` (read keys) as read; ids of no held post are ignored.
// Only when a mark is new: publishes, then writes "read.json" (a failed write is logged and the
// marks stay in memory for the next write). Never fails.
boost::asio::awaitable<void> mark_news_read(std::shared_ptr<Coordinator> coordinator, std::vector<std::string> ids);

// Writes the held read marks to "read.json"; a failed or timed-out write is logged, never thrown.
boost::asio::awaitable<void> save_news_read_marks(std::shared_ptr<Coordinator> coordinator);

}  // namespace kelo
