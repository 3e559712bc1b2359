/*
 * Turns the signed world and status documents of a game server into plain values. Both readers
 * take the same path: `verify_feed` checks the envelope first, then the instance in its header is
 * compared, and only then is the data part read through the `describe` records. Missing weather
 * gives a feed with its times alone, while data of the wrong form or out of range fails the whole
 * read with BadData.
 */
#include "core/world_status.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/utc_timestamp.hpp"

namespace kelo {

namespace {

// `now` is optional so that a document without it still reads; `read_world_feed` then reports no
// weather instead of an error.
struct Temperature {
  std::optional<double> now;
};
inline const json::Record<Temperature>& describe(json::Tag<Temperature>) {
  static const json::Record<Temperature> r{"Temperature", json::UnknownKeys::Ignore, {
      json::optional("now", &Temperature::now),
  }};
  return r;
}

struct Phenomenon {
  std::optional<double> now;
};
inline const json::Record<Phenomenon>& describe(json::Tag<Phenomenon>) {
  static const json::Record<Phenomenon> r{"Phenomenon", json::UnknownKeys::Ignore, {
      json::optional("now", &Phenomenon::now),
  }};
  return r;
}

struct Phenomena {
  std::optional<Phenomenon> wind_speed;
};
inline const json::Record<Phenomena>& describe(json::Tag<Phenomena>) {
  static const json::Record<Phenomena> r{"Phenomena", json::UnknownKeys::Ignore, {
      json::optional("windSpeed", &Phenomena::wind_speed),
  }};
  return r;
}

struct WorldData {
  std::optional<std::string> sky;
  std::optional<Temperature> temperature;
  std::optional<Phenomena> weather;
};
inline const json::Record<WorldData>& describe(json::Tag<WorldData>) {
  static const json::Record<WorldData> r{"Data", json::UnknownKeys::Ignore, {
      json::optional("sky", &WorldData::sky),
      json::optional("temperature", &WorldData::temperature),
      json::optional("weather", &WorldData::weather),
  }};
  return r;
}

struct StatusData {
  // Kept as a raw JSON value, so that a `nextRestartAt` that is not a string leaves the restart
  // time absent instead of failing the read.
  std::optional<json::Value> next_restart_at;
};
inline const json::Record<StatusData>& describe(json::Tag<StatusData>) {
  static const json::Record<StatusData> r{"Data", json::UnknownKeys::Ignore, {
      json::optional("nextRestartAt", &StatusData::next_restart_at),
  }};
  return r;
}

// The world records in array form must give all their values: the reader would let optional
// ones be left off the end.
struct Shape {
  // Name and shape of each member in record order; a null shape marks a plain value with nothing
  // below it to check.
  std::vector<std::pair<std::string_view, const Shape*>> fields;
};
// The order here has to follow the `describe` records, because array elements are matched by
// position, not by name.
const Shape kNumberHolder{{{"now", nullptr}}};
const Shape kPhenomena{{{"windSpeed", &kNumberHolder}}};
const Shape kWorldData{{{"sky", nullptr}, {"temperature", &kNumberHolder}, {"weather", &kPhenomena}}};

// An array must have exactly as many elements as the shape has fields, at each level: ["rain",
// [7], [[3]]] passes as world data, ["rain", [7]] does not. In an object a missing key is fine,
// and only the members present are followed. Other kinds of value pass, as their type is for
// `from_value` to judge.
bool arrays_complete(const json::Value& v, const Shape& shape) {
  auto check = [](const json::Value* child, const Shape* sub) {
    return child == nullptr || sub == nullptr || arrays_complete(*child, *sub);
  };
  if (const auto* arr = v.as_array()) {
    if (arr->size() != shape.fields.size()) return false;
    for (std::size_t i = 0; i < arr->size(); ++i) {
      if (!check(&(*arr)[i], shape.fields[i].second)) return false;
    }
  } else if (v.as_object() != nullptr) {
    for (const auto& [key, sub] : shape.fields) {
      if (!check(v.find(key), sub)) return false;
    }
  }
  return true;
}

// A header that names no instance is refused just like one that names another.
bool names_instance(const VerifiedFeed& feed, std::string_view instance) {
  return feed.instance.has_value() && *feed.instance == instance;
}

}  // namespace

std::optional<std::string> world_json_path(std::string_view server_id) {
  return feed_path(server_id, "world.json");
}

std::optional<std::string> status_json_path(std::string_view server_id) {
  return feed_path(server_id, "status.json");
}

std::optional<Sky> sky_from_world_name(std::string_view name) {
  // The index is cast to Sky, so the order has to be that of the enumerators: "fog" gives the
  // value 3.
  static constexpr std::string_view names[] = {"clear", "cloudy", "overcast", "fog", "rain", "snow"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (names[i] == name) return static_cast<Sky>(i);
  }
  return std::nullopt;
}

tl::expected<WorldFeed, FeedError> read_world_feed(std::string_view document, std::string_view key,
                                                   std::string_view instance) {
  auto feed = verify_feed(document, key, "world", FeedVersions{1, 1});
  if (!feed) return tl::unexpected(feed.error());
  if (!names_instance(*feed, instance)) return tl::unexpected(FeedError::WrongSchema);
  auto data = json::from_value<WorldData>(feed->data);
  if (!data || !arrays_complete(feed->data, kWorldData)) return tl::unexpected(FeedError::BadData);

  WorldFeed out;
  out.published_at = feed->published_at;
  out.observed_at = feed->observed_at;
  const bool has_temperature = data->temperature && data->temperature->now;
  const bool has_wind = data->weather && data->weather->wind_speed && data->weather->wind_speed->now;
  // A partial reading counts as no weather: the feed still succeeds and carries its two times.
  if (!data->sky || !has_temperature || !has_wind) return out;
  const double temperature = data->temperature->now.value_or(0.0);
  const double wind = data->weather->wind_speed->now.value_or(0.0);
  // Not-a-number cannot come from JSON; the bounds keep the rounded values in range.
  if (!(std::fabs(temperature) <= 100.0)) return tl::unexpected(FeedError::BadData);
  if (!(wind >= 0.0 && wind <= 200.0)) return tl::unexpected(FeedError::BadData);
  const auto sky = sky_from_world_name(*data->sky);
  // A sky name outside the list drops the weather but not the feed; the range checks come earlier,
  // so a temperature of 150 is BadData whatever the sky.
  if (!sky) return out;
  // Halves round away from zero: -3.5 becomes -4 and 12.5 becomes 13. The wind was checked to be
  // at least 0, which the unsigned cast depends on.
  out.weather = Weather{static_cast<std::int32_t>(std::round(temperature)), *sky,
                        static_cast<std::uint32_t>(std::round(wind)), feed->observed_at};
  return out;
}

tl::expected<StatusFeed, FeedError> read_status_feed(std::string_view document, std::string_view key,
                                                     std::string_view instance) {
  auto feed = verify_feed(document, key, "status", FeedVersions{2, 2});
  if (!feed) return tl::unexpected(feed.error());
  if (!names_instance(*feed, instance)) return tl::unexpected(FeedError::WrongSchema);
  auto data = json::from_value<StatusData>(feed->data);
  // Like the world records, the array form gives its one value.
  const json::Array* array = feed->data.as_array();
  if (!data || (array != nullptr && array->size() != 1)) return tl::unexpected(FeedError::BadData);

  StatusFeed out;
  out.published_at = feed->published_at;
  out.observed_at = feed->observed_at;
  if (data->next_restart_at) {
    if (const std::string* text = data->next_restart_at->as_string()) {
      out.next_restart_at = parse_utc_timestamp(*text);
    }
  }
  return out;
}

}  // namespace kelo
