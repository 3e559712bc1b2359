/*
 * Makes keys and signatures by running the openssl program, with one pipe into the child and one
 * out of it. Key making writes a private PEM file, then has openssl derive the public half as DER,
 * which is kept as base64. Signing later reads that PEM file again, so the folder must outlive the
 * key's use.
 */
#include "tests/support/signing.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelo::testing {
namespace {

std::string join(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// Unique file names, so several keys can share one folder.
std::filesystem::path fresh_key_path(const std::filesystem::path& dir, std::string_view kind) {
  // One counter for the whole process and atomic, so calls from several threads or for different
  // kinds still get different numbers.
  static std::atomic<unsigned> counter{0};
  return dir / (std::string(kind) + "-" + std::to_string(counter.fetch_add(1)) + ".pem");
}

// Writing into a pipe whose reader has gone must fail with EPIPE, not end the test program.
void ignore_sigpipe() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

// Feeds stdin_bytes to the program and returns its whole standard output, which may be binary.
// Standard error stays the test's own. Throws when the program can't be started, is killed by a
// signal or exits with anything but 0.
std::string run_capture(std::vector<std::string> argv, std::string_view stdin_bytes) {
  if (argv.empty()) throw std::runtime_error("run_capture: empty argument vector");
  ignore_sigpipe();
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec leaves the program only the two dup2 copies. If it kept the write end of its own
  // input pipe, it would never see the end of that input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("run_capture: pipe failed");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error("run_capture: pipe failed");
  }

  // Built before the fork because it allocates, which the child must not do. The pointers refer to
  // argv's strings, so argv must stay unchanged until the exec.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    throw std::runtime_error("run_capture: fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (::dup2(in_pipe[0], STDIN_FILENO) < 0 || ::dup2(out_pipe[1], STDOUT_FILENO) < 0) _exit(126);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);

  int to_child = in_pipe[1];
  const int from_child = out_pipe[0];
  std::size_t written = 0;
  if (stdin_bytes.empty()) {
    ::close(to_child);
    // -1 marks the input side as finished, both for the loop condition and for the last close
    // below.
    to_child = -1;
  } else {
    ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  }

  std::string out;
  bool reading = true;
  // Both directions share one loop: writing all input first could block forever once the child
  // fills its output pipe and stops reading.
  while (reading || to_child >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (reading) fds[n++] = {from_child, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up or error is reported even though only reading or writing was asked for; the read
      // or write below then finds out which it is.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == from_child) {
        char buf[65536];
        const ssize_t got = ::read(from_child, buf, sizeof buf);
        if (got > 0) {
          out.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          reading = false;
        }
      } else {
        const ssize_t put =
            ::write(to_child, stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        // A child that exits without reading all its input ends the writing here with EPIPE; that
        // alone is no failure, as the exit status decides.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_bytes.size()) {
          ::close(to_child);
          to_child = -1;
        }
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  ::close(from_child);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("run_capture: `" + join(argv) + "` failed with status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits. For "M" (0x4D) v is 0x4D0000, the two indexes are 19
    // and 16, and the result is "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

TestKey make_key(const std::filesystem::path& dir, std::string_view kind) {
  const auto pem = fresh_key_path(dir, kind);
  std::vector<std::string> gen{"openssl", "genpkey", "-quiet", "-out", pem.string()};
  std::vector<std::string> pub{"openssl", "pkey", "-in", pem.string(), "-pubout", "-outform", "DER"};
  if (kind == "p256" || kind == "p256-compressed") {
    gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    // Only the exported public key changes form; the private key is generated just as for "p256".
    if (kind == "p256-compressed") pub.insert(pub.end(), {"-ec_conv_form", "compressed"});
  } else if (kind == "secp256k1") {
    gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"});
  } else if (kind == "rsa") {
    gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  } else {
    throw std::runtime_error("make_key: unknown kind " + std::string(kind));
  }
  // Must come before the export below, which reads the PEM file written here.
  run_capture(gen);
  return TestKey{pem, base64_encode(run_capture(pub))};
}

TestKey make_p256_key(const std::filesystem::path& dir) { return make_key(dir, "p256"); }

// The message goes in through standard input, and the result is openssl's raw DER signature, not
// base64.
std::string sign_p256(const TestKey& key, std::string_view message) {
  return run_capture({"openssl", "dgst", "-sha256", "-sign", key.private_pem.string()}, message);
}

}  // namespace kelo::testing
