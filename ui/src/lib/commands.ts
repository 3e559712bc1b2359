// Every launcher command the page may call, with the record of its arguments. The launcher's
// own list (command-names.txt, checked against the launcher's table) and this map are compared
// by a unit test, so a command renamed on either side fails it.
import type { Language } from './snapshot';

type None = Record<string, never>;

// Stands for a command's argument record: only its type is used.
const args = <T>() => undefined as unknown as T;

export type CommunityPlace = 'INVITE' | 'SUPPORT';

export const COMMANDS = {
  probe: args<{ report: string }>(),
  get_snapshot: args<None>(),
  refresh: args<None>(),
  refresh_news: args<{ force: boolean }>(),
  set_tray_language: args<{ language: Language }>(),
  select_server: args<{ id: string }>(),
  set_profile_name: args<{ name: string | null }>(),
  set_language: args<{ language: Language | null }>(),
  set_auto_update: args<{ on: boolean }>(),
  set_auto_restart_steam: args<{ on: boolean }>(),
  set_auto_download_mods: args<{ on: boolean }>(),
  set_ru_relay: args<{ on: boolean }>(),
  set_vpn_bypass: args<{ on: boolean }>(),
  set_battleye_relay: args<{ on: boolean }>(),
  start_steam: args<None>(),
  restart_steam: args<None>(),
  decline_steam_restart: args<None>(),
  download_mods: args<None>(),
  open_workshop: args<{ modId: string }>(),
  check_mod_files: args<{ modId: string }>(),
  redownload_mod: args<{ modId: string }>(),
  validate_game: args<None>(),
  open_downloads: args<None>(),
  open_config: args<None>(),
  open_log: args<None>(),
  open_community: args<{ place: CommunityPlace }>(),
  check_connection: args<None>(),
  fix_as_admin: args<{ fix: string }>(),
  get_diagnostics: args<None>(),
  check_update: args<None>(),
  install_update: args<None>(),
  mark_news_read: args<{ ids: string[] }>(),
  open_news: args<{ id: string; language: Language }>(),
  sign_in: args<{ language: Language }>(),
  sign_out: args<None>(),
  launch: args<None>(),
  voice_native_supported: args<None>(),
  voice_native_connect: args<{
    url: string;
    token: string;
    muted: boolean;
    deafened: boolean;
    inputDevice: string;
    outputDevice: string;
    volumes: Record<string, number>;
  }>(),
  voice_native_disconnect: args<None>(),
  voice_native_set_mute: args<{ muted: boolean }>(),
  voice_native_set_deafen: args<{ deafened: boolean }>(),
  voice_native_set_volume: args<{ identity: string; pct: number }>(),
  voice_native_set_input_device: args<{ deviceName: string }>(),
  voice_native_set_output_device: args<{ deviceName: string }>(),
  voice_native_list_devices: args<None>(),
  voice_native_mic_test_start: args<{ deviceName: string }>(),
  voice_native_mic_test_stop: args<None>(),
};

export type Commands = typeof COMMANDS;

export type CommandName = keyof Commands;

/** The arguments of `K`: left out when the command takes none. */
export type CommandArgs<K extends CommandName> = Commands[K] extends None ? [args?: None] : [args: Commands[K]];
