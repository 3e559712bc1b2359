// The problems of a signed document (catalog, passport): one value per problem, some with a
// payload. Shown to the interface as {"code": ..., payload keys...} and in the log by its debug
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder_fault.hpp"
#include "core/json_out.hpp"
#include "core/json_write.hpp"

namespace kelo {

// In discriminant order.
enum class DocumentErrorCode : std::uint8_t {
  Missing,            // no copy of the document is available
  NotFetched,         // the document could not be downloaded
  TooLarge,           // over the size limit of a signed document
  Unsigned,           // no detached signature
  BadKey,             // the key text is unusable (or no key at all)
  BadSignature,       // the signature bytes are not a DER ECDSA signature
  SignatureMismatch,  // the signature does not verify
  NotJson,            // the signed bytes are not one JSON value
  UnknownSchema,      // payload: schema
  BadField,           // payload: detail
  WrongServer,        // a passport names another server
  Rollback,           // payload: accepted, got
  BelowMinimum,       // payload: min, got
  Expired,            // the expiry time has passed
  Empty,              // a list that needs an entry is empty
  TooMany,            // a list is over its limit
  Duplicate,          // payload: id
  Unreadable,         // payload: detail
  StateUnavailable,   // payload: detail (and folder, folder_fault when a write there failed)
};

inline constexpr int document_error_code_count = 19;

struct DocumentError {
  DocumentErrorCode code = DocumentErrorCode::Missing;
  std::uint64_t schema = 0;    // UnknownSchema: the schema found
  std::uint64_t accepted = 0;  // Rollback: the revision accepted before
  std::uint64_t min = 0;       // BelowMinimum: the lowest revision allowed
  std::uint64_t got = 0;       // Rollback and BelowMinimum: the revision that was got
  // BadField, Unreadable, StateUnavailable: the detail; Duplicate: the id.
  std::string text{};
  // StateUnavailable, only when a write in the launcher's data folder failed: that folder and why,
  // so that the player can end it there.
  std::optional<std::string> folder{};
  std::optional<FolderFault> folder_fault{};

  static DocumentError missing() { return {DocumentErrorCode::Missing}; }
  static DocumentError not_fetched() { return {DocumentErrorCode::NotFetched}; }
  static DocumentError too_large() { return {DocumentErrorCode::TooLarge}; }
  static DocumentError unsigned_document() { return {DocumentErrorCode::Unsigned}; }
  static DocumentError bad_key() { return {DocumentErrorCode::BadKey}; }
  static DocumentError bad_signature() { return {DocumentErrorCode::BadSignature}; }
  static DocumentError signature_mismatch() { return {DocumentErrorCode::SignatureMismatch}; }
  static DocumentError not_json() { return {DocumentErrorCode::NotJson}; }
  static DocumentError unknown_schema(std::uint64_t schema) {
    DocumentError e{DocumentErrorCode::UnknownSchema};
    e.schema = schema;
    return e;
  }
  static DocumentError bad_field(std::string detail) { return with_text(DocumentErrorCode::BadField, std::move(detail)); }
  static DocumentError wrong_server() { return {DocumentErrorCode::WrongServer}; }
  static DocumentError rollback(std::uint64_t accepted, std::uint64_t got) {
    DocumentError e{DocumentErrorCode::Rollback};
    e.accepted = accepted;
    e.got = got;
    return e;
  }
  static DocumentError below_minimum(std::uint64_t min, std::uint64_t got) {
    DocumentError e{DocumentErrorCode::BelowMinimum};
    e.min = min;
    e.got = got;
    return e;
  }
  static DocumentError expired() { return {DocumentErrorCode::Expired}; }
  static DocumentError empty() { return {DocumentErrorCode::Empty}; }
  static DocumentError too_many() { return {DocumentErrorCode::TooMany}; }
  static DocumentError duplicate(std::string id) { return with_text(DocumentErrorCode::Duplicate, std::move(id)); }
  static DocumentError unreadable(std::string detail) {
    return with_text(DocumentErrorCode::Unreadable, std::move(detail));
  }
  static DocumentError state_unavailable(std::string detail) {
    return with_text(DocumentErrorCode::StateUnavailable, std::move(detail));
  }
  // STATE_UNAVAILABLE for a write the data folder `folder` refused.
  static DocumentError state_unwritable(std::string detail, std::string folder, FolderFault fault) {
    DocumentError e = state_unavailable(std::move(detail));
    e.folder = std::move(folder);
    e.folder_fault = fault;
    return e;
  }
  static DocumentError with_text(DocumentErrorCode code, std::string text) {
    DocumentError e{code};
    e.text = std::move(text);
    return e;
  }

  friend bool operator==(const DocumentError&, const DocumentError&) = default;
};

// "TOO_LARGE", "SIGNATURE_MISMATCH", ...
std::string_view code_text(DocumentErrorCode code);
// "TooLarge", "SignatureMismatch", ...
std::string_view debug_name(DocumentErrorCode code);

// Its JSON forms and debug form (json_out.hpp): "code" first, then the payload.
void write_members(json::Members& m, const DocumentError& error);

// The log form: "TooLarge", "Rollback { accepted: 3, got: 2 }", "BadField { detail: \"schema\" }".
std::string debug_text(const DocumentError& error);

// The interface form: {"code": "ROLLBACK", "accepted": 3, "got": 2}. Also lets the error be
// assigned straight into a json::Out.
void to_json(json::Out& out, const DocumentError& error);

}  // namespace kelo
