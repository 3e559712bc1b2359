/*
 * Unpacks the embedded page in one call, builds its policy text, and tells by string comparison
 * whether an address belongs to the app origin.
 */
#include "shell/page.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace kelo {

tl::expected<std::string, std::string> page_document() {
  std::string out(page_data::document_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a document shorter
  // than the recorded size is refused too.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(page_data::compressed_size, page_data::compressed, &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != out.size())
    return tl::unexpected(std::string("the embedded page could not be decompressed"));
  return out;
}

// The authority is inserted twice, after https and after wss, so it must come without a scheme.
std::string page_policy(std::string_view script_hash, std::string_view voice_authority) {
  return fmt::format(
      "default-src 'self'; script-src 'self' '{0}'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: cover: http://cover.localhost; font-src 'self' data:; "
      "media-src 'self' blob: mediastream:; "
      "connect-src 'self' ipc: http://ipc.localhost blob: https://{1} wss://{1}",
      script_hash, voice_authority);
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin)) return false;
  const auto rest = uri.substr(app_origin.size());
  // "kelo://localhost.evil" or "kelo://localhost:1" name another origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace kelo
