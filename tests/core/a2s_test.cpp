/*
 * Checks the query protocol code from both ends: the bytes of the requests it sends, and what it
 * makes of the answers. Helpers build well-formed payloads, which the tests then cut, reorder or
 * extend before handing them to the info, keyword and rules parsers. The last tests feed datagrams
 * one at a time into a Reassembly, which carries the state between calls, until an answer or a
 * failure comes out.
 */
#include "core/a2s.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/a2s_bytes.hpp"

namespace kelo {
namespace {

using namespace testing::a2s_bytes;
using a2s::Fed;

TEST(A2sRequests, Bytes) {
  // The lengths are spelled out because the literal holds a zero byte, where a plain C string
  // would end. The query text keeps that zero: 4 header bytes + 20 letters and blanks + 1 = 25.
  EXPECT_EQ(a2s::first_request(a2s::info_payload, false),
            std::string("\xff\xff\xff\xffTSource Engine Query\0", 25));
  // The challenge follows the closing zero directly, giving 25 + 4 = 29 bytes.
  EXPECT_EQ(a2s::challenged_request(a2s::info_payload, "\x01\x02\x03\x04"),
            std::string("\xff\xff\xff\xffTSource Engine Query\0\x01\x02\x03\x04", 29));
  // With the flag set, the first request carries four 0xff bytes in the place where the challenge
  // goes later; the info request above goes without them.
  EXPECT_EQ(a2s::first_request(a2s::rules_payload, true), "\xff\xff\xff\xffV\xff\xff\xff\xff");
  EXPECT_EQ(a2s::challenged_request(a2s::rules_payload, "abcd"), "\xff\xff\xff\xffVabcd");

  EXPECT_EQ(a2s::challenge_of("A\x10\x20\x30\x40"), "\x10\x20\x30\x40");
  // Only the four bytes after the type count; anything behind them is dropped.
  EXPECT_EQ(a2s::challenge_of("A\x10\x20\x30\x40zz"), "\x10\x20\x30\x40");
  EXPECT_EQ(a2s::challenge_of("A\x10\x20\x30"), std::nullopt);  // too short: a final answer
  EXPECT_EQ(a2s::challenge_of("I\x10\x20\x30\x40"), std::nullopt);
}

TEST(A2sInfo, ReadsTheFieldsAndTheClock) {
  Info in;
  in.name = "KELO \xff bad";  // invalid UTF-8 is replaced, never refused
  // The speeds come out in tenths, 4.0 as 40 and 8.0 as 80, and the clock in minutes: 12 * 60 + 34
  // = 754.
  in.extra = extra_with_keywords("battleye,no3rd,etm4.000000,entm8.000000,12:34");
  const auto info = a2s::parse_info(info_payload(in));
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->name, "KELO \xef\xbf\xbd bad");
  EXPECT_EQ(info->map, "chernarusplus");
  EXPECT_EQ(info->players, 42);
  EXPECT_EQ(info->max_players, 60);
  EXPECT_EQ(info->version, "1.26.159040");
  // The payload holds no timing, so the parser leaves the ping at zero.
  EXPECT_EQ(info->ping_ms, 0u);
  EXPECT_EQ(info->world_time, (WorldTime{754, 40, 80}));
}

TEST(A2sInfo, ExtraDataVariants) {
  // This reads as 6 * 60 = 360 minutes with speeds of 10 and 20 tenths.
  const std::string kw = cstr("etm1,entm2,06:00");
  const std::optional<WorldTime> clock = WorldTime{360, 10, 20};
  struct Case {
    const char* what;
    std::string extra;
    std::optional<WorldTime> want;
  };
  // The flag byte announces fields in a fixed order: 0x80 the port, 0x10 the steam id, 0x40 the
  // spectator port and name, 0x20 the keywords. The parser has to step over each announced field
  // to reach the keywords, so one cut field loses the clock. The last literal is split in two
  // because the "e" would otherwise be read as another digit of the hex escape.
  const std::vector<Case> cases{
      {"no flag byte", "", std::nullopt},
      {"keywords only", "\x20" + kw, clock},
      {"keywords bit clear", "\x80\x87\x08" + kw, std::nullopt},
      {"all fields before the keywords", "\xf1" + u16le(2302) + u32le(7) + u32le(8) + u16le(27016) +
                                             cstr("spectators") + kw + u32le(1),
       clock},
      {"port announced but cut", "\xa0\x01", std::nullopt},
      {"steam id cut", "\x30" + u32le(1), std::nullopt},
      {"spectator name without zero", "\x60" + u16le(1) + "spec", std::nullopt},
      {"keywords without zero", "\x20" "etm1,entm2,06:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Info in;
    in.extra = c.extra;
    const auto info = a2s::parse_info(info_payload(in));
    // A damaged tail costs only the clock: the answer as a whole still reads, with the version
    // that stands before it.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version, "1.26.159040");
    EXPECT_EQ(info->world_time, c.want);
  }
}

TEST(A2sInfo, Refusals) {
  const std::string good = info_payload(Info{});
  // The fixed bytes end right before the version, so cutting one byte earlier leaves them one
  // short.
  const auto version_at = good.find("1.26");
  // Dropping the last byte of `good` removes the version's closing zero, which holds only as long
  // as a default Info has no extra data.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty", ""},
      {"one byte", "I"},
      {"wrong type", "m" + good.substr(1)},
      {"name without zero", "I\x11KELO"},
      {"cut in the fixed bytes", good.substr(0, version_at - 1)},
      {"version without zero", good.substr(0, good.size() - 1)},
  };
  for (const auto& [what, payload] : cases) {
    SCOPED_TRACE(what);
    const auto info = a2s::parse_info(payload);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), "bad A2S_INFO");
  }
  // The shortest answer that reads: four empty strings, the 9 fixed bytes, an empty version.
  EXPECT_TRUE(a2s::parse_info(std::string("I\x11\0\0\0\0", 6) + std::string(9, '\0') + '\0').has_value());
}

TEST(A2sKeywords, ClockAndSpeeds) {
  struct Case {
    const char* keywords;
    std::optional<WorldTime> want;
  };
  // Speeds are rounded to tenths, and 64 is the highest accepted. 64.01 would round to the same
  // 640 but is refused, so the limit applies to the value before rounding. A plus sign, an
  // exponent and a bare leading or trailing dot are fine; hex, infinities, NaN and blanks are not.
  // Minus zero counts as zero. Without a clock or either speed there is no result at all.
  const std::vector<Case> cases{
      {"battleye,etm4.000000,entm8.000000,12:34", WorldTime{754, 40, 80}},
      {"battleye,etm4.000000,12:34", std::nullopt},  // no night speed
      {"etm4,entm8", std::nullopt},                  // no clock
      {"etm64,entm0,00:00", WorldTime{0, 640, 0}},
      {"etm64.01,entm1,00:00", std::nullopt},
      {"etm0.25,entm0.35,00:00", WorldTime{0, 3, 4}},  // 2.5 and 3.5 go away from zero
      {"etm0.24,entm0.049,00:00", WorldTime{0, 2, 0}},
      {"etm+4,entm+1e1,00:00", WorldTime{0, 40, 100}},
      {"etm.5,entm5.,00:00", WorldTime{0, 5, 50}},
      {"etm-0,entm1,00:00", WorldTime{0, 0, 10}},
      {"etm-1,entm1,00:00", std::nullopt},
      {"etminf,entm1,00:00", std::nullopt},
      {"etmnan,entm1,00:00", std::nullopt},
      {"etm+-1,entm1,00:00", std::nullopt},
      {"etm,entm1,00:00", std::nullopt},
      {"etm 4,entm1,00:00", std::nullopt},
      {"etm0x10,entm1,00:00", std::nullopt},
      // The last speed piece decides, valid or not; "entm" is never read as "etm".
      {"etm2,etm3,entm1,entm9,00:00", WorldTime{0, 30, 90}},
      {"etm2,etmx,entm1,00:00", std::nullopt},
      {"entm1,etm2,00:00", WorldTime{0, 20, 10}},
      // Clocks: the last valid one decides, invalid ones change nothing.
      {"etm1,entm1,23:59", WorldTime{1439, 10, 10}},
      {"etm1,entm1,+7:05", WorldTime{425, 10, 10}},
      {"etm1,entm1,24:00", std::nullopt},
      {"etm1,entm1,12:60", std::nullopt},
      {"etm1,entm1,-1:30", std::nullopt},
      {"etm1,entm1,12:34:56", std::nullopt},
      {"etm1,entm1,:30", std::nullopt},
      {"etm1,entm1,12:", std::nullopt},
      {"etm1,entm1,65536:00", std::nullopt},
      {"etm1,entm1,00012:0005", WorldTime{725, 10, 10}},
      {"etm1,entm1,10:00,24:00,x:y", WorldTime{600, 10, 10}},
      {"etm1,entm1,10:00,11:15", WorldTime{675, 10, 10}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    EXPECT_EQ(a2s::parse_keywords_time(c.keywords), c.want);
  }
}

TEST(A2sRules, ModListFromTheBlob) {
  // The last name holds a zero byte and an invalid 0xff, so its length of 18 is given explicitly.
  const std::vector<Mod> mods{{0x11111111, 1559212036, "CF"},
                              {0x22222222, 1564026768, "Community-Online-Tools"},
                              {0xffffff00, 2545327648, std::string("Dabs \x01\x00\xff Framework", 18)}};
  // The DLC bits 0x0005 put data for two DLCs ahead of the mods, which the parser must skip to
  // find the first entry.
  const auto blob = mod_blob(mods, false, 0x0005);
  const auto parsed = a2s::parse_rules(rules_payload(blob_rules(blob, 7)));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_FALSE(parsed->incomplete);
  // The list comes out in the opposite order to the one given. The 0xff turns into the three bytes
  // of the replacement character, so 18 bytes become 20, while the control bytes stay.
  const std::vector<RulesMod> want{{"2545327648", std::string("Dabs \x01\x00\xef\xbf\xbd Framework", 20), 0xffffff00},
                                   {"1564026768", "Community-Online-Tools", 0x22222222},
                                   {"1559212036", "CF", 0x11111111}};
  EXPECT_EQ(parsed->mods, want);

  // The flag marks the list as incomplete without making the parse fail, even with no mods in it.
  const auto flagged = a2s::parse_rules(rules_payload(blob_rules(mod_blob({}, true))));
  ASSERT_TRUE(flagged.has_value());
  EXPECT_TRUE(flagged->incomplete);
  EXPECT_TRUE(flagged->mods.empty());
}

TEST(A2sRules, ChunkOrderIsByTheNameAsALittleEndianNumber) {
  // Keys: (2,2) = 514, (1,2) = 513, (9,1) = 265; (1,2) twice keeps the answer's order.
  const std::vector<std::pair<std::string, std::string>> rules{
      {"\x02\x02", "C"}, {"\x01\x02", "B1"}, {"name", "skip"}, {"\x09\x01", "A"}, {"\x01\x02", "B2"}, {"abc", "x"}};
  // Only two-byte names are chunks, so "name" and "abc" add nothing. Sorting the names as plain
  // text would put "A" last, since its first byte is the largest.
  EXPECT_EQ(a2s::rules_blob(rules), "AB1B2C");
}

TEST(A2sRules, Unescape) {
  // The pairs 01 01, 01 02 and 01 03 stand for the bytes 01, 00 and ff. An unknown pair and a lone
  // 01 at the end pass through unchanged.
  EXPECT_EQ(a2s::unescape_blob(std::string("\x01\x01|\x01\x02|\x01\x03|\x01\x07|\x01", 13)),
            std::string("\x01|\x00|\xff|\x01\x07|\x01", 10));
  // The output is not read again: the 01 from the first pair must not join the 02 after it, which
  // would give a zero byte.
  EXPECT_EQ(a2s::unescape_blob(std::string("\x01\x01\x02", 3)), std::string("\x01\x02", 2));
}

TEST(A2sRules, ModEntryIdLengths) {
  struct Case {
    const char* what;
    std::string entry;
    std::optional<RulesMod> want;
  };
  // A length byte of 2, then the two letters.
  const std::string name = std::string("\x02", 1) + "ok";
  // An entry is a four-byte hash, a length byte, that many id bytes in little-endian order, then
  // the name with its own length byte. In 0x14 the bit 0x10 is ignored, which leaves 4 id bytes.
  // With ten id bytes the first eight, all 0xff, give the largest 64-bit number and 12 34 is
  // dropped.
  const std::vector<Case> cases{
      {"high bits of the length ignored", u32le(5) + "\x14" + u32le(1234567) + name, RulesMod{"1234567", "ok", 5}},
      {"ten id bytes keep the low eight", u32le(5) + "\x0a" + "\xff\xff\xff\xff\xff\xff\xff\xff\x12\x34" + name,
       RulesMod{"18446744073709551615", "ok", 5}},
      {"no id bytes", u32le(5) + std::string("\x00", 1) + name, RulesMod{"0", "ok", 5}},
      {"hash cut", "\x01\x02\x03", std::nullopt},
      {"length byte missing", u32le(5), std::nullopt},
      {"id cut", u32le(5) + "\x04\x01\x02", std::nullopt},
      {"name length missing", u32le(5) + "\x01\x09", std::nullopt},
      {"name cut", u32le(5) + "\x01\x09\x05" + "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t pos = 0;
    const auto mod = a2s::parse_rules_mod(c.entry, pos);
    EXPECT_EQ(mod, c.want);
    // On success the position stands just past the entry, ready for the next one; on failure it
    // does not move.
    EXPECT_EQ(pos, mod ? c.entry.size() : 0u);
  }
}

TEST(A2sRules, Refusals) {
  const auto one_mod = mod_blob({{1, 2, "x"}});
  // Each row breaks one thing. In "count beyond the rules" the one value unescapes to five zero
  // bytes, which is a complete blob with no mods (4 + 0 + 1), so only the announced second rule is
  // at fault. In the last row byte 4 is the mod count, because no DLC data stands before it.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty", ""},
      {"too short", "E\x01"},
      {"wrong type", "D" + rules_payload(blob_rules(one_mod)).substr(1)},
      {"no chunks: empty blob", rules_payload({{"dedicated", "1"}})},
      {"no rules at all", rules_payload({})},
      {"count beyond the rules", "E" + u16le(2) + cstr("\x01\x04") + cstr("\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02")},
      {"name without zero", "E" + u16le(1) + "ab"},
      {"value missing", "E" + u16le(1) + cstr("ab")},
      {"value without zero", "E" + u16le(1) + cstr("ab") + "cd"},
      {"blob of 3 bytes", rules_payload({{"\x01\x04", "\x01\x02\x01\x02\x01\x02"}})},
      // DLC bits 0x0003 need 4 + 2 * 4 + 1 = 13 bytes.
      {"blob of 12 bytes with two DLC bits", rules_payload(blob_rules(mod_blob({}, false, 3).substr(0, 12)))},
      {"mod entry cut", rules_payload(blob_rules(one_mod.substr(0, one_mod.size() - 1)))},
      {"count larger than the entries", rules_payload(blob_rules(mod_blob({{1, 2, "x"}}).replace(4, 1, "\x02")))},
  };
  for (const auto& [what, payload] : cases) {
    SCOPED_TRACE(what);
    const auto parsed = a2s::parse_rules(payload);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "bad A2S_RULES");
  }
  // The counterpart of the 12-byte row above: at 13 bytes the blob is complete and simply lists no
  // mods.
  const auto exact = a2s::parse_rules(rules_payload(blob_rules(mod_blob({}, false, 3))));
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(exact->mods.empty());
  // Bytes after the counted rules and after the last entry are ignored.
  const auto trailing = a2s::parse_rules(rules_payload(blob_rules(one_mod + "junk")) + "more");
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->mods, (std::vector<RulesMod>{{"2", "x", 1}}));
}

TEST(A2sReassembly, WholeAndIgnoredDatagrams) {
  // One Reassembly serves the whole test, so the ignored datagrams must leave nothing behind that
  // spoils the later answers.
  a2s::Reassembly r;
  // Three bytes cannot even hold the header, so the datagram is passed over and the wait goes on.
  EXPECT_EQ(a2s::feed(r, "\xff\xff\xff").kind, Fed::Kind::Pending);
  EXPECT_EQ(a2s::feed(r, "\xfe\xff\xff\xff" "abcdefg").kind, Fed::Kind::Pending);  // 11 bytes
  EXPECT_EQ(a2s::feed(r, "\xfd\xff\xff\xffIxxxxxxxx").kind, Fed::Kind::Pending);
  // A bare header is still an answer, with an empty payload; turning it down is left to
  // accepted(), which looks for the first byte among the given types.
  const auto empty = a2s::feed(r, "\xff\xff\xff\xff");
  EXPECT_EQ(empty.kind, Fed::Kind::Answer);
  EXPECT_FALSE(a2s::accepted(empty.payload, "IA"));
  const auto whole_answer = a2s::feed(r, whole("I\x11rest"));
  EXPECT_EQ(whole_answer.kind, Fed::Kind::Answer);
  EXPECT_EQ(whole_answer.payload, "I\x11rest");
  EXPECT_TRUE(a2s::accepted(whole_answer.payload, "IA"));
  EXPECT_FALSE(a2s::accepted(whole_answer.payload, "E"));
}

TEST(A2sReassembly, SplitParts) {
  // 4 + 1 + 30 + 3 = 38 bytes, cut below into parts of 10, 10 and 18. The header sits in the first
  // part only.
  const std::string answer = whole("E" + std::string(30, 'x') + "end");
  const auto p0 = answer.substr(0, 10), p1 = answer.substr(10, 10), p2 = answer.substr(20);
  struct Case {
    const char* what;
    std::vector<std::string> datagrams;
  };
  // The last datagram of each row must be the one that completes the answer. The foreign part with
  // a total of 1 would be complete by itself, yet it is ignored while id01 is being collected.
  // When the total changes from 2 to 3, the old part 0 is thrown away and has to be sent again.
  const std::vector<Case> cases{
      {"in order", {split_part("id01", 3, 0, p0), split_part("id01", 3, 1, p1), split_part("id01", 3, 2, p2)}},
      {"out of order", {split_part("id01", 3, 2, p2), split_part("id01", 3, 0, p0), split_part("id01", 3, 1, p1)}},
      {"duplicate replaces", {split_part("id01", 3, 0, "garbage"), split_part("id01", 3, 2, p2),
                              split_part("id01", 3, 0, p0), split_part("id01", 3, 1, p1)}},
      {"foreign id ignored", {split_part("id01", 3, 0, p0), split_part("id02", 3, 1, "zz"),
                              split_part("id02", 1, 0, "zz"), split_part("id01", 3, 1, p1),
                              split_part("id01", 3, 2, p2)}},
      {"changed total starts over", {split_part("id01", 2, 0, "old"), split_part("id01", 3, 1, p1),
                                     split_part("id01", 3, 0, p0), split_part("id01", 3, 2, p2)}},
      {"number beyond the total fills nothing", {split_part("id01", 3, 0, p0), split_part("id01", 3, 7, "x"),
                                                 split_part("id01", 3, 1, p1), split_part("id01", 3, 2, p2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a2s::Reassembly r;
    // Everything before the last datagram must leave the answer open, which catches a part counted
    // twice or a stray one counted at all.
    for (std::size_t i = 0; i + 1 < c.datagrams.size(); ++i) {
      ASSERT_EQ(a2s::feed(r, c.datagrams[i]).kind, Fed::Kind::Pending) << i;
    }
    const auto last = a2s::feed(r, c.datagrams.back());
    ASSERT_EQ(last.kind, Fed::Kind::Answer);
    // The joined bytes start with the header, which is taken off as for an answer in one datagram.
    EXPECT_EQ(last.payload, answer.substr(4));
  }
}

TEST(A2sReassembly, ShortAndOversizeSplitAnswers) {
  a2s::Reassembly none;
  // A total of zero parts can never be completed, so it fails at once instead of waiting.
  EXPECT_EQ(a2s::feed(none, split_part("id01", 0, 0, "whatever")).kind, Fed::Kind::ShortSplit);

  a2s::Reassembly tiny;
  ASSERT_EQ(a2s::feed(tiny, split_part("id01", 2, 0, "\xff")).kind, Fed::Kind::Pending);
  // Joined, the parts make three bytes, less than the header that has to be taken off.
  EXPECT_EQ(a2s::feed(tiny, split_part("id01", 2, 1, "\xff\xff")).kind, Fed::Kind::ShortSplit);

  // 255 parts of 60,000 bytes would join to 15 MB; the collecting stops past 1 MiB.
  a2s::Reassembly big;
  const std::string part(60000, 'x');
  std::size_t fed = 0;
  Fed::Kind kind = Fed::Kind::Pending;
  while (kind == Fed::Kind::Pending && fed < 255) {
    kind = a2s::feed(big, split_part("id01", 255, static_cast<std::uint8_t>(fed), part)).kind;
    ++fed;
  }
  EXPECT_EQ(kind, Fed::Kind::ShortSplit);
  // With a cap of 1 MiB, 17 parts make 1,020,000 bytes and still fit; the 18th brings 1,080,000
  // and ends the collecting. 1,048,576 / 60,000 + 1 = 18.
  EXPECT_EQ(fed, a2s::max_split_answer / part.size() + 1);

  // Exactly at the cap still joins.
  a2s::Reassembly at_cap;
  const std::string half(a2s::max_split_answer / 2, 'y');
  ASSERT_EQ(a2s::feed(at_cap, split_part("id01", 2, 0, half)).kind, Fed::Kind::Pending);
  const auto joined = a2s::feed(at_cap, split_part("id01", 2, 1, half));
  ASSERT_EQ(joined.kind, Fed::Kind::Answer);
  // The first four bytes are taken off without being compared with the header: here they are plain
  // "y".
  EXPECT_EQ(joined.payload.size(), a2s::max_split_answer - 4);
}

}  // namespace
}  // namespace kelo
