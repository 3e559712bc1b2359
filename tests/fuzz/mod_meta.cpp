// The name of a Workshop mod in its meta.cpp (`name = "Community Framework";`). The first byte
// picks the case:
//  - any text: a name read holds no quotation mark or line feed and stands in the text right
//    after a quotation mark; a line `name = "…";` put before the text gives that line's name,
//    and a line put after a text that names a mod changes nothing (the first name line counts);
//  - a meta.cpp written here from the bytes: lines that do not name the mod (other keys,
//    comments), each behind Unicode white space of several kinds, then the name line, itself
//    behind such white space, with its name closed by a quotation mark or open to the line's
//    end, then any lines; LF or CR LF line ends. The name read is the one written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/workshop_item.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

// White space the name line may stand behind: ASCII, NBSP, an em space, the ideographic space.
constexpr std::string_view blanks[] = {" ", "\t", "\v", "\f", "\r", "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80"};

// The starts of lines that do not name the mod.
constexpr std::string_view others[] = {"publishedid = ", "// ", "nam = ", "Name = ", "nme = ", "n\"ame\" = "};

struct Bytes {
  std::string_view rest;
  bool empty() const { return rest.empty(); }
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  // The bytes up to the next 0xFF, without the ones in `without`.
  std::string text(std::string_view without) {
    const std::size_t end = std::min(rest.find('\xff'), rest.size());
    std::string out;
    for (char c : rest.substr(0, end)) {
      if (without.find(c) == std::string_view::npos) out += c;
    }
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return out;
  }
  std::string blank_run() {
    std::string out;
    for (std::uint8_t n = byte() % 4; n > 0; --n) out += blanks[byte() % std::size(blanks)];
    return out;
  }
};

void check_any(std::string_view text) {
  const auto name = mod_meta_name(text);
  if (name) {
    if (name->find_first_of("\"\n") != std::string::npos) fuzz::fault("a name with a quotation mark or a line feed");
    if (text.find("\"" + *name) == std::string_view::npos) fuzz::fault("a name that does not stand after a quotation mark");
  }
  if (mod_meta_name("name = \"Put before\";\n" + std::string(text)) != "Put before") {
    fuzz::fault("a name line put first does not count");
  }
  if (name && !text.ends_with('\r') && mod_meta_name(std::string(text) + "\nname = \"Put after\";\n") != name) {
    fuzz::fault("a name line put after the first one counts");
  }
}

void check_written(Bytes in) {
  std::string file;
  const bool crlf = in.byte() & 1;
  const auto end_line = [&] { file += crlf ? "\r\n" : "\n"; };
  for (std::uint8_t lines = in.byte() % 4; lines > 0; --lines) {
    // Another key or a comment, some close to the name's key but none starting with "name".
    file += in.blank_run();
    file += others[in.byte() % std::size(others)];
    file += in.text("\n");
    end_line();
  }
  file += in.blank_run() + "name";
  file += in.text("\"\n");  // whatever stands between the key and the name
  file += '"';
  const bool open = in.byte() & 1;
  std::string name = in.text(open ? "\"\n\r" : "\"\n");
  file += name;
  if (!open) file += '"' + in.text("\n");
  if (!in.empty() || !open) {
    end_line();
    file += in.text("");  // any lines after
  }
  if (mod_meta_name(file) != name) fuzz::fault("the name read is not the one written");
  check_any(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::either_way(data, size, check_any, [](std::string_view rest) { check_written(Bytes{rest}); });
  return 0;
}
