/*
 * Extracts Workshop item facts from two kinds of text: the JSON answer with published details, and
 * a mod's meta.cpp. The JSON reader gives up only when the document or its list is unusable and
 * skips single elements that do not qualify, so the result can be an empty map. The meta.cpp
 * reader scans line by line and is settled by the first line that starts with "name".
 */
#include "core/workshop_item.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

namespace kelo {

namespace {

// The decimal text of a JSON string or non-negative integer.
std::optional<std::string> id_text(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // A string is passed on as it stands, without checking that it holds digits.
  if (const auto* s = v->as_string()) return *s;
  if (const auto* u = v->as_unsigned()) return std::to_string(*u);
  return std::nullopt;
}

}  // namespace

std::optional<std::map<std::string, WorkshopDetails>> read_workshop_details_answer(std::string_view body) {
  const auto doc = json::parse(body);
  if (!doc) return std::nullopt;
  const json::Value* response = doc->find("response");
  const json::Value* list = response != nullptr ? response->find("publishedfiledetails") : nullptr;
  if (list == nullptr || list->as_array() == nullptr) return std::nullopt;
  std::map<std::string, WorkshopDetails> out;
  for (const json::Value& element : *list->as_array()) {
    auto id = id_text(element.find("publishedfileid"));
    if (!id) continue;
    const json::Value* result = element.find("result");
    // A missing, non-integer or different result drops just this element; the others are still
    // read.
    if (result == nullptr || result->as_unsigned() == nullptr || *result->as_unsigned() != 1) continue;
    WorkshopDetails d;
    d.hcontent_file = id_text(element.find("hcontent_file"));
    // id_text has turned a numeric 0 into "0" by now, so both spellings are caught. An empty
    // optional compares unequal and stays empty.
    if (d.hcontent_file == "0") d.hcontent_file.reset();
    if (const json::Value* t = element.find("time_updated"); t != nullptr && t->as_unsigned() != nullptr) {
      d.time_updated = *t->as_unsigned();
    }
    // Assignment rather than insertion, so for a repeated id the later element wins.
    out[*id] = std::move(d);
  }
  return out;
}

std::optional<std::string> mod_meta_name(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // The carriage return is dropped only as part of a CR LF pair; on a last line without a line
    // feed it stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Trimming serves this test alone, and the quotes are searched in the untrimmed line. Only the
    // prefix counts, so a line starting with "names" is taken too.
    if (!text::trim_unicode_space(line).starts_with("name")) continue;
    const auto open = line.find('"');
    // The search ends here even if a later line has a quoted name.
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('"', open + 1);
    return std::string(line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                              : close - open - 1));
  }
  return std::nullopt;
}

}  // namespace kelo
