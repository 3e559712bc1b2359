/*
 * Checks that a document and the signature beside it, named like the document plus ".sig", are
 * written and read as one pair. Each test works in its own temporary folder and looks at the files
 * on disk as well as at the returned result. The failure tests make one chosen file operation fail
 * and then expect the old state back. The passport tests use the same kind of pair, with a server
 * id as the file name under the data folder.
 */
#include "platform/signed_file.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::InjectFault;
using testing::read_file;
using testing::Step;
using testing::TempDir;
using testing::write_file;
using testing::names_in;


TEST(WriteSignedFile, WritesBothFilesOfANewPair) {
  TempDir dir;
  ASSERT_TRUE(write_signed_file(dir / "catalog.json", {"doc", "sig"}));
  EXPECT_EQ(read_file(dir / "catalog.json"), "doc");
  EXPECT_EQ(read_file(dir / "catalog.json.sig"), "sig");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"catalog.json", "catalog.json.sig"}));
  auto back = read_signed_file(dir / "catalog.json");
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // there was a document at all. Both must hold before the double dereference below.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, (SignedDocument{"doc", "sig"}));
}

TEST(WriteSignedFile, ADocumentWithoutSignatureIsRefused) {
  TempDir dir;
  auto r = write_signed_file(dir / "catalog.json", {"doc", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unsigned");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Whichever step fails, the old document and its old signature are in place afterwards and no
// temporary file is left.
TEST(WriteSignedFile, AFailureAtAnyStepKeepsTheOldPair) {
  // The faults rest on the order of the write, the signature before the document: index 0 with
  // ".sig" hits the signature's step, while index 1 lets the first such step pass and hits the
  // document's.
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"signature temporary file", {Step::Open, 0, ".sig."}},
      {"document temporary file", {Step::Write, 1}},
      {"document flush", {Step::Fsync, 1}},
      {"reading the old signature", {Step::Read}},
      {"signature rename", {Step::Rename, 0, ".sig"}},
      {"document rename", {Step::Rename, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto doc = dir / "catalog.json";
    write_file(doc, "old doc");
    write_file(dir / "catalog.json.sig", "old sig");
    // Declared outside the block so that the result outlives the injected fault, and the checks
    // below run with no fault in force.
    IoResult<void> r;
    {
      InjectFault inject(c.fault);
      r = write_signed_file(doc, {"new doc", "new sig"});
      // Shows that the planned fault was reached, so the refusal checked below comes from it and
      // not from some other error.
      EXPECT_EQ(inject.failures(), 1);
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("(os error"), std::string::npos);
    EXPECT_EQ(read_file(doc), "old doc");
    EXPECT_EQ(read_file(dir / "catalog.json.sig"), "old sig");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"catalog.json", "catalog.json.sig"}));
  }
}

TEST(WriteSignedFile, AFailedDocumentRenameRemovesANewSignatureWhenThereWasNone) {
  TempDir dir;
  write_file(dir / "catalog.json", "unsigned old doc");
  {
    // The signature has already been renamed into place when the second rename fails. With no old
    // signature to put back it must be removed, or the old document would stand beside a signature
    // made for another one.
    InjectFault inject({Step::Rename, 1});
    ASSERT_FALSE(write_signed_file(dir / "catalog.json", {"new doc", "new sig"}));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.json"});
  EXPECT_EQ(read_file(dir / "catalog.json"), "unsigned old doc");
}

TEST(ReadSignedFile, MissingPartsAndOversizedDocuments) {
  TempDir dir;
  write_file(dir / "only.sig", "sig without document");
  auto missing = read_signed_file(dir / "only");
  ASSERT_TRUE(missing);
  // A signature alone counts as no document: the read succeeds and holds nothing.
  EXPECT_FALSE(*missing);

  write_file(dir / "bare.json", "doc");
  auto bare = read_signed_file(dir / "bare.json");
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ(**bare, (SignedDocument{"doc", std::nullopt}));

  write_file(dir / "big.json", std::string(70000, '{'));
  write_file(dir / "big.json.sig", "s");
  auto big = read_signed_file(dir / "big.json");
  ASSERT_TRUE(big && *big);
  // The 70,000 bytes come back cut to 65,536 + 1, so the length alone shows that the document was
  // larger than 64 KiB.
  EXPECT_EQ((*big)->bytes.size(), 65537u);

  write_file(dir / "odd.json", "doc");
  // A directory in the signature's place is there but cannot be read as a file. That must be an
  // error, not an unsigned document like bare.json above.
  fs::create_directory(dir / "odd.json.sig");
  EXPECT_FALSE(read_signed_file(dir / "odd.json"));
}

TEST(CachedPassport, StoredUnderStatePassportsByServerId) {
  TempDir dir;
  Platform p;
  p.data_dir = dir.path();
  ASSERT_TRUE(save_cached_passport(p, "main-1_EU", {"pass", "sig"}));
  EXPECT_EQ(read_file(dir / "state" / "passports" / "main-1_EU.json"), "pass");
  EXPECT_EQ(read_file(dir / "state" / "passports" / "main-1_EU.json.sig"), "sig");
  EXPECT_FALSE(fs::exists(dir / "passports"));
  auto back = load_cached_passport(p, "main-1_EU");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, (SignedDocument{"pass", "sig"}));

  fs::create_directories(dir / "passports");
  write_file(dir / "passports" / "old.json", "older");
  auto old = load_old_cached_passport(p, "old");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->bytes, "older");
  EXPECT_FALSE((*old)->sig);
}

TEST(CachedPassport, IdsThatAreNoFileNameAreRefused) {
  TempDir dir;
  Platform p;
  p.data_dir = dir / "data";
  fs::create_directories(dir / "data" / "state");
  // From state/passports, the id "../x" would lead to this file. If the id were used as a path,
  // loading would return "outside" instead of nothing.
  write_file(dir / "data" / "state" / "x.json", "outside");
  for (const std::string& id : std::vector<std::string>{"../x", "a.b", "a/b", std::string(65, 'a'), ""}) {
    auto saved = save_cached_passport(p, id, {"pass", "sig"});
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().text, "bad server id");
    // Loading treats a bad id as a passport that is not there, while saving reports an error.
    auto loaded = load_cached_passport(p, id);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded) << id;
  }
  // The refusal comes before the folder for the passports is created.
  EXPECT_FALSE(fs::exists(dir / "data" / "state" / "passports"));
}

}  // namespace
}  // namespace kelo
