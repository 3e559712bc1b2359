/*
 * Runs the minisign program in a child process and passes everything through files in the object's
 * own directory. The constructor must have made the key pair before any signing, since signing
 * reads the secret key from there.
 */
#include "tests/support/minisign_keys.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace kelo::testing {
namespace {

void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "r", stdin);
    ::freopen("/dev/null", "w", stdout);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Also reached when minisign isn't installed: the child then exits with 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign failed");
}

}  // namespace

MinisignKeys::MinisignKeys() {
  run({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  public_key_ = read_file(dir_ / "key.pub");
}

std::string MinisignKeys::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
  static std::atomic<int> counter{0};
  const auto name = dir_ / ("file" + std::to_string(counter++));
  write_file(name, bytes);
  std::vector<std::string> args = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", name.string(),
                                   "-x", name.string() + ".minisig", "-t", trusted_comment};
  // Index 2 is just after "-S", so the command becomes minisign -S -l -s and so on.
  if (legacy) args.insert(args.begin() + 2, "-l");
  run(args);
  return read_file(name.string() + ".minisig");
}

}  // namespace kelo::testing
