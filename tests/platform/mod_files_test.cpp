#include "platform/mod_files.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// SHA-1 through OpenSSL, independent of the launcher's own.
std::string openssl_sha1(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// A body of `n` varied bytes.
std::string body_of(std::size_t n) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return b;
}

// An archive whose trailer holds the right digest.
std::string pbo(std::string_view body) { return std::string(body) + '\0' + openssl_sha1(body); }

std::string damaged_pbo(std::string_view body) {
  std::string p = pbo(body);
  p[p.size() / 2] ^= 0x01;
  return p;
}

TEST(VerifyPbo, Verdicts) {
  TempDir dir;
  const std::string big = body_of((3u << 20) + 5);  // crosses several 1 MiB pieces
  std::string wrong_digest = pbo("");
  wrong_digest.back() ^= 0x40;
  std::string flag_one = pbo("");
  flag_one[0] = 1;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    PboVerdict verdict;
  };
  const Case cases[] = {
      {"empty body", pbo(""), PboVerdict::Ok},
      {"empty body, other digest", wrong_digest, PboVerdict::Damaged},
      {"first trailer byte not 0", flag_one, PboVerdict::NoChecksum},
      {"20 bytes", std::string(20, '\0'), PboVerdict::NoChecksum},
      {"empty file", std::string(), PboVerdict::NoChecksum},
      {"missing", std::nullopt, PboVerdict::Unreadable},
      {"several pieces", pbo(big), PboVerdict::Ok},
      {"exactly one piece", pbo(body_of(1u << 20)), PboVerdict::Ok},
      {"one byte changed", damaged_pbo(big), PboVerdict::Damaged},
      {"body changed, flag not 0", [&] { auto p = damaged_pbo("abc"); p[3] = 7; return p; }(),
       PboVerdict::NoChecksum},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path p = dir / ("f" + std::to_string(i++) + ".pbo");
    if (c.content) write_file(p, *c.content);
    EXPECT_EQ(verify_pbo(p), c.verdict) << c.name;
  }
  // A folder cannot be read as a file.
  EXPECT_EQ(verify_pbo(dir.path()), PboVerdict::Unreadable);
}

TEST(VerifyPbo, Deadline) {
  TempDir dir;
  write_file(dir / "small.pbo", pbo(""));
  write_file(dir / "big.pbo", pbo(body_of(2u << 20)));
  write_file(dir / "short.pbo", "tiny");
  const auto before = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The 21-byte archive checks its deadline once, after the trailer.
  EXPECT_EQ(verify_pbo(dir / "small.pbo", before), PboVerdict::TimedOut);
  EXPECT_EQ(verify_pbo(dir / "big.pbo", before), PboVerdict::TimedOut);
  EXPECT_EQ(verify_pbo(dir / "short.pbo", before), PboVerdict::NoChecksum);
  EXPECT_EQ(verify_pbo(dir / "big.pbo", later), PboVerdict::Ok);
}

TEST(VerifyPbo, FileShorterThanItsMeasuredSize) {
  // sysfs attributes measure 4096 bytes but hold a few: the read ends early.
  for (const char* p : {"/sys/kernel/uevent_seqnum", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat st {};
    if (::stat(p, &st) == 0 && st.st_size >= 4096) {
      EXPECT_EQ(verify_pbo(p), PboVerdict::Unreadable) << p;
      return;
    }
  }
  GTEST_SKIP() << "no sysfs attribute to read here";
}

// A Steam library with the Workshop record and one mod folder.
struct Library {
  TempDir root;
  fs::path content(std::string_view id) const { return workshop_content_dir(root.path(), id); }
  void record(std::string_view text) const {
    fs::create_directories(workshop_dir(root.path()));
    write_file(workshop_record_path(root.path()), text);
  }
  fs::path addons(std::string_view id, std::string_view name = "addons") const {
    const fs::path a = content(id) / name;
    fs::create_directories(a);
    return a;
  }
};

constexpr const char* kRecord = R"("AppWorkshop"
{
	"appid"		"221100"
	"WorkshopItemsInstalled"
	{
		"1559212036"
		{
			"size"		"5000"
			"manifest"		"77"
		}
		"42"
		{
			"size"		"-1"
		}
	}
}
)";

TEST(ScanModFiles, AWholeMod) {
  Library lib;
  lib.record(kRecord);
  const fs::path a = lib.addons("1559212036");
  write_file(a / "a.pbo", pbo("first"));
  write_file(a / "b.pbo", damaged_pbo("second archive"));
  write_file(a / "c.pbo", "no trailer");
  write_file(a / "a.pbo.kelo.bisign", "sig");
  write_file(a / "D.PBO", damaged_pbo("capital letters are not archives"));
  fs::create_directories(a / "sub.pbo");
  fs::create_symlink(a / "a.pbo", a / "link.pbo");
  write_file(lib.content("1559212036") / "meta.cpp", "name = \"Kelo Pack\";\n");
  fs::create_directories(lib.content("1559212036") / "keys" / "deeper");
  write_file(lib.content("1559212036") / "keys" / "deeper" / "k.bikey", std::string(100, 'k'));

  const ModScan scan = scan_mod_files(lib.root.path(), "1559212036");
  EXPECT_TRUE(scan.folder_present);
  EXPECT_FALSE(scan.unreadable);
  EXPECT_EQ(scan.expected_size, 5000u);
  EXPECT_EQ(scan.damaged, (std::vector<std::string>{"b.pbo"}));
  ASSERT_TRUE(scan.files);
  auto files = *scan.files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"D.PBO", "a.pbo", "a.pbo.kelo.bisign", "b.pbo", "c.pbo"}));
  const std::uint64_t expected_bytes = pbo("first").size() + damaged_pbo("second archive").size() +
                                       10 + 3 + damaged_pbo("capital letters are not archives").size() +
                                       20 + 100;
  EXPECT_EQ(scan.size_on_disk, expected_bytes);
  EXPECT_EQ(mod_faults(scan),
            (std::vector<ModFault>{mod_fault::Damaged{{"b.pbo"}}, mod_fault::Unsigned{2},
                                   mod_fault::Smaller{5000 - expected_bytes}}));
}

TEST(ScanModFiles, FoldersAndRecords) {
  Library lib;
  lib.record(kRecord);
  // Not an id: the empty record.
  EXPECT_EQ(scan_mod_files(lib.root.path(), "12ab"), ModScan{});
  EXPECT_EQ(mod_faults(scan_mod_files(lib.root.path(), "")), (std::vector<ModFault>{mod_fault::NoFolder{}}));
  // No folder: the recorded size is still read.
  const ModScan none = scan_mod_files(lib.root.path(), "1559212036");
  EXPECT_FALSE(none.folder_present);
  EXPECT_EQ(none.expected_size, 5000u);
  // A size that is no number is no record.
  fs::create_directories(lib.content("42"));
  write_file(lib.content("42") / "x", "12345");
  const ModScan no_addons = scan_mod_files(lib.root.path(), "42");
  EXPECT_EQ(no_addons.expected_size, std::nullopt);
  EXPECT_EQ(no_addons.size_on_disk, 5u);
  EXPECT_EQ(mod_faults(no_addons), (std::vector<ModFault>{mod_fault::NoAddons{}}));
  // "Addons" in another case is found; a link named "addons" is not.
  const fs::path cap = lib.addons("7", "Addons");
  write_file(cap / "a.pbo", pbo("x"));
  EXPECT_EQ(mod_faults(scan_mod_files(lib.root.path(), "7")), std::vector<ModFault>{});
  EXPECT_EQ(find_addons_dir(lib.content("7")), cap);
  fs::create_directories(lib.content("8"));
  fs::create_directory_symlink(cap, lib.content("8") / "addons");
  EXPECT_EQ(find_addons_dir(lib.content("8")), std::nullopt);
  EXPECT_EQ(mod_faults(scan_mod_files(lib.root.path(), "8")), (std::vector<ModFault>{mod_fault::NoAddons{}}));
  // A damaged record: no expected size, and no harm.
  lib.record("\"AppWorkshop\" {");
  EXPECT_EQ(scan_mod_files(lib.root.path(), "1559212036").expected_size, std::nullopt);
}

TEST(ScanModFiles, WalkLimits) {
  Library lib;
  // Folders down to depth 32 are walked; a folder at depth 33 makes the mod unreadable.
  fs::path deep = lib.content("5");
  for (int i = 0; i < 32; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(deep / "f", "abc");
  const ModScan ok = scan_mod_files(lib.root.path(), "5");
  EXPECT_FALSE(ok.unreadable);
  EXPECT_EQ(ok.size_on_disk, 3u);
  fs::create_directories(deep / "d");
  EXPECT_EQ(mod_faults(scan_mod_files(lib.root.path(), "5")), (std::vector<ModFault>{mod_fault::Unreadable{}}));

  // 200,000 entries in all are walked; one more stops the walk.
  const fs::path wide = lib.content("6");
  fs::create_directories(wide / "a");
  // Hard links: directory entries without the cost of new files (a file takes at most 65,000
  // links on ext4, so a new file begins every 60,000 entries).
  std::string source;
  for (std::uint64_t i = 0; i + 1 < mod_walk_entry_limit; ++i) {
    const std::string name = (wide / "a" / std::to_string(i)).string();
    if (i % 60'000 == 0) {
      source = name;
      write_file(source, "");
    } else {
      ASSERT_EQ(::link(source.c_str(), name.c_str()), 0) << i;
    }
  }
  EXPECT_FALSE(scan_mod_files(lib.root.path(), "6").unreadable);  // "a" and its 199,999 entries
  write_file(wide / "one-more", "");
  EXPECT_TRUE(scan_mod_files(lib.root.path(), "6").unreadable);
}

TEST(FindDamagedPbos, AnswersAndNoAnswers) {
  Library lib;
  const fs::path a = lib.addons("9");
  write_file(a / "z.pbo", damaged_pbo("zz"));
  write_file(a / "b.pbo", damaged_pbo("bb"));
  write_file(a / "ok.pbo", pbo("fine"));
  write_file(a / "short.pbo", "x");  // no checksum: passed over
  write_file(a / "Y.PBO", damaged_pbo("not an archive name"));
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "9", later), (std::vector<std::string>{"b.pbo", "z.pbo"}));
  // After the deadline, a test that does not finish means no answer.
  const auto before = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "9", before), std::nullopt);
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "9x", later), std::nullopt);
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "10", later), std::nullopt);  // no folder
  fs::create_directories(lib.content("11"));
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "11", later), std::nullopt);  // no addons
  lib.addons("12");
  EXPECT_EQ(find_damaged_pbos(lib.root.path(), "12", later), std::vector<std::string>{});
}

TEST(ReadModMeta, Names) {
  struct Case {
    const char* file;
    const char* text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"meta.cpp", "protocol = 1;\r\n  name = \"Kelo Pack\";\r\n", "Kelo Pack"},
      {"meta.cpp", "\xe2\x80\x83name=\"wide space\"", "wide space"},
      {"meta.cpp", "name = \"open to the end\r", "open to the end\r"},
      {"meta.cpp", "name = none\nname = \"later\"\n", std::nullopt},
      {"meta.cpp", "names = \"x\" \"y\"", "x"},
      {"meta.cpp", "protocol = 1;\n", std::nullopt},
      {"META.Cpp", "name = \"by listing\"", "by listing"},
      {"meta.cpp", "name = \"\xff\"", std::nullopt},
      {"meta.cp", "name = \"x\"", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.file, c.text);
    EXPECT_EQ(read_mod_meta(dir.path()), c.name) << c.text;
  }
  EXPECT_EQ(read_mod_meta("/nonexistent/folder"), std::nullopt);
}

// The file is read on every look at the mods: one larger than a meta.cpp can be is unreadable
// rather than read whole.
TEST(ReadModMeta, ALongFileIsUnreadable) {
  const std::string line = "name = \"Kelo Pack\";\n";
  for (const std::uint64_t size : {mod_meta_max_bytes, mod_meta_max_bytes + 1, std::uint64_t{1} << 20}) {
    TempDir dir;
    write_file(dir / "meta.cpp", line + std::string(size - line.size(), ' '));
    EXPECT_EQ(read_mod_meta(dir.path()), size <= mod_meta_max_bytes ? std::optional<std::string>("Kelo Pack")
                                                                     : std::nullopt)
        << size;
    // Found by listing, in another letter case, the same.
    std::filesystem::rename(dir / "meta.cpp", dir / "Meta.cpp");
    EXPECT_EQ(read_mod_meta(dir.path()).has_value(), size <= mod_meta_max_bytes) << size;
  }
}

}  // namespace
}  // namespace kelo
