/*
 * Checks what is known about Workshop items and how one is forgotten: local state from Steam's
 * record and the item folders, details from a web request made through curl, and removal of an
 * item from record and disk. Library builds a throwaway Steam library, while FakePrograms puts
 * scripted curl programs in front of the code and records their arguments. The removal tests rest
 * on one order: the record is rewritten first and the folders go afterwards, so a refusal or a
 * failed rewrite leaves the item whole.
 */
#include "platform/workshop_items.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/mod_files.hpp"
#include "tests/platform/fault_injection.hpp"
#include "product_config.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The error text of a result; empty on success.
std::string error_of(const tl::expected<void, std::string>& r) { return r ? std::string() : r.error(); }

struct Library {
  TempDir root;
  const fs::path& path() const { return root.path(); }
  // Creates the folder first, because a new library has none and the record could not be written.
  void record(std::string_view text) const {
    fs::create_directories(workshop_dir(path()));
    write_file(workshop_record_path(path()), text);
  }
  std::string record_text() const { return read_file(workshop_record_path(path())); }
  // A content folder with an addons folder and a meta.cpp.
  void mod(std::string_view id, std::string_view name = "") const {
    fs::create_directories(workshop_content_dir(path(), id) / "addons");
    write_file(workshop_content_dir(path(), id) / "addons" / "a.pbo", "x");
    if (!name.empty()) write_file(workshop_content_dir(path(), id) / "meta.cpp", fmt_name(name));
  }
  void downloading(std::string_view id) const { fs::create_directories(workshop_download_dir(path(), id)); }
  static std::string fmt_name(std::string_view name) { return "name = \"" + std::string(name) + "\";\n"; }
};

TEST(ReadWorkshopState, NoRecordCountsEveryFolder) {
  Library lib;
  lib.mod("1", "One");
  lib.downloading("2");
  // The result follows the order of the ids asked for. Item "2" has just a download folder, so it
  // counts as downloading and not as installed, though its content path is filled in all the same.
  const auto items = read_workshop_state(lib.path(), {"1", "2"});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (WorkshopItem{"1", workshop_content_dir(lib.path(), "1"), std::nullopt, std::nullopt,
                                    "One", true, false}));
  EXPECT_EQ(items[1], (WorkshopItem{"2", workshop_content_dir(lib.path(), "2"), std::nullopt, std::nullopt,
                                    std::nullopt, false, true}));
  EXPECT_TRUE(read_workshop_state(lib.path(), {}).empty());
}

TEST(ReadWorkshopState, RecordVariants) {
  struct Case {
    const char* name;
    const char* record;
    bool has_addons;
    std::optional<std::string> manifest, latest;
  };
  // When the record has an installed list, that list decides: an item missing from it is not
  // installed. When the list or a readable record is absent, the folder alone decides. Manifests
  // are taken over only where they are texts.
  const Case cases[] = {
      {"installed with manifests",
       R"("AppWorkshop" { "WorkshopItemsInstalled" { "1" { "manifest" "10" } }
                          "WorkshopItemDetails" { "1" { "latest_manifest" "11" } } })",
       true, "10", "11"},
      {"keys in other cases",
       R"("APPWORKSHOP" { "workshopitemsinstalled" { "1" { "MANIFEST" "10" } }
                          "WORKSHOPITEMDETAILS" { "1" { "Latest_Manifest" "11" } } })",
       true, "10", "11"},
      {"installed list lacks the id: not installed despite its folder",
       R"("AppWorkshop" { "WorkshopItemsInstalled" { "2" { "manifest" "10" } } })", false, std::nullopt,
       std::nullopt},
      {"an installed entry that is a text still counts",
       R"("AppWorkshop" { "WorkshopItemsInstalled" { "1" "x" } })", true, std::nullopt, std::nullopt},
      {"an installed list that is a text has no entries",
       R"("AppWorkshop" { "WorkshopItemsInstalled" "x" })", false, std::nullopt, std::nullopt},
      {"no installed list", R"("AppWorkshop" { "appid" "221100" })", true, std::nullopt, std::nullopt},
      {"a manifest that is an object is none",
       R"("AppWorkshop" { "WorkshopItemsInstalled" { "1" { "manifest" { } } } })", true, std::nullopt,
       std::nullopt},
      {"a damaged record counts as none", R"("AppWorkshop" { "WorkshopItemsInstalled" {)", true,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Library lib;
    // The folder exists in each case, so a false has_addons can come only from the record.
    lib.mod("1");
    lib.record(c.record);
    const auto items = read_workshop_state(lib.path(), {"1"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].has_addons, c.has_addons) << c.name;
    EXPECT_EQ(items[0].manifest, c.manifest) << c.name;
    EXPECT_EQ(items[0].latest_manifest, c.latest) << c.name;
  }
}

TEST(WorkshopDetailsAnswer, Elements) {
  // An element counts only with a non-negative id and the integer result 1, so 333 (result 9), 444
  // (1.0) and -4 are left out. Ids and content files may be numbers or texts and come out as
  // texts, with 0 and "0" meaning no content file. A time has to be a non-negative number: -5 and
  // "12" give none. resultcount says 6 for eight elements and is not held against the answer.
  const auto got = read_workshop_details_answer(R"({"response":{"result":1,"resultcount":6,"publishedfiledetails":[
    {"publishedfileid":"111","result":1,"hcontent_file":"5309","time_updated":1714557600},
    {"publishedfileid":222,"result":1,"hcontent_file":0,"time_updated":-5},
    {"publishedfileid":"333","result":9},
    {"publishedfileid":"444","result":1.0},
    {"publishedfileid":-4,"result":1},
    {"publishedfileid":"555","result":1,"hcontent_file":7788,"time_updated":"12"},
    {"publishedfileid":"666","result":1,"hcontent_file":"0"},
    {"publishedfileid":"111","result":1,"hcontent_file":"5310"}]}})");
  ASSERT_TRUE(got.has_value());
  // The second "111" replaces the whole entry, so the time of the first is lost along with its
  // content file.
  const std::map<std::string, WorkshopDetails> expected{
      {"111", {"5310", std::nullopt}},  // a later element replaces an earlier one
      {"222", {std::nullopt, std::nullopt}},
      {"555", {"7788", std::nullopt}},
      {"666", {std::nullopt, std::nullopt}},
  };
  EXPECT_EQ(*got, expected);
  // Valid JSON of the wrong shape is refused like broken text: a missing list, an object where the
  // list belongs, and an array at the top.
  for (const char* bad : {"", "not json", R"({"response":{}})", R"({"response":{"publishedfiledetails":{}}})",
                          R"([1])"}) {
    EXPECT_EQ(read_workshop_details_answer(bad), std::nullopt) << bad;
  }
}

constexpr const char* kAnswer =
    R"({"response":{"publishedfiledetails":[{"publishedfileid":"111","result":1,"hcontent_file":"5","time_updated":9}]}})";

TEST(FetchWorkshopDetails, AsksCurlWithTheRequestArguments) {
  FakePrograms fakes;
  fakes.add("curl", kAnswer);
  const auto got = fetch_workshop_details({"111", "222"});
  ASSERT_TRUE(got.has_value());
  // "222" was asked for but is not in the answer, so it is simply absent and the call still
  // succeeds.
  EXPECT_EQ(*got, (std::map<std::string, WorkshopDetails>{{"111", {"5", 9u}}}));
  const auto runs = fakes.runs("curl");
  ASSERT_EQ(runs.size(), 1u);
  const std::string address =
      std::string(product::steam_web_api_base) + "ISteamRemoteStorage/GetPublishedFileDetails/v1/";
  // The ids are numbered from 0 in the order given, and itemcount has to match their number. -f
  // makes curl exit with an error on an HTTP error status, and --max-time limits the whole
  // transfer to 4 seconds.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-sf", "--max-time", "4", "-d", "itemcount=2", "-d",
                                                    "publishedfileids[0]=111", "-d",
                                                    "publishedfileids[1]=222", address}));
  EXPECT_TRUE(address.starts_with("https://"));
  // No ids: no request.
  EXPECT_EQ(fetch_workshop_details({}), (std::map<std::string, WorkshopDetails>{}));
  // Still the one run from before, so the empty list was answered without starting curl.
  EXPECT_EQ(fakes.runs("curl").size(), 1u);
}

TEST(FetchWorkshopDetails, FailuresGiveNothing) {
  FakePrograms fakes;
  // The body is a valid answer here, so the exit status alone has to cause the refusal.
  fakes.add("curl", kAnswer, 22);  // HTTP error status under -f
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
  // The reverse case: curl succeeds, but what it prints is not JSON.
  fakes.add("curl", "<html>", 0);
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
  // A transfer that runs past --max-time: this stand-in honours the limit as curl does (exit 28).
  write_file(fakes.dir() / "curl",
             "#!/bin/sh\n[ \"$2\" = --max-time ] || exit 2\n"
             "/usr/bin/timeout \"$3\" /bin/sleep 8 || exit 28\n"
             "echo '" + std::string(kAnswer) + "'\n");
  ::chmod((fakes.dir() / "curl").c_str(), 0755);
  // The script sleeps 8 seconds under a limit of "$3", which is 4, so timeout cuts it short and
  // the answer is not printed.
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
  // No curl on the search path.
  TempDir empty;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  // EXPECT carries on after a failure, so the search path is put back below in either case; later
  // tests in this process depend on it.
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
  ::setenv("PATH", old_path.c_str(), 1);
}

// The answer is read from the child with a bound: one longer than any details answer is no
// answer, and a child that writes without end is stopped rather than read for ever.
TEST(FetchWorkshopDetails, AnOverlongAnswerIsUnreadable) {
  FakePrograms fakes;
  const std::string answer = kAnswer;
  // Spaces after a JSON value are allowed, so padding changes the length and not the meaning. This
  // answer has exactly the permitted length and is read; the next has one byte more and is
  // refused.
  fakes.add("curl", answer + std::string(workshop_details_max_bytes - answer.size(), ' '));
  EXPECT_EQ(fetch_workshop_details({"111"}), (std::map<std::string, WorkshopDetails>{{"111", {"5", 9u}}}));
  fakes.add("curl", answer + std::string(workshop_details_max_bytes - answer.size() + 1, ' '));
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
  // The output starts with a complete answer and then goes on without end, so reading has to stop
  // at the bound. exec makes yes the child itself, so stopping the child stops the writer.
  write_file(fakes.dir() / "curl", "#!/bin/sh\necho '" + answer + "'\nexec /usr/bin/yes\n");
  ::chmod((fakes.dir() / "curl").c_str(), 0755);
  EXPECT_EQ(fetch_workshop_details({"111"}), std::nullopt);
}

// Holds "123" twice in the installed list and once in the details, next to "00123", which differs
// only as text, and a path with an escaped backslash and quote that has to survive a rewrite.
constexpr const char* kRecord =
    "\"AppWorkshop\"\n{\n  \"appid\" \"221100\"\n"
    "  \"WorkshopItemsInstalled\" { \"123\" { \"size\" \"5\" } \"00123\" { \"size\" \"6\" } \"123\" { } }\n"
    "  \"WorkshopItemDetails\" { \"123\" { \"latest_manifest\" \"9\" } \"7\" { \"path\" \"a\\\\b\\\"c\" } }\n"
    "}\n";

TEST(ForgetWorkshopItem, RewritesTheRecordAndRemovesTheFolders) {
  Library lib;
  lib.record(kRecord);
  lib.mod("123");
  lib.downloading("123");
  // A link inside the item's folder is removed, not followed.
  TempDir outside;
  write_file(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside.path(), workshop_content_dir(lib.path(), "123") / "addons" / "deep");
  lib.mod("00123");

  ASSERT_EQ(error_of(forget_workshop_item(lib.path(), "123")), "");
  // Both "123" entries and the details entry are gone. The rest keeps its order but is laid out
  // anew with tabs and line breaks, and the escapes in the path are written back as they were.
  EXPECT_EQ(lib.record_text(),
            "\"AppWorkshop\"\n{\n\t\"appid\"\t\t\"221100\"\n"
            "\t\"WorkshopItemsInstalled\"\n\t{\n\t\t\"00123\"\n\t\t{\n\t\t\t\"size\"\t\t\"6\"\n\t\t}\n\t}\n"
            "\t\"WorkshopItemDetails\"\n\t{\n\t\t\"7\"\n\t\t{\n\t\t\t\"path\"\t\t\"a\\\\b\\\"c\"\n\t\t}\n\t}\n"
            "}\n");
  // symlink_status looks at the path itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(workshop_content_dir(lib.path(), "123"))));
  EXPECT_FALSE(fs::exists(workshop_download_dir(lib.path(), "123")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // Keys are compared as text: 00123 is another item.
  EXPECT_TRUE(fs::exists(workshop_content_dir(lib.path(), "00123")));
}

TEST(ForgetWorkshopItem, AFolderThatIsALinkIsRemovedAsALink) {
  Library lib;
  TempDir outside;
  write_file(outside / "keep.txt", "keep");
  // Only the parent is created, since the item's own folder is going to be the link.
  fs::create_directories(workshop_content_dir(lib.path(), "5").parent_path());
  fs::create_directory_symlink(outside.path(), workshop_content_dir(lib.path(), "5"));
  ASSERT_EQ(error_of(forget_workshop_item(lib.path(), "5")), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(workshop_content_dir(lib.path(), "5"))));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST(ForgetWorkshopItem, RefusalsLeaveEverything) {
  struct Case {
    const char* name;
    const char* id;
    const char* record;  // nullptr: none
    std::string error;   // with "{record}" for the record's path; empty: success
  };
  // The last case has an entry to remove, so the record would need a rewrite, and the \n escape in
  // an unrelated text is enough to stop it. The whole record is refused rather than written back
  // with that text changed.
  const Case cases[] = {
      {"letters in the id", "12ab", kRecord, "not a Workshop id"},
      {"empty id", "", kRecord, "not a Workshop id"},
      {"damaged record", "123", "\"AppWorkshop\" {", "{record}: the file is damaged: the file ends in the middle"},
      {"an escape the writer cannot keep", "123",
       "\"AppWorkshop\" { \"WorkshopItemsInstalled\" { \"123\" { } } \"x\" \"a\\nb\" }",
       "{record}: unsupported escape"},
  };
  for (const Case& c : cases) {
    Library lib;
    if (c.record) lib.record(c.record);
    lib.mod("123");
    lib.downloading("123");
    const auto got = forget_workshop_item(lib.path(), c.id);
    std::string expected = c.error;
    // The record's path depends on the temporary folder, so it is filled in per case; 8 is the
    // length of "{record}".
    if (const auto at = expected.find("{record}"); at != std::string::npos) {
      expected.replace(at, 8, workshop_record_path(lib.path()).string());
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), expected) << c.name;
    // A refusal must come before anything is touched: the record is still the same text, byte for
    // byte, and both of the item's folders remain.
    EXPECT_EQ(lib.record_text(), c.record) << c.name;
    EXPECT_TRUE(fs::exists(workshop_content_dir(lib.path(), "123") / "addons" / "a.pbo")) << c.name;
    EXPECT_TRUE(fs::exists(workshop_download_dir(lib.path(), "123"))) << c.name;
  }
}

TEST(ForgetWorkshopItem, AFailedRewriteLeavesTheFolders) {
  Library lib;
  lib.record(kRecord);
  lib.mod("123");
  {
    // The fault makes the rename of the record fail with ENOSPC, and the block ends it before the
    // checks that follow.
    testing::InjectFault inject({testing::Step::Rename, 0, "appworkshop", ENOSPC});
    const auto got = forget_workshop_item(lib.path(), "123");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(workshop_record_path(lib.path()).string() + ": No space left"))
        << got.error();
  }
  // The old text is intact because the new one takes its place by a rename. The folder is still
  // there too, so record and disk agree and forgetting can be tried again.
  EXPECT_EQ(lib.record_text(), kRecord);
  EXPECT_TRUE(fs::exists(workshop_content_dir(lib.path(), "123") / "addons" / "a.pbo"));
}

TEST(ForgetWorkshopItem, NothingToForget) {
  Library lib;
  // No entry for the item: the record is left as it was, even in a layout Steam would not write.
  const std::string record = "\"AppWorkshop\" { \"WorkshopItemsInstalled\" { \"9\" { } } \"x\" \"a\\nb\" }";
  lib.record(record);
  ASSERT_EQ(error_of(forget_workshop_item(lib.path(), "123")), "");
  EXPECT_EQ(lib.record_text(), record);
  // No record and no folders at all.
  Library bare;
  ASSERT_EQ(error_of(forget_workshop_item(bare.path(), "123")), "");
  // Forgetting succeeds without a record and does not create one on the way.
  EXPECT_FALSE(fs::exists(workshop_record_path(bare.path())));
}

}  // namespace
}  // namespace kelo
