// The JSON reader on any bytes. What it accepts, written out by the state-file writer, must read
// back to the same value and write out to the same text again.
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

// Parses the input, rebuilds the value as the writer's own type by recursion, writes it as compact
// text and parses that again. Input the reader refuses ends the run early, without a fault.
json::Out to_out(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return json::Out(nullptr);
    case json::Kind::Bool: return json::Out(*v.as_bool());
    // Integers keep their own kinds instead of passing through a floating-point type:
    // 9007199254740993 would become 9007199254740992 as a double.
    case json::Kind::Unsigned: return json::Out(*v.as_unsigned());
    case json::Kind::Signed: return json::Out(*v.as_signed());
    case json::Kind::Float: return json::Out(*v.as_float());
    case json::Kind::String: return json::Out(*v.as_string());
    case json::Kind::Array: {
      json::Out out = json::Out::array();
      for (const json::Value& e : *v.as_array()) out.push_back(to_out(e));
      return out;
    }
    case json::Kind::Object: {
      json::Out out = json::Out::object();
      for (const json::Member& m : *v.as_object()) out[m.key] = to_out(m.value);
      return out;
    }
  }
  // Each case returns, so this is reached only for a kind outside those listed.
  return json::Out(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse(fuzz::as_text(data, size));
  // The error text is built and dropped, so that wording a refusal is exercised too.
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  (void)json::describe(*value);
  const std::string written = json::to_compact_text(to_out(*value));
  const auto again = json::parse(written);
  if (!again) fuzz::fault("the writer's text does not read back");
  if (!(*again == *value)) fuzz::fault("the value changed on the way through the writer");
  // Comparing the texts as well catches a difference that equality of the two values would let
  // through.
  if (json::to_compact_text(to_out(*again)) != written) fuzz::fault("the written text changed");
  return 0;
}
