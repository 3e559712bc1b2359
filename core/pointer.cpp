/*
 * Reduces a small JSON document to its revision number, and derives two sibling file addresses
 * from a checked address and a revision. Parsing goes from cheap to strict: size, JSON syntax,
 * schema number, then the whole record, and the first failure is returned. The address is
 * validated in full before it is cut, so the cutting code needs no checks of its own.
 */
#include "core/pointer.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace kelo {
namespace {

struct Pointer {
  std::uint64_t schema = 0;
  std::uint64_t revision = 0;
};

const json::Record<Pointer>& describe(json::Tag<Pointer>) {
  static const json::Record<Pointer> r{"Pointer",
                                       json::UnknownKeys::Refuse,
                                       {
                                           json::required("schema", &Pointer::schema),
                                           json::required("revision", &Pointer::revision),
                                       }};
  return r;
}

constexpr std::string_view https_prefix = "https://";

// Up to 0x20 are the controls and the space, 0x7F is DEL, and from 0x80 on the byte is not ASCII.
// A "?" or "#" part could hold a "/" of its own, which would move the last slash that
// `passport_urls` cuts at.
bool is_refused_url_byte(unsigned char c) {
  return c >= 0x80 || c <= 0x20 || c == 0x7F || c == '#' || c == '?' || c == '\\';
}

}  // namespace

tl::expected<std::uint64_t, DocumentError> parse_pointer(std::string_view bytes) {
  if (bytes.size() > max_pointer_bytes) return tl::unexpected(DocumentError::too_large());
  auto value = json::parse(bytes);
  if (!value) return tl::unexpected(DocumentError::not_json());
  // The schema is tested before the record is read, so a document with another schema number is
  // reported as "schema" even when it also has unfamiliar keys.
  const json::Value* schema = value->find("schema");
  const std::uint64_t* number = schema ? schema->as_unsigned() : nullptr;
  if (!number || *number != 1) return tl::unexpected(DocumentError::bad_field("schema"));
  auto pointer = json::from_value<Pointer>(*value);
  if (!pointer) return tl::unexpected(DocumentError::bad_field(pointer.error().text()));
  return pointer->revision;
}

tl::expected<void, DocumentError> check_passport_url(std::string_view url) {
  const auto refused = [] { return tl::unexpected(DocumentError::bad_field("passport_url")); };
  if (url.size() < min_passport_url_bytes || url.size() > max_passport_url_bytes) return refused();
  if (url.substr(0, https_prefix.size()) != https_prefix) return refused();
  for (char c : url)
    if (is_refused_url_byte(static_cast<unsigned char>(c))) return refused();
  const std::string_view rest = url.substr(https_prefix.size());
  const std::size_t first_slash = rest.find('/');
  if (first_slash == std::string_view::npos || first_slash == 0) return refused();
  const std::string_view last_segment = rest.substr(rest.rfind('/') + 1);
  if (last_segment.empty() || last_segment == "." || last_segment == "..") return refused();
  return {};
}

tl::expected<PassportUrls, DocumentError> passport_urls(std::string_view passport_url,
                                                        std::uint64_t revision) {
  if (auto ok = check_passport_url(passport_url); !ok) return tl::unexpected(std::move(ok.error()));
  const std::string_view base = passport_url.substr(0, passport_url.rfind('/') + 1);
  return PassportUrls{fmt::format("{}passport-{}.json", base, revision),
                      fmt::format("{}passport-{}.sig", base, revision)};
}

}  // namespace kelo
