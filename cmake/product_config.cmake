# Compile-time configuration of the launcher. Every value is a cache variable whose default is
# the shipped product's value, so a test build can point the launcher at 127.0.0.1 fixtures.
set(KELO_VERSION "0.1.5" CACHE STRING "Launcher version text")
# The built-in server list is a file, since a cache variable cannot hold its line breaks.
set(KELO_BUILTIN_SERVERS_FILE "${CMAKE_CURRENT_LIST_DIR}/builtin-servers.json"
  CACHE FILEPATH "Built-in server list (a JSON file)")
file(READ "${KELO_BUILTIN_SERVERS_FILE}" KELO_BUILTIN_SERVERS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELO_BUILTIN_SERVERS_FILE}")
# Catalog verification keys, separated by ';'. Public keys (base64 DER SubjectPublicKeyInfo, P-256).
set(KELO_CATALOG_KEYS
  "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVo0qgbWAxI55aW6BNoj6YXNM5QWX4kOP4bD1OdUzBElBpv7sk/VUKgPQynVxq54V0rxHK3Ljq8oWFkxPkeecOg=="
  CACHE STRING "Catalog verification keys (';'-separated public key texts)")
set(KELO_MIN_CATALOG_REVISION "0" CACHE STRING "Minimum accepted catalog revision")

# Addresses of the community's hosts and the updater's key. The hosts are deployment settings;
# a test build points them at a loopback fixture. Empty means "not configured in this build".
set(KELO_CATALOG_URL "" CACHE STRING
  "HTTPS address of the signed catalog (\"/launcher/kelo/catalog.json\" on the data host)")
set(KELO_CDN_BASE "" CACHE STRING "Data host base address: https, ending in '/'")
set(KELO_SITE_BASE "" CACHE STRING "Community site base address: https, ending in '/'")
set(KELO_RELAY_ADDRESS "" CACHE STRING "IPv4 address of the community's relay")
set(KELO_UPDATE_MANIFEST_URL "" CACHE STRING
  "Release manifest address (\"/launcher/kelo/latest.json\" on the data host)")
set(KELO_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key that signs the release packages")
set(KELO_VOICE_ORIGIN "https://voice.kelo.invalid" CACHE STRING
    "HTTPS origin of the voice server: its directory, and the only host whose rooms are joined")
set(KELO_STEAM_WEB_API_BASE "https://api.steampowered.com/" CACHE STRING
  "Steam Web API base address: https, ending in '/'")

set(KELO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/product_config.hpp.in"
               "${KELO_GENERATED_DIR}/product_config.hpp" @ONLY)
add_library(kelo_product_config INTERFACE)
target_include_directories(kelo_product_config INTERFACE "${KELO_GENERATED_DIR}")
