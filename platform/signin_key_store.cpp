#include "platform/signin_key_store.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/data_home.hpp"
#include "platform/signin_key_file.hpp"

namespace kelo {

namespace {

// Items are told apart by the data directory, so two installations (or test runs) never share
// a key.
const SecretSchema& key_schema() {
  static const SecretSchema schema = {
      "com.tamsu.kelolauncher.SignInKey",
      SECRET_SCHEMA_NONE,
      {{"data_dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return schema;
}

constexpr const char* item_label = "KELO launcher: community site sign-in key";

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown failure"; }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const DataHome& home)
      : table(secret_attributes_build(&key_schema(), "data_dir", home.data_dir.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The Secret Service with an open session, or nothing when none answers.
SecretService* open_service() {
  if (!session_bus_configured()) return nullptr;
  ErrorHolder e;
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
}

struct Service {
  SecretService* service = open_service();
  ~Service() {
    if (service) g_object_unref(service);
  }
};

tl::expected<void, std::string> keyring_store(SecretService* service, const DataHome& home,
                                              const std::string& key) {
  Attributes attributes(home);
  SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
  ErrorHolder e;
  const bool stored = secret_service_store_sync(service, &key_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                item_label, value, nullptr, &e.error);
  secret_value_unref(value);
  if (!stored) return tl::unexpected(fmt::format("keyring: {}", e.text()));
  return {};
}

tl::expected<void, std::string> keyring_clear(SecretService* service, const DataHome& home) {
  Attributes attributes(home);
  ErrorHolder e;
  // False without an error means there was nothing to clear.
  secret_service_clear_sync(service, &key_schema(), attributes.table, nullptr, &e.error);
  if (e.error) return tl::unexpected(fmt::format("keyring: {}", e.text()));
  return {};
}

tl::expected<std::optional<std::string>, std::string> keyring_lookup(SecretService* service,
                                                                     const DataHome& home) {
  Attributes attributes(home);
  ErrorHolder e;
  SecretValue* value = secret_service_lookup_sync(service, &key_schema(), attributes.table, nullptr, &e.error);
  if (e.error) return tl::unexpected(e.text());
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  secret_value_unref(value);
  return parse_signin_key(text);
}

}  // namespace

bool secret_service_answers() { return Service{}.service != nullptr; }

tl::expected<void, std::string> store_signin_key(const DataHome& home, const std::optional<std::string>& key) {
  Service keyring;
  if (key && keyring.service) {
    if (auto stored = keyring_store(keyring.service, home, *key); !stored) return stored;
    // A key file left from a time without a keyring must not outlive the key it held.
    if (auto removed = save_signin_key(home, std::nullopt); !removed) return tl::unexpected(removed.error().text);
    return {};
  }
  if (key) {
    if (auto saved = save_signin_key(home, key); !saved) return tl::unexpected(saved.error().text);
    return {};
  }
  std::optional<std::string> failure;
  if (keyring.service) {
    if (auto cleared = keyring_clear(keyring.service, home); !cleared) failure = cleared.error();
  }
  if (auto removed = save_signin_key(home, std::nullopt); !removed && !failure) failure = removed.error().text;
  if (failure) return tl::unexpected(*failure);
  return {};
}

RestoredKey restore_signin_key(const DataHome& home) {
  RestoredKey restored;
  Service keyring;
  if (keyring.service) {
    auto found = keyring_lookup(keyring.service, home);
    if (!found) {
      restored.problems.push_back(fmt::format("keyring not read: {}", found.error()));
    } else if (*found) {
      restored.key = std::move(*found);
      return restored;
    }
  }
  auto file = load_signin_key(home);
  if (!file) {
    restored.problems.push_back(fmt::format("key file not read: {}", file.error().text));
  } else {
    restored.key = std::move(*file);
  }
  return restored;
}

SignInSession signin_state_from_key_file(bool available, const DataHome& home) {
  std::optional<std::string> key;
  if (available) {
    auto restored = restore_signin_key(home);
    for (const auto& problem : restored.problems) log_line(home, fmt::format("steam sign-in: {}", problem));
    key = std::move(restored.key);
  }
  return signin_session_at_start(available, std::move(key), std::chrono::steady_clock::now());
}

}  // namespace kelo
