// The Steam Web API's answer to a Workshop details request, as curl hands it over. Where an
// independent JSON reader (nlohmann-json) reads the answer too, without repeated keys, the
// details read are exactly the ones it finds: the elements of response.publishedfiledetails
// with an id (a text or a non-negative integer) and result 1, the last of one id winning, a
// content manifest of "0" or 0 counting as none, and the update time only as a non-negative
// integer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/workshop_item.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;

std::optional<std::string> id_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (const auto number = fuzz::non_negative_integer(*it)) return std::to_string(*number);
  return std::nullopt;
}

std::optional<std::map<std::string, WorkshopDetails>> expected_details(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto response = doc.find("response");
  if (response == doc.end() || !response->is_object()) return std::nullopt;
  const auto list = response->find("publishedfiledetails");
  if (list == response->end() || !list->is_array()) return std::nullopt;
  std::map<std::string, WorkshopDetails> out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto id = id_text(element, "publishedfileid");
    const auto result = element.find("result");
    if (!id || result == element.end() || fuzz::non_negative_integer(*result) != 1u) continue;
    WorkshopDetails details;
    details.hcontent_file = id_text(element, "hcontent_file");
    if (details.hcontent_file == "0") details.hcontent_file.reset();
    if (const auto time = element.find("time_updated"); time != element.end()) details.time_updated = fuzz::non_negative_integer(*time);
    out[*id] = details;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto read = read_workshop_details_answer(body);
  if (read) {
    for (const auto& [id, details] : *read) {
      if (details.hcontent_file == "0") fuzz::fault("a content manifest of 0 kept");
    }
  }
  const auto doc = fuzz::independent_json(body);
  if (!doc) return 0;
  if (read != expected_details(*doc)) fuzz::fault("the details differ from an independent reading");
  return 0;
}
