#include "tests/support/private_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

namespace {
constexpr const char* step_variable = "KELO_BUS_STEP";
constexpr const char* data_variable = "KELO_BUS_DATA";
}  // namespace

void run_steps_on_private_bus(const std::string& script, const std::string& step_test, std::size_t steps) {
  TempDir home_dir, runtime, data;
  ::chmod(runtime.path().c_str(), 0700);
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string functions = fmt::format(
      "step() {{ {}=$1 \"$0\" --gtest_filter={} || exit 1; }}; "
      "keyring() {{ gnome-keyring-daemon --components=secrets \"$@\" >/dev/null || exit 90; }}; ",
      step_variable, step_test);
  const std::string command = fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='{}' XDG_RUNTIME_DIR='{}' {}='{}' "
      "dbus-run-session -- sh -c '{}{}' '{}'",
      home_dir.path().string(), runtime.path().string(), data_variable, data.path().string(), functions, script,
      self.string());
  // The steps' output is quoted in the failures: a step that skipped fails its scenario, and its
  // skip must not read as the scenario's.
  const auto run = run_shell(command, std::chrono::minutes(5));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.count("[  PASSED  ] 1 test"), steps) << run.output;
  EXPECT_FALSE(run.output.contains("SKIPPED ]")) << run.output;
}

std::optional<std::string> bus_step() {
  const char* step = std::getenv(step_variable);
  if (!step || !std::getenv(data_variable)) return std::nullopt;
  return std::string(step);
}

std::filesystem::path bus_step_data() {
  const char* data = std::getenv(data_variable);
  return data ? std::filesystem::path(data) : std::filesystem::path();
}

std::shared_ptr<std::atomic<int>> start_silent_service(const std::string& name) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr) << error->message;
  if (!address) return calls;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  EXPECT_NE(connection, nullptr) << error->message;
  if (!connection) return calls;
  // The connection and its count live for the rest of the process (the count is held by a
  // static, so it is never destroyed under the bus thread's feet).
  static auto* kept = new std::vector<std::shared_ptr<std::atomic<int>>>;
  kept->push_back(calls);
  // Every call that reaches this connection is counted and dropped unanswered (the bus's own
  // answers, such as the one to the name request, pass).
  g_dbus_connection_add_filter(
      connection,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer counter) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          static_cast<std::atomic<int>*>(counter)->fetch_add(1);
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      calls.get(), nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_NE(reply, nullptr) << error->message;
  if (!reply) return calls;
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  EXPECT_EQ(outcome, 1u) << name;  // the primary owner
  return calls;
}

}  // namespace kelo::testing
