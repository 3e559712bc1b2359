/*
 * Checks how a VDF file is read from disk: which bytes are accepted, which message goes with a
 * refusal, and how a missing file is told from other I/O errors. The cases write real files into a
 * temporary folder, and read_result folds success and failure into one string, so a table row
 * needs just the wanted text. The second test looks at the error value itself, which that string
 * hides.
 */
#include "platform/vdf_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/platform/fault_injection.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

using testing::TempDir;
using testing::write_file;

// "k" "v" pairs padded with spaces to exactly `size` bytes.
std::string document_of_size(std::size_t size) {
  std::string doc = "\"k\" \"v\"";
  doc.resize(size, ' ');
  return doc;
}

// The lookup is dereferenced unchecked, so a case that parses must hold a text under "k".
std::string read_result(const std::filesystem::path& path) {
  auto doc = read_vdf_file(path);
  if (!doc) return vdf_read_error_text(doc.error());
  return *vdf_child(*doc, "k")->value.text();
}

TEST(ReadVdfFile, SizeUtf8AndDamage) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // The limit is 4 * 1024 * 1024 = 4194304 bytes and still passes. The NUL case gives its length,
  // 7 + 1 + 1 = 9, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"at the size limit", document_of_size(4'194'304), "v"},
      {"one byte over", document_of_size(4'194'305), "the file is larger than 4194304 bytes"},
      {"far over", document_of_size(5'000'000), "the file is larger than 4194304 bytes"},
      {"invalid UTF-8 in a text", "\"k\" \"\xC3\"", "the file is not UTF-8 text"},
      {"invalid UTF-8 after a NUL still counts", std::string("\"k\" \"v\"\0\xff", 9),
       "the file is not UTF-8 text"},
      {"damaged", "\"k\" {", "the file is damaged: the file ends in the middle"},
      {"empty", "", "the file is damaged: the file is empty"},
      {"condition", "\"k\" \"v\" [$LINUX]",
       "the file is damaged: a platform condition, which is not supported"},
  };
  for (const Case& c : cases) {
    write_file(dir / "f.vdf", c.bytes);
    EXPECT_EQ(read_result(dir / "f.vdf"), c.want) << c.name;
  }
}

TEST(ReadVdfFile, MissingFileIsToldApartFromOtherFailures) {
  TempDir dir;
  auto missing = read_vdf_file(dir / "none.vdf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_missing_file(missing.error()));
  EXPECT_EQ(vdf_read_error_text(missing.error()).rfind("could not read the file: ", 0), 0u);

  // A folder where the file should be.
  std::filesystem::create_directory(dir / "folder.vdf");
  auto folder = read_vdf_file(dir / "folder.vdf");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, VdfReadErrorKind::Io);
  EXPECT_FALSE(is_missing_file(folder.error()));

  write_file(dir / "ok.vdf", "\"k\" \"v\"");
  // Injected after the write and active to the end of the test, so the file exists and the read
  // itself fails; error 5 is EIO on Linux.
  testing::InjectFault inject({testing::Step::Read});
  auto failed = read_vdf_file(dir / "ok.vdf");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(is_missing_file(failed.error()));
  EXPECT_EQ(vdf_read_error_text(failed.error()),
            "could not read the file: " + failed.error().io.text);
  EXPECT_NE(failed.error().io.text.find("os error 5"), std::string::npos);
}

}  // namespace
}  // namespace kelo
