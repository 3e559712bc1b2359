#include "platform/signin_key_store.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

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
  explicit Attributes(const std::filesystem::path& data_dir)
      : table(secret_attributes_build(&key_schema(), "data_dir", data_dir.c_str(), nullptr)) {}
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

std::string no_answer_text() {
  return fmt::format("no answer within {} s", std::chrono::duration<double>(keyring_wait).count());
}

template <class R>
using KeyringResult = tl::expected<R, std::string>;

template <class R>
struct KeyringRun {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<KeyringResult<R>> result;
  GCancellable* cancellable = g_cancellable_new();
  ~KeyringRun() { g_object_unref(cancellable); }
};

// One keyring operation: the service is found and the operation run on a thread of its own,
// which is waited for at most `keyring_wait`. Past that the operation is cancelled and left to
// end by itself: the library's calls do not all give up when cancelled (a prompt that nobody
// answers can hold one for good), so only a thread of its own makes the bound certain.
template <class R>
KeyringResult<R> with_keyring(std::function<KeyringResult<R>(SecretService*, GCancellable*)> operation) {
  auto run = std::make_shared<KeyringRun<R>>();
  try {
    std::thread([run, operation = std::move(operation)] {
      KeyringResult<R> result = [&]() -> KeyringResult<R> {
        ErrorHolder e;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, run->cancellable, &e.error);
        if (!service) return tl::unexpected(e.text());
        auto outcome = operation(service, run->cancellable);
        g_object_unref(service);
        return outcome;
      }();
      {
        std::lock_guard lock(run->mutex);
        run->result = std::move(result);
      }
      run->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("a thread could not be started: {}", e.what()));
  }
  std::unique_lock lock(run->mutex);
  if (!run->done.wait_for(lock, keyring_wait, [&] { return run->result.has_value(); })) {
    g_cancellable_cancel(run->cancellable);
    return tl::unexpected(no_answer_text());
  }
  return std::move(*run->result);
}

// Stores the key in the default collection; the failure's text.
KeyringResult<bool> keyring_store(const std::filesystem::path& data_dir, const std::string& key) {
  return with_keyring<bool>([data_dir, key](SecretService* service, GCancellable* cancellable) -> KeyringResult<bool> {
    Attributes attributes(data_dir);
    SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
    ErrorHolder e;
    const bool stored = secret_service_store_sync(service, &key_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                  item_label, value, cancellable, &e.error);
    secret_value_unref(value);
    if (!stored) return tl::unexpected(e.text());
    return true;
  });
}

KeyringResult<bool> keyring_clear(const std::filesystem::path& data_dir) {
  return with_keyring<bool>([data_dir](SecretService* service, GCancellable* cancellable) -> KeyringResult<bool> {
    Attributes attributes(data_dir);
    ErrorHolder e;
    // False without an error means there was nothing to clear.
    secret_service_clear_sync(service, &key_schema(), attributes.table, cancellable, &e.error);
    if (e.error) return tl::unexpected(e.text());
    return true;
  });
}

// The first unlocked item's key. Searching never unlocks: at start no prompt may appear, and a
// locked item is as good as none (the file is read instead).
KeyringResult<std::optional<std::string>> keyring_lookup(const std::filesystem::path& data_dir) {
  using Found = std::optional<std::string>;
  return with_keyring<Found>([data_dir](SecretService* service, GCancellable* cancellable) -> KeyringResult<Found> {
    Attributes attributes(data_dir);
    ErrorHolder e;
    GList* items = secret_service_search_sync(
        service, &key_schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &e.error);
    if (e.error) return tl::unexpected(e.text());
    Found found;
    for (GList* at = items; at && !found; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      found = parse_signin_key(std::string_view(bytes, length));
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return found;
  });
}

}  // namespace

bool secret_service_answers() {
  if (!session_bus_configured()) return false;
  return with_keyring<bool>([](SecretService*, GCancellable*) -> KeyringResult<bool> { return true; }).has_value();
}

tl::expected<void, std::string> store_signin_key(const DataHome& home, const std::optional<std::string>& key) {
  const bool bus = session_bus_configured();
  if (key) {
    if (bus) {
      if (auto stored = keyring_store(home.data_dir, *key)) {
        // A key file left from a time without a keyring must not outlive the key it held; the
        // keyring holds the key, so a file that stays is only worth a line.
        if (auto removed = save_signin_key(home, std::nullopt); !removed) {
          // Restoring reads the file first: a leftover holding the older key would win over the
          // keyring at the next start. Emptied, it holds none.
          if (empty_signin_key_file(home))
            log_line(home, fmt::format("steam sign-in: old key file not removed, emptied: {}", removed.error().text));
          else
            log_line(home, fmt::format("steam sign-in: old key file not removed: {}", removed.error().text));
        }
        return {};
      } else {
        log_line(home, fmt::format("steam sign-in: keyring not written: {}; the key goes to the key file",
                                   stored.error()));
      }
    }
    if (auto saved = save_signin_key(home, key); !saved) return tl::unexpected(saved.error().text);
    return {};
  }
  // A keyring that does not answer, or holds the key locked (never unlocked here), is not a place
  // the launcher can clear, nor one it reads a key from at start: the removal is done without it
  // and a line tells. The key file is read at start: it must go.
  if (bus) {
    if (auto cleared = keyring_clear(home.data_dir); !cleared)
      log_line(home, fmt::format("steam sign-in: keyring not cleared: {}", cleared.error()));
  }
  if (auto removed = save_signin_key(home, std::nullopt); !removed) return tl::unexpected(removed.error().text);
  return {};
}

RestoredKey restore_signin_key(const DataHome& home) {
  RestoredKey restored;
  auto file = load_signin_key(home);
  if (!file) {
    restored.problems.push_back(fmt::format("key file not read: {}", file.error().text));
  } else if (*file) {
    restored.key = std::move(*file);
    return restored;
  }
  if (!session_bus_configured()) return restored;
  auto found = keyring_lookup(home.data_dir);
  if (!found) {
    restored.problems.push_back(fmt::format("keyring not read: {}", found.error()));
  } else {
    restored.key = std::move(*found);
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
