#include "runtime/coordinator.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include "core/launch_watch.hpp"
#include "platform/launch_journal.hpp"
#include "platform/news_cache.hpp"
#include "platform/platform.hpp"
#include "platform/revisions_file.hpp"
#include "platform/settings_file.hpp"
#include "platform/signin_key_store.hpp"
#include "platform/stale_temp_files.hpp"
#include "platform/state_file.hpp"
#include "runtime/coordinator_snapshot.hpp"
#include "runtime/reconcile_targets.hpp"
#include "runtime/server_list_apply.hpp"

namespace kelo {

namespace asio = boost::asio;

void discard_launch_journal(const Platform& platform, std::string reason) {
  log_line(platform, reason);
  if (auto removed = save_launch_intent(platform, std::nullopt); !removed)
    log_line(platform, fmt::format("launch journal not written: {}", removed.error().text));
}

std::shared_ptr<Coordinator> Coordinator::create(CoordinatorServices services, RuntimeConfig config) {
  auto coordinator = std::make_shared<Coordinator>(Token{}, std::move(services), std::move(config));
  // Also brings the played time and the loops' targets in line with the restored key and the list.
  apply_server_list(*coordinator);
  // The channel still holds the unsent first snapshot, so this always sends: seq 1.
  coordinator->publish();
  coordinator->constructing_ = false;
  return coordinator;
}

Coordinator::Coordinator(Token, CoordinatorServices services, RuntimeConfig config_in)
    : RuntimeContext(std::move(services), std::move(config_in)),
      strand_(services_.executor.target<Strand>() ? *services_.executor.target<Strand>()
                                                  : asio::make_strand(services_.executor)) {
  restore();
  Snapshot first = build_snapshot(state_, config.relay_address, std::chrono::nanoseconds(0));
  if (services_.on_snapshot) services_.on_snapshot(first);
  snapshots_.emplace(std::move(first));
  // The time since start counts from the end of the restore.
  started_at_ = services_.monotonic_clock();
}

void Coordinator::restore() {
  const Platform& p = *platform;
  CoordinatorState& s = state_;

  // A write that was killed leaves its temporary file; nothing else would ever remove it.
  if (const std::size_t removed = remove_stale_temp_files(p.data_dir); removed > 0)
    log(fmt::format("removed {} temporary files left by an earlier run", removed));

  if (auto revisions = load_revisions(p)) {
    s.revisions = std::move(*revisions);
  } else {
    s.revisions_unavailable = revisions.error().text;
  }

  auto journal = load_launch_intent(p);
  if (!journal) {
    discard_launch_journal(p, fmt::format("launch journal unreadable: {}", journal.error().text));
  } else if (*journal) {
    const LaunchIntent& intent = **journal;
    const auto age = launch_elapsed(intent, now_unix_seconds(), config.timing.launch_wait, config.timing.launch_grace);
    if (age.stale) {
      discard_launch_journal(p, fmt::format("launch for {} not watched to the end: outcome unknown", intent.server_id));
    } else {
      log(fmt::format("watching the launch for {} from {} s ago", intent.server_id, age.secs));
      s.launch_record = LaunchWatch::restored_from(intent.started_unix, age.secs, services_.monotonic_clock());
    }
  }

  s.catalog.outdated = config.catalog_url.has_value() && !config.catalog_keys.empty();
  s.version = config.version;
  s.self_update = config.updater.has_value();
  SettingsRead settings = read_settings(p);
  s.settings = std::move(settings.settings);
  s.settings_aside = settings.aside;
  if (s.settings.profile_name) {
    // The file is the player's own text: the rule that guards a typed name guards it too, before
    // the name is shown or given to the game. The name itself is not logged.
    auto name = check_profile_name(*s.settings.profile_name);
    if (name) {
      s.settings.profile_name = std::move(*name);
    } else {
      log(fmt::format("settings: profile_name in settings.json dropped: {}", profile_name_error_code(name.error())));
      s.settings.profile_name.reset();
    }
  }
  s.news = NewsState::from_read_marks(load_read_state(p));

  // Logs its own problems ("steam sign-in: {}").
  s.sign_in = signin_state_from_key_file(config.site_base.has_value(), p);
}

namespace {
[[noreturn]] void state_off_strand() {
  std::fputs("kelo: the launcher state was touched outside its strand\n", stderr);
  std::abort();
}
}  // namespace

CoordinatorState& Coordinator::state() {
  if (!constructing_ && !on_strand()) state_off_strand();
  return state_;
}

const CoordinatorState& Coordinator::state() const {
  if (!constructing_ && !on_strand()) state_off_strand();
  return state_;
}

void Coordinator::reconcile() {
  const LoopWakes moved = reconcile_targets(state(), config);
  if (moved.weather) wake(LoopId::Weather);
  if (moved.admission) wake(LoopId::Admission);
  if (moved.played) wake(LoopId::Played);
}

void Coordinator::wake(LoopId id) { wakes(id).notify(); }

bool Coordinator::wake_pending(LoopId id) const { return wakes_.at(static_cast<std::size_t>(id)).pending(); }

async::Notifier& Coordinator::wakes(LoopId id) { return wakes_.at(static_cast<std::size_t>(id)); }

void Coordinator::publish() {
  CoordinatorState& s = state();
  Snapshot next = build_snapshot(s, config.relay_address, services_.monotonic_clock() - started_at_);

  PublishClock clock;
  if (auto now = unix_now()) clock.weather_now = *now;
  if (auto now = unix_now()) clock.restart_now = *now;
  if (auto now = unix_now()) clock.queue_now = *now;
  complete_snapshot(next, s, config, clock);

  const bool differs = snapshots_->inspect([&](const Snapshot& sent) {
    return sent.seq == 0 || !same_content(sent, next);
  });
  if (!differs) return;
  ++s.seq;
  next.seq = s.seq;
  if (services_.on_snapshot) services_.on_snapshot(next);
  snapshots_->publish(std::move(next));
}

Snapshot Coordinator::snapshot() const { return snapshots_->get(); }

async::LatestValue<Snapshot>::Receiver Coordinator::subscribe() const { return snapshots_->subscribe(); }

void Coordinator::set_window_focused(bool focused) {
  asio::dispatch(strand_, [self = shared_from_this(), focused] { self->apply_window_focus(focused); });
}

void Coordinator::apply_window_focus(bool focused) {
  CoordinatorState& s = state();
  const bool changed = s.window_focused != focused;
  s.window_focused = focused;
  if (!changed) return;

  wake(LoopId::Tick);
  if (focused) {
    wake(LoopId::Steam);
    wake(LoopId::Servers);
    if (s.game_running) {
      // Passes skipped while resting run as soon as the window is looked at again.
      if (std::exchange(s.news.news_pending, false)) wake(LoopId::News);
      if (std::exchange(s.weather_state.weather_pending, false)) wake(LoopId::Weather);
    }
  }
  // A rest begins or ends only while the game runs; at its end the weather and admission loops
  // follow a target that moved during it.
  if (s.game_running) reconcile();
  // Losing focus without a game changes nothing visible.
  if (focused || s.game_running) publish();
}

}  // namespace kelo
