/*
 * Checks a link and hands it to the desktop as a detached program start. An application link must
 * pass three tests, a known scheme, permitted text and a registered handler, and failing one leads
 * to the web fallback, which goes through its own https check. So the error can concern the
 * fallback rather than the application link.
 */
#include "platform/desktop_opener.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/desktop_link.hpp"
#include "platform/child_env.hpp"
#include "platform/child_process.hpp"
#include "platform/detached_spawn.hpp"

namespace kelo {

namespace {

IoResult<void> start_xdg_open(std::string_view link) {
  ChildCommand command;
  command.program = "xdg-open";
  command.args.emplace_back(link);
  return spawn_detached(std::move(command));
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool has_scheme_handler(std::string_view scheme) {
  ChildCommand command;
  command.program = "xdg-mime";
  command.args = {"query", "default", fmt::format("x-scheme-handler/{}", scheme)};
  // Needed here because the capturing run takes the environment as it stands, unlike the detached
  // start, which scrubs it itself.
  scrub_child_env(command);
  const auto answer = run_captured(command);
  if (!answer || answer->exit_status != 0) return false;
  // Success with empty or blank output also means that no handler is registered.
  return !std::all_of(answer->out.begin(), answer->out.end(), is_ascii_space);
}

}  // namespace

IoResult<void> open_https_link(std::string_view link) {
  if (link.size() < 8 || !link.starts_with("https://") || !is_openable_link_text(link)) {
    return tl::unexpected(io_error("not an https address"));
  }
  return start_xdg_open(link);
}

IoResult<void> open_app_link(std::string_view app_link, std::string_view fallback) {
  const auto sep = app_link.find("://");
  if (sep == std::string_view::npos) return open_https_link(fallback);
  const std::string_view scheme = app_link.substr(0, sep);
  const bool known = std::find(std::begin(app_link_schemes), std::end(app_link_schemes), scheme) !=
                     std::end(app_link_schemes);
  if (!known || !is_openable_link_text(app_link)) return open_https_link(fallback);
  // This test comes last because it starts a program and waits for it.
  if (!has_scheme_handler(scheme)) return open_https_link(fallback);
  return start_xdg_open(app_link);
}

}  // namespace kelo
