// The turns the launcher's actions take so that two actions of one kind never interleave across
// their awaits. The strand already keeps any two steps apart; a turn keeps whole actions apart,
// from their first read of the state to their last change, however many blocking steps they await
// in between. Each is taken and given back on the strand.
//
// Order: `game` first. The mod redownload holds it with `steam_start`; the launch holds it while
// it waits for a route change to end.
#pragma once

#include "runtime/async.hpp"

namespace kelo {

struct ActionLocks {
  // The news refresh: the news loop's pass and the refresh a command or a key change asks for.
  async::AsyncLock news;
  // Anything that starts, stops or replaces the game or Steam under the player: the launch, the
  // update installation, the Steam restart (asked for or for mods) and the mod redownload.
  async::AsyncLock game;
  // The network route: turning the VPN bypass on or off; the launch waits for a change to end.
  async::AsyncLock route;
  // Starting Steam or handing it a link, so that one start is never raced by another.
  async::AsyncLock steam_start;
  // Reading, changing and saving the settings file.
  async::AsyncLock settings;
  // The update check, by the loop or by the command.
  async::AsyncLock update;
  // The site sign-in's key: signing in, signing out and dropping a key the site refused.
  async::AsyncLock signin;
  // What the launcher knows of Steam: the readiness refresh's look and Steam's closing or start.
  async::AsyncLock steam;
  // The Workshop job: asking Steam for mods, seeing them arrive, and refreshing what is installed.
  async::AsyncLock mods;
  // From reading the accepted revisions to storing the changed ones: the passport acceptance and
  // the server list's rebuild, which both write them between awaits.
  async::AsyncLock revisions;
};

}  // namespace kelo
