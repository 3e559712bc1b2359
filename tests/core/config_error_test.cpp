/*
 * Pins both renderings of a ConfigError: a debug text with the variant's name and its fields in
 * braces, and a compact JSON object whose code names the variant. Each row builds an error through
 * a factory function, some followed by in_entry, and both texts are compared whole, so field order
 * and spacing count as well. A separate test covers escaping in the debug text.
 */
#include "core/config_error.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"

namespace kelo {
namespace {

struct RenderCase {
  ConfigError error;
  const char* debug;
  const char* json;
};

TEST(ConfigError, DebugAndJsonForms) {
  // The ~ delimiter is needed because some texts contain a parenthesis followed by a quote, as
  // after "os error 13", which would end a plain raw string. Variants without fields have no
  // braces in the debug text, as with NoServers and Expired. A wrapped document error keeps its
  // own form: Rollback { accepted: 5, got: 3 } inside the debug text, an object with its own code
  // inside the JSON. A detail that already holds quotes is escaped once more, so "x" comes out as
  // \"x\". in_entry adds file and entry after the error's own field.
  const RenderCase cases[] = {
      {ConfigError::unreadable("servers.json", "Permission denied (os error 13)"),
       R"~(Unreadable { file: "servers.json", detail: "Permission denied (os error 13)" })~",
       R"~({"code":"UNREADABLE","file":"servers.json","detail":"Permission denied (os error 13)"})~"},
      {ConfigError::invalid("servers.json (built-in)", "missing field `port` at line 1 column 20"),
       R"~(Invalid { file: "servers.json (built-in)", detail: "missing field `port` at line 1 column 20" })~",
       R"~({"code":"INVALID","file":"servers.json (built-in)","detail":"missing field `port` at line 1 column 20"})~"},
      {ConfigError::bad_id("a b"), R"~(BadId { id: "a b" })~", R"~({"code":"BAD_ID","id":"a b"})~"},
      {ConfigError::duplicate_id("main"), R"~(DuplicateId { id: "main" })~",
       R"~({"code":"DUPLICATE_ID","id":"main"})~"},
      {ConfigError::bad_host("main"), R"~(BadHost { id: "main" })~", R"~({"code":"BAD_HOST","id":"main"})~"},
      {ConfigError::bad_port("main"), R"~(BadPort { id: "main" })~", R"~({"code":"BAD_PORT","id":"main"})~"},
      {ConfigError::bad_text("main.name"), R"~(BadText { field: "main.name" })~",
       R"~({"code":"BAD_TEXT","field":"main.name"})~"},
      {ConfigError::bad_key("main"), R"~(BadKey { id: "main" })~", R"~({"code":"BAD_KEY","id":"main"})~"},
      {ConfigError::catalog_rejected(DocumentError::rollback(5, 3)),
       R"~(CatalogRejected { error: Rollback { accepted: 5, got: 3 } })~",
       R"~({"code":"CATALOG_REJECTED","error":{"code":"ROLLBACK","accepted":5,"got":3}})~"},
      {ConfigError::catalog_rejected(DocumentError::bad_field(R"~(BadHost { id: "x" })~")),
       R"~(CatalogRejected { error: BadField { detail: "BadHost { id: \"x\" }" } })~",
       R"~({"code":"CATALOG_REJECTED","error":{"code":"BAD_FIELD","detail":"BadHost { id: \"x\" }"}})~"},
      {ConfigError::catalog_rejected(DocumentError::expired()), R"~(CatalogRejected { error: Expired })~",
       R"~({"code":"CATALOG_REJECTED","error":{"code":"EXPIRED"}})~"},
      {ConfigError::no_servers(), "NoServers", R"~({"code":"NO_SERVERS"})~"},
      // An entry's check named by its file and its number there.
      {ConfigError::bad_id("a b").in_entry("servers.json", 2),
       R"~(BadId { id: "a b", file: "servers.json", entry: 2 })~",
       R"~({"code":"BAD_ID","id":"a b","file":"servers.json","entry":2})~"},
      {ConfigError::bad_text("own.name").in_entry("servers.json (built-in)", 1),
       R"~(BadText { field: "own.name", file: "servers.json (built-in)", entry: 1 })~",
       R"~({"code":"BAD_TEXT","field":"own.name","file":"servers.json (built-in)","entry":1})~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.error), c.debug);
    // Going through json::Out tests the error's conversion to a JSON value together with the
    // writer.
    json::Out out = c.error;
    EXPECT_EQ(json::to_compact_text(out), c.json);
  }
}

TEST(ConfigError, DebugTextEscapesPayloads) {
  // The input holds a real quote, backslash and line feed; each comes out as a two-character
  // escape, which keeps the debug text on one line.
  EXPECT_EQ(debug_text(ConfigError::bad_id("a\"b\\c\n")), R"~(BadId { id: "a\"b\\c\n" })~");
}

}  // namespace
}  // namespace kelo
