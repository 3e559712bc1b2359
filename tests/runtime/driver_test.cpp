#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/runtime/catalog_documents.hpp"
#include "tests/runtime/run_async.hpp"
#include "tests/support/a2s_bytes.hpp"
#include "tests/support/fake_a2s.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The driver as a child process with its stdin and stdout on pipes.
class Driver {
 public:
  Driver(const std::filesystem::path& home, const std::filesystem::path& config) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // Everything the child needs is made before the fork: only async-signal-safe calls after.
    std::vector<std::string> env{"HOME=" + home.string()};
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KELO_DRIVER_PROGRAM;
    std::string flag = "--config";
    std::string file = config.string();
    char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Driver() {
    close_stdin();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The next line, or none after `limit`.
  std::optional<json> next(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or none when it has not ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

TEST(Driver, PrintsSeqZeroThenOneAnswersCommandsAndEndsWithItsInput) {
  testing::TempDir home;
  const auto config = home / "driver.json";
  testing::write_file(config, R"({
    "builtin_servers": "[{\"id\": \"main\", \"name\": \"Main\", \"host\": \"127.0.0.1\", \"port\": 2302}]\n",
    "catalog_keys": [],
    "catalog_url": null,
    "timing": {"tick_every": 0.5, "launch_wait": 1.5}
  })");
  Driver driver(home.path(), config);
  auto first = driver.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["snapshot"]["seq"], 0);
  auto second = driver.next();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["snapshot"]["seq"], 1);
  EXPECT_EQ((*second)["snapshot"]["settings"]["server_id"], "main");
  EXPECT_EQ((*second)["snapshot"]["servers"][0]["address"], "127.0.0.1:2302");

  driver.send(R"({"id": 7, "cmd": "get_snapshot ", "args": {}})");
  // The loops may publish meanwhile: the answer is the next line with an id.
  auto reply = driver.next();
  while (reply && reply->contains("snapshot")) reply = driver.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"id": 7, "ok": false, "error": "Command get_snapshot  not found"})"));

  driver.send(R"({"id": 8, "cmd": "get_snapshot", "args": {}})");
  reply = driver.next();
  while (reply && reply->contains("snapshot")) reply = driver.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], 8);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_GE((*reply)["value"]["seq"].get<int>(), 1);
  EXPECT_EQ((*reply)["value"]["settings"]["server_id"], "main");

  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
  // The data directory is the program's own.
  EXPECT_TRUE(std::filesystem::exists(home / ".config" / "com.tamsu.kelolauncher" / "logs" / "launcher.log"));
}

TEST(Driver, TheServerLoopShowsWhatTheServerAnswers) {
  testing::FakeA2sServer server(json{{"info", testing::to_hex(testing::a2s_bytes::info_payload({}))}});
  testing::TempDir home;
  const auto config = home / "driver.json";
  const json servers = json::array({json{{"id", "main"}, {"name", "Main"}, {"host", "127.0.0.1"}, {"port", 2302},
                                         {"query_port", server.port()}}});
  testing::write_file(config, json{{"builtin_servers", servers.dump()}, {"catalog_url", nullptr}}.dump());
  Driver driver(home.path(), config);
  std::optional<json> shown;
  for (auto line = driver.next(); line; line = driver.next()) {
    const json& live = (*line)["snapshot"]["servers"][0]["live"];
    if (live.is_object()) {
      shown = live;
      break;
    }
  }
  ASSERT_TRUE(shown) << "no snapshot showed the server's answer";
  EXPECT_EQ((*shown)["name"], "KELO Chernarus");
  EXPECT_EQ((*shown)["players"], 42);
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(5s), 0);
}

TEST(Driver, ListsTheServersOfTheSignedCatalogOnTheDataHost) {
  testing::HttpsFixture host;
  const auto wall_now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string body = testing::catalog_json(
      {.expires_at = wall_now + 86'400, .servers = {testing::catalog_server("alpha"), testing::catalog_server("beta")}});
  host.on("/catalog.json", testing::FixtureAnswer::text(200, body));
  host.on("/catalog.json.sig", testing::FixtureAnswer::text(200, testing::sign_p256(testing::catalog_key(), body)));

  testing::TempDir home;
  const auto config = home / "driver.json";
  json file = {{"catalog_keys", {testing::catalog_key().public_text}},
               {"catalog_url", host.url("/catalog.json")},
               {"extra_ca_file", host.ca_file().string()}};
  testing::write_file(config, file.dump());
  Driver driver(home.path(), config);
  std::vector<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ids.empty() && std::chrono::steady_clock::now() < deadline) {
    auto line = driver.next(1s);
    if (!line || !line->contains("snapshot")) continue;
    for (const auto& server : (*line)["snapshot"]["servers"]) ids.push_back(server["id"]);
    if (!ids.empty()) {
      EXPECT_EQ((*line)["snapshot"]["catalog_outdated"], false);
      EXPECT_TRUE((*line)["snapshot"]["config_error"].is_null());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));
  driver.close_stdin();
  EXPECT_EQ(driver.wait_exit(10s), 0);
}

}  // namespace
}  // namespace kelo
