#include "platform/child_process.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/http_client.hpp"
#include "tests/support/https_fixture.hpp"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FixtureAnswer;
using testing::HttpsFixture;

std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path("/proc") / std::to_string(pid) / "fd")) {
    fds.push_back(entry.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The descriptors the child keeps once its start-up is over. Right after the exec the dynamic
// loader and the program's locale set-up briefly open files of their own; an inherited
// descriptor, though, stays open for good, so waiting for the list to settle hides no leak.
std::vector<std::string> settled_descriptors(pid_t pid) {
  const std::vector<std::string> standard{"0", "1", "2"};
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  auto fds = open_descriptors(pid);
  while (fds != standard && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    fds = open_descriptors(pid);
  }
  return fds;
}

// The browser, Steam and the game outlive the request that was running when they started; they
// must not keep its connection (or the HTTP library's internals) open.
TEST(StartChild, ChildHoldsOnlyItsStandardStreamsWhileARequestIsInFlight) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  HttpsFixture server;
  FixtureAnswer silent;
  silent.silent = true;
  server.on("/hang", silent);
  HttpClientOptions options;
  options.ca_file = server.ca_file();
  const auto client = build_http_client(options);
  ASSERT_TRUE(client.has_value());

  std::stop_source stop;
  std::thread request([&] { (void)http_get(client, server.url("/hang"), 100, stop.get_token()); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(server.requests().empty());

  for (const ChildStreams streams : {ChildStreams::Null, ChildStreams::PipedOutput}) {
    ChildCommand command;
    command.program = "sleep";
    command.args = {"30"};
    const auto child = start_child(command, streams, true);
    ASSERT_TRUE(child.has_value());
    EXPECT_THAT(settled_descriptors(child->pid), ElementsAre("0", "1", "2"));
    ::kill(child->pid, SIGKILL);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    if (child->out_fd >= 0) ::close(child->out_fd);
  }
  stop.request_stop();
  request.join();
}

}  // namespace
}  // namespace kelo
