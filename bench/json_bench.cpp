// Our JSON reader beside RapidJSON (checking UTF-8, full-precision numbers), Boost.JSON and
// nlohmann::json, on catalog-, news-, envelope- and number-shaped documents. Every timing
// includes freeing the result. Two paths of ours are timed: the value tree (json::parse) and
// records read straight from the text (json::from_text). The other readers build their own
// trees. A ratio is the other reader's time divided by ours: 1.0 or more means ours is at least
// as fast. Goal: ahead of RapidJSON on every document, at least 0.8 of Boost.JSON.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace bench_json {

namespace json = kelo::json;

// ---- Documents and the records read from them ---------------------------------------------

struct CatalogServer {
  std::string id, name, host;
  // query_port is written as 27016 + i, so the text stays readable into 16 bits up to i = 38519; a
  // target of many megabytes would pass that.
  std::uint16_t port = 0, query_port = 0;
  // catalog_like writes null for every server, so the records path reads null into an empty
  // optional here and does not copy a string.
  std::optional<std::string> password;
  std::string passport_url, passport_key;
  std::uint64_t min_passport_revision = 0;
  std::uint32_t update_grace_minutes = 0;
};
// The unnamed Tag argument only picks the overload for the type. The record is a function-local
// static, built on the first call and shared by later ones, so its construction costs one read at
// most. Keep the keys in step with the text catalog_like writes: a mismatch the reader rejects
// makes ours_records throw.
inline const json::Record<CatalogServer>& describe(json::Tag<CatalogServer>) {
  static const json::Record<CatalogServer> r{"CatalogServer", json::UnknownKeys::Refuse, {
      json::required("id", &CatalogServer::id),
      json::required("name", &CatalogServer::name),
      json::required("host", &CatalogServer::host),
      json::required("port", &CatalogServer::port),
      json::required("query_port", &CatalogServer::query_port),
      json::optional("password", &CatalogServer::password),
      json::required("passport_url", &CatalogServer::passport_url),
      json::required("passport_key", &CatalogServer::passport_key),
      json::required("min_passport_revision", &CatalogServer::min_passport_revision),
      json::required("update_grace_minutes", &CatalogServer::update_grace_minutes),
  }};
  return r;
}
struct CatalogDoc {
  std::uint64_t schema = 0, revision = 0, expires_at = 0;
  std::string showcase_key;
  std::vector<CatalogServer> servers;
};
inline const json::Record<CatalogDoc>& describe(json::Tag<CatalogDoc>) {
  static const json::Record<CatalogDoc> r{"CatalogDoc", json::UnknownKeys::Refuse, {
      json::required("schema", &CatalogDoc::schema),
      json::required("revision", &CatalogDoc::revision),
      json::required("expires_at", &CatalogDoc::expires_at),
      json::required("showcase_key", &CatalogDoc::showcase_key),
      json::required("servers", &CatalogDoc::servers),
  }};
  return r;
}

// Adds whole servers until the text reaches target, then closes the array, so the result is a
// little longer than target and always complete JSON. The line breaks and indents are deliberate
// input: this is the one generator here whose text makes a reader skip whitespace between tokens.
// A target shorter than the header gives an empty server list.
std::string catalog_like(std::size_t target) {
  std::string s = "{\n  \"schema\": 1,\n  \"revision\": 42,\n  \"expires_at\": 1900000000,\n"
                  "  \"showcase_key\": \"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\",\n  \"servers\": [\n";
  for (int i = 0; s.size() < target; ++i) {
    // The comma goes before each entry but the first, because JSON allows none after the last and
    // the loop can't tell which entry will be the last.
    if (i > 0) s += ",\n";
    s += fmt::format(
        "    {{\"id\": \"main-{0}\", \"name\": \"KELO \\u2014 server {0}\", \"host\": \"203.0.113.{1}\", "
        "\"port\": {2}, \"query_port\": {3}, \"password\": null, "
        "\"passport_url\": \"https://data.example.org/instances/main-{0}/pointer.json\", "
        "\"passport_key\": \"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVo0qgbWAxI55aW6BNoj6YXNM5QWX4kOP4bD1OdUz\", "
        "\"min_passport_revision\": {4}, \"update_grace_minutes\": 30}}",
        i, i % 250, 2302 + i, 27016 + i, i * 7);
  }
  s += "\n  ]\n}\n";
  return s;
}

struct NewsPost {
  std::string id, publishedAt;
  // The language codes are keys of a map, not fields of a record, so an object with "ru" and "en"
  // becomes two entries and another language needs no change to the type.
  std::map<std::string, std::string> title, summary;
  std::string url, cover;
  double weight = 0;
  bool pinned = false;
  std::vector<std::string> tags;
};
inline const json::Record<NewsPost>& describe(json::Tag<NewsPost>) {
  static const json::Record<NewsPost> r{"NewsPost", json::UnknownKeys::Refuse, {
      json::required("id", &NewsPost::id),
      json::required("publishedAt", &NewsPost::publishedAt),
      json::required("title", &NewsPost::title),
      json::required("summary", &NewsPost::summary),
      json::required("url", &NewsPost::url),
      json::required("cover", &NewsPost::cover),
      json::required("weight", &NewsPost::weight),
      json::required("pinned", &NewsPost::pinned),
      json::required("tags", &NewsPost::tags),
  }};
  return r;
}
struct NewsData {
  std::vector<NewsPost> posts;
};
inline const json::Record<NewsData>& describe(json::Tag<NewsData>) {
  static const json::Record<NewsData> r{"NewsData", json::UnknownKeys::Refuse, {
      json::required("posts", &NewsData::posts),
  }};
  return r;
}
// Each object level of the text has its own type: NewsDoc holds data, and NewsData holds the posts
// array inside it.
struct NewsDoc {
  std::string schema;
  std::uint64_t version = 0;
  std::string observedAt;
  NewsData data;
};
inline const json::Record<NewsDoc>& describe(json::Tag<NewsDoc>) {
  static const json::Record<NewsDoc> r{"NewsDoc", json::UnknownKeys::Refuse, {
      json::required("schema", &NewsDoc::schema),
      json::required("version", &NewsDoc::version),
      json::required("observedAt", &NewsDoc::observedAt),
      json::required("data", &NewsDoc::data),
  }};
  return r;
}

// Compact text, mostly strings. The Russian parts are raw UTF-8, so checking the encoding is real
// work here, while the English summary has escaped quotes and a line break that stop a reader from
// copying the string in one piece.
std::string news_like(std::size_t target) {
  std::string s = "{\"schema\":\"news\",\"version\":1,\"observedAt\":\"2026-12-16T05:00:00Z\",\"data\":{\"posts\":[";
  for (int i = 0; s.size() < target; ++i) {
    if (i > 0) s += ',';
    // For i = 37 the day is 1 + 37 % 28 = 10 and the weight is 37.7. Days stay within 01 to 28, so
    // the date is valid however many posts there are.
    s += fmt::format(
        "{{\"id\":\"post-{0}\",\"publishedAt\":\"2026-11-{1:02}T12:00:00Z\",\"title\":{{\"ru\":\"Обновление сервера "
        "{0}\",\"en\":\"Server update {0}\"}},\"summary\":{{\"ru\":\"Мы обновили карту, добавили новые места и "
        "исправили ошибки. Спасибо, что играете с нами!\",\"en\":\"We updated the map, added new places and fixed "
        "bugs. Thank you for playing with us! \\\"Quoted\\\" text\\nwith a line break.\"}},"
        "\"url\":\"https://kelo.example.org/news/{0}\",\"cover\":\"https://kelo.example.org/covers/{0}.webp\","
        "\"weight\":{2}.{3},\"pinned\":false,\"tags\":[\"update\",\"map\",\"fix\"]}}",
        i, 1 + i % 28, i % 100, i % 10);
  }
  s += "]}}";
  return s;
}

// A signed status envelope: a few header strings around many small server records.
struct Weather {
  double rain = 0, fog = 0, wind = 0;
};
inline const json::Record<Weather>& describe(json::Tag<Weather>) {
  static const json::Record<Weather> r{"Weather", json::UnknownKeys::Refuse, {
      json::required("rain", &Weather::rain),
      json::required("fog", &Weather::fog),
      json::required("wind", &Weather::wind),
  }};
  return r;
}
struct StatusEntry {
  std::string id;
  bool online = false;
  std::uint32_t players = 0, queue = 0;
  std::string time;
  Weather weather;
};
inline const json::Record<StatusEntry>& describe(json::Tag<StatusEntry>) {
  static const json::Record<StatusEntry> r{"StatusEntry", json::UnknownKeys::Refuse, {
      json::required("id", &StatusEntry::id),
      json::required("online", &StatusEntry::online),
      json::required("players", &StatusEntry::players),
      json::required("queue", &StatusEntry::queue),
      json::required("time", &StatusEntry::time),
      json::required("weather", &StatusEntry::weather),
  }};
  return r;
}
struct StatusData {
  std::vector<StatusEntry> servers;
};
inline const json::Record<StatusData>& describe(json::Tag<StatusData>) {
  static const json::Record<StatusData> r{"StatusData", json::UnknownKeys::Refuse, {
      json::required("servers", &StatusData::servers),
  }};
  return r;
}
struct EnvelopeDoc {
  std::string schema;
  std::uint64_t version = 0;
  std::string publishedAt, signature;
  StatusData data;
};
inline const json::Record<EnvelopeDoc>& describe(json::Tag<EnvelopeDoc>) {
  static const json::Record<EnvelopeDoc> r{"EnvelopeDoc", json::UnknownKeys::Refuse, {
      json::required("schema", &EnvelopeDoc::schema),
      json::required("version", &EnvelopeDoc::version),
      json::required("publishedAt", &EnvelopeDoc::publishedAt),
      json::required("signature", &EnvelopeDoc::signature),
      json::required("data", &EnvelopeDoc::data),
  }};
  return r;
}

// Many short values under repeated keys, so the cost lies in matching keys and small numbers more
// than in copying text. The header strings are fixed and do not depend on the servers that follow.
std::string envelope_like(std::size_t target) {
  std::string s =
      "{\"schema\":\"world-status\",\"version\":2,\"publishedAt\":\"2026-12-16T05:00:00Z\","
      "\"signature\":\"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3r0e9ez4cjI0a7Gyn8kTNxy3pmVBRrIIj/L0uWVmpmXQE=\","
      "\"data\":{\"servers\":[";
  for (int i = 0; s.size() < target; ++i) {
    if (i > 0) s += ',';
    // For i = 13 this writes online true, 13 players, queue 3, time 13:13, rain 0.3, fog 0.04 and
    // wind 1.5. Every seventh server, starting with the first, is offline, so both boolean words
    // occur.
    s += fmt::format(
        "{{\"id\":\"main-{0}\",\"online\":{1},\"players\":{2},\"queue\":{3},\"time\":\"{4:02}:{5:02}\","
        "\"weather\":{{\"rain\":0.{6},\"fog\":0.0{7},\"wind\":{8}.5}}}}",
        i, i % 7 != 0 ? "true" : "false", i % 61, i % 5, i % 24, i % 60, i % 10, i % 9, i % 12);
  }
  s += "]}}";
  return s;
}

// Number-heavy: samples of integers, negative integers and floats with many digits.
struct Sample {
  double x = 0, y = 0;
  std::uint64_t t = 0;
  std::int64_t n = 0;
  // The four values differ in form: a multiple of one eighth, a plain integer, a value below 0.001
  // and 1.5e300. The reader has to accept an integer and an exponent where a double is wanted.
  std::vector<double> v;
};
inline const json::Record<Sample>& describe(json::Tag<Sample>) {
  static const json::Record<Sample> r{"Sample", json::UnknownKeys::Refuse, {
      json::required("x", &Sample::x),
      json::required("y", &Sample::y),
      json::required("t", &Sample::t),
      json::required("n", &Sample::n),
      json::required("v", &Sample::v),
  }};
  return r;
}
struct NumbersDoc {
  std::vector<Sample> samples;
};
inline const json::Record<NumbersDoc>& describe(json::Tag<NumbersDoc>) {
  static const json::Record<NumbersDoc> r{"NumbersDoc", json::UnknownKeys::Refuse, {
      json::required("samples", &NumbersDoc::samples),
  }};
  return r;
}

std::string numbers_like(std::size_t target) {
  std::string s = "{\"samples\":[";
  // A fixed seed gives the same samples on each run of a build, so timings can be compared. The
  // seed must not be zero: shifts and exclusive ors would keep the state at zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; s.size() < target; ++i) {
    if (i > 0) s += ',';
    // Dividing by 997 gives x up to about 100301, mostly with a long fraction. y below lies
    // between about -0.0081 and 0. fmt writes the shortest digits that read back as the same
    // double, often 15 to 17 of them, which is the slow case for exact parsing.
    const double x = static_cast<double>(next() % 100000000) / 997.0;
    const double y = -static_cast<double>(next() % 1000000) / 123456789.0;
    s += fmt::format("{{\"x\":{},\"y\":{},\"t\":{},\"n\":-{},\"v\":[{},{},{},{}]}}", x, y,
                     1700000000 + next() % 200000000, next() % 100000, static_cast<double>(next() % 1000) / 8.0,
                     next() % 65536, static_cast<double>(next() % 1000000) * 1e-9, 1.5e300);
  }
  s += "]}";
  return s;
}

// ---- Readers, each timed with the freeing of its result -----------------------------------

template <class Doc>
void ours_records(const std::string& d) {
  auto v = json::from_text<Doc>(d);
  if (!v) throw std::runtime_error(v.error().text());
  benchmark::DoNotOptimize(v);
}

void ours_tree(const std::string& d) {
  auto v = json::parse(d);
  if (!v) throw std::runtime_error(v.error().text());
  benchmark::DoNotOptimize(v);
}

void rapid(const std::string& d) {
  rapidjson::Document doc;
  // RapidJSON does neither by default: it skips checking UTF-8 and may round a number slightly
  // off. Without both flags it would be timed on less work than it is meant to be compared on.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(d.data(), d.size());
  // Parse keeps its error in the document and does not throw, so it has to be asked for.
  if (doc.HasParseError()) throw std::runtime_error(rapidjson::GetParseError_En(doc.GetParseError()));
  benchmark::DoNotOptimize(doc);
}

// This overload throws on invalid text, as nlohmann's parse does below, so neither reader needs a
// check of its own.
void boost_json(const std::string& d) {
  auto v = boost::json::parse(d);
  benchmark::DoNotOptimize(v);
}

void nlohmann_json(const std::string& d) {
  auto v = nlohmann::json::parse(d);
  benchmark::DoNotOptimize(v);
}

struct Doc {
  const char* name;
  std::string (*make)(std::size_t);
  std::size_t size;
  // The record type differs by document and a table can't hold a template, so each row carries a
  // finished instantiation. It must be the one for the text that make writes.
  void (*records)(const std::string&);
};

// The registrations at the end pick rows by index, so a reordered or inserted row must be matched
// there, or results appear under the wrong name.
const Doc kDocs[] = {
    {"catalog 64 KiB", &catalog_like, 64 * 1024, &ours_records<CatalogDoc>},
    {"envelope 256 KiB", &envelope_like, 256 * 1024, &ours_records<EnvelopeDoc>},
    {"numbers 1 MiB", &numbers_like, 1024 * 1024, &ours_records<NumbersDoc>},
    {"news 6 MiB", &news_like, 6 * 1024 * 1024, &ours_records<NewsDoc>},
};

// Times every reader on the same document in alternation, so a loaded machine slows each alike.
void BM_Readers(benchmark::State& state, const Doc* doc) {
  using clock = std::chrono::steady_clock;
  const std::string d = doc->make(doc->size);
  // The positions matter: 0 and 1 are ours, 2 to 4 the others. names and the ratios below use the
  // same indexes.
  void (*const readers[])(const std::string&) = {&ours_tree, doc->records, &rapid, &boost_json, &nlohmann_json};
  constexpr std::size_t n = std::size(readers);
  // Aims at about 64 MiB of input per reader, with at least 5 rounds. The documents run slightly
  // over their target, so the 1 MiB one gets 63 rounds and the 6 MiB one 10. The minimum takes
  // effect only above 12.8 MiB.
  const int rounds = static_cast<int>(std::max<std::size_t>(5, (64u << 20) / d.size()));
  double secs[n] = {};
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      for (std::size_t r = 0; r < n; ++r) {
        const auto t0 = clock::now();
        readers[r](d);
        secs[r] += std::chrono::duration<double>(clock::now() - t0).count();
      }
    }
  }
  // The input each reader has gone through in all rounds, in MiB; 255 rounds of a 256 KiB document
  // make about 64.
  const double mib = static_cast<double>(d.size()) * rounds * static_cast<double>(state.iterations()) / (1 << 20);
  static constexpr const char* names[] = {"tree", "records", "rapidjson", "boost", "nlohmann"};
  // The library's own time covers all five readers together, so the speed of each one is visible
  // only in these counters.
  for (std::size_t r = 0; r < n; ++r) state.counters[std::string(names[r]) + "_MiB/s"] = mib / secs[r];
  for (std::size_t ours = 0; ours < 2; ++ours) {
    // With 0.30 s for RapidJSON and 0.20 s for ours the ratio is 1.5. All readers had the same
    // input, so the seconds can be divided directly.
    const double vs_rapid = secs[2] / secs[ours], vs_boost = secs[3] / secs[ours], vs_nl = secs[4] / secs[ours];
    state.counters[std::string(names[ours]) + "_vs_rapidjson"] = vs_rapid;
    state.counters[std::string(names[ours]) + "_vs_boost"] = vs_boost;
    // Both limits must hold: 1.10 against RapidJSON with 0.75 against Boost.JSON is a miss.
    // nlohmann is printed but does not count. The test uses unrounded values, so 0.996 prints as
    // 1.00 and still misses.
    fmt::print("json {:<16} {:<7} {:7.1f} MiB/s  x rapidjson {:.2f}  x boost {:.2f}  x nlohmann {:.2f}  {}\n",
               doc->name, names[ours], mib / secs[ours], vs_rapid, vs_boost, vs_nl,
               vs_rapid >= 1.0 && vs_boost >= 0.8 ? "goal met" : "GOAL MISSED");
  }
}

// One iteration is already a full measurement, because BM_Readers repeats the readers itself.
BENCHMARK_CAPTURE(BM_Readers, catalog_64KiB, &kDocs[0])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Readers, envelope_256KiB, &kDocs[1])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Readers, numbers_1MiB, &kDocs[2])->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Readers, news_6MiB, &kDocs[3])->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace bench_json
