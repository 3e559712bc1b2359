import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { LANGUAGES, type ConfigError, type Language, type Problem } from '../src/lib/snapshot';
import { mainTexts } from '../src/lib/texts/main';
import { stageTexts } from '../src/lib/texts/stage';
import { pageTexts, settingsLines } from '../src/lib/texts/page';
import { voiceTexts } from '../src/lib/texts/voice';
import { boardTexts } from '../src/lib/texts/boards';
import { clipboardUnavailable, droneCaptions, trackCaptions } from '../src/lib/texts/captions';
import { configErrorDetail, configErrorText, jobProblemText, modsJobLine, noticeDetail, noticeText } from '../src/lib/texts/selectors';
import { browserLanguage, normalizeLanguage } from '../src/lib/language';

const NB = '\u00a0';

/** The shape of a table: every key path with the kind of its value. */
function shape(value: unknown, path = ''): string[] {
  if (typeof value === 'function') return [`${path}:function/${value.length}`];
  if (Array.isArray(value)) return [`${path}:list/${value.length}`];
  if (value && typeof value === 'object') {
    return Object.entries(value).flatMap(([k, v]) => shape(v, path ? `${path}.${k}` : k));
  }
  return [`${path}:${typeof value}`];
}

function emptyTexts(value: unknown, path = ''): string[] {
  if (typeof value === 'string') return value.trim() === '' ? [path] : [];
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    return Object.entries(value).flatMap(([k, v]) => emptyTexts(v, `${path}.${k}`));
  }
  return [];
}

describe('text tables', () => {
  const families: [string, Record<Language, unknown>][] = [
    ['mainTexts', mainTexts],
    ['stageTexts', stageTexts],
    ['pageTexts', pageTexts],
    ['voiceTexts', voiceTexts],
    ['droneCaptions', droneCaptions],
    ['trackCaptions', trackCaptions],
    ['clipboardUnavailable', clipboardUnavailable],
  ];

  it.each(families)('%s: every language has the keys, order and kinds of English', (_name, family) => {
    const english = shape(family.en);
    for (const lang of LANGUAGES) expect(shape(family[lang]), lang).toEqual(english);
  });

  it('keeps the marks that every language shares in the drone captions', () => {
    for (const lang of LANGUAGES) {
      expect(droneCaptions[lang].optic, lang).toMatch(/90°.*KELO/);
      expect(droneCaptions[lang].guarded, lang).toContain('NWAF');
    }
  });

  // The drone window's label asks the optic to sharpen the square ("ENHANCE", "WYOSTRZ",
  // "ZOSTŘIT", "SCHÄRFEN"); the Russian and Ukrainian words for "improve" read as an upgrade.
  it.each<[Language, string]>([
    ['ru', 'РЕЗКОСТЬ'],
    ['uk', 'РІЗКІСТЬ'],
  ])('%s: the drone window sharpens, not upgrades', (lang, word) => {
    expect(droneCaptions[lang].enh).toBe(word);
  });

  it('composes the page texts from the main table and the page\'s own entries', () => {
    expect(pageTexts.de.modsPage.word.MISSING).toBe(mainTexts.de.modsPage.word.MISSING);
    expect(pageTexts.pl.live.never).toBe(mainTexts.pl.settingsPage.never);
    expect(pageTexts.cs.o.restartSteam).toBe(mainTexts.cs.fix.restartSteam);
    expect(pageTexts.en.o.steamIn).toBe('Sign in through Steam');
    expect(pageTexts.en.newsPage.unreadNote(4)).toBe(`4${NB}new · the square marks unread`);
    // 29 rows and the six VPN-bypass states
    expect(shape(pageTexts.en.live)).toHaveLength(35);
    expect(shape(pageTexts.en.x)).toHaveLength(6);
  });

  it.each(families)('%s: no text is left empty', (_name, family) => {
    for (const lang of LANGUAGES) expect(emptyTexts(family[lang]), lang).toEqual([]);
  });

  it('names the community in the staff caption and row in every language', () => {
    expect(mainTexts.en.settingsPage.staff).toBe('KELO staff');
    for (const lang of LANGUAGES) {
      expect(settingsLines[lang].staffGroup, lang).toBe('KELO');
      expect(mainTexts[lang].settingsPage.staff, lang).toContain('KELO');
    }
  });

  it('gives every language its own code and the composed "no servers" line a capital', () => {
    expect(LANGUAGES.map((l) => stageTexts[l].code)).toEqual(['RU', 'EN', 'UK', 'PL', 'CS', 'DE']);
    expect(stageTexts.de.noServers).toBe('Keine Server');
    expect(stageTexts.uk.noServers).toBe('Немає серверів');
  });
});

describe('problem texts', () => {
  const now = Date.UTC(2026, 11, 16, 10, 0);
  const inTwenty = now / 1000 + 20 * 60;

  it.each<[Language, Problem, string]>([
    ['en', { code: 'SERVER_CLOSED', reason: 'RESTART', open_at: now / 1000 - 60 }, 'Alpha is restarting'],
    ['en', { code: 'SERVER_CLOSED', reason: 'RESTART', open_at: inTwenty }, 'Alpha is restarting. It should open at about 10:20'],
    ['en', { code: 'SERVER_CLOSED', reason: 'RESTART', open_at: null }, 'Alpha is restarting'],
    ['en', { code: 'SERVER_CLOSED', reason: 'DOWN', open_at: inTwenty }, 'Alpha is down'],
    ['en', { code: 'SERVER_CLOSED', reason: 'BY_ADMIN', open_at: null }, 'The admins have closed Alpha for now'],
    ['en', { code: 'DAYZ_DOWNLOADING', size: 0 }, 'Steam is downloading a DayZ update'],
    ['en', { code: 'DAYZ_DOWNLOADING', size: 2_500_000_000 }, `Steam is downloading a DayZ update (2.5${NB}GB)`],
    ['en', { code: 'MODS_MISSING', count: 1 }, `Not downloaded: 1${NB}mod. Subscribe to them in Steam Workshop`],
    ['en', { code: 'MODS_MISSING', count: 3 }, `Not downloaded: 3${NB}mods. Subscribe to them in Steam Workshop`],
    ['ru', { code: 'SERVER_REJECTED_UPDATE', count: 5 }, `Сервер отклонил новую версию: 5${NB}модов. Сообщите администраторам сервера`],
    ['en', { code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'timed out' }, 'Could not open the log. Details are in the log'],
    ['en', { code: 'GAME_CRASHED', cause: null }, 'The game crashed. Send the diagnostics to support'],
    ['en', { code: 'GAME_CRASHED', cause: 'OUT_OF_MEMORY' }, 'The game crashed: out of memory. Closing other programs helps'],
    ['en', { code: 'GAME_VERSION_MISMATCH', client: '1.27', server: '1.28' }, 'The server runs DayZ 1.28, you have 1.27'],
    ['en', { code: 'SERVER_GAME_UPDATING', client: '1.28', server: '1.27' }, 'The server is updating to DayZ 1.28'],
    ['en', { code: 'READY' }, 'Ready to play: Alpha'],
    ['en', { code: 'MAP_COUNT_LOW', have: 65530, need: 1048576 }, 'DayZ will crash: vm.max_map_count = 65530, needs 1048576. Run sudo sysctl -w vm.max_map_count=1048576'],
    ['en', { code: 'BAD_PROFILE_NAME', error: 'TOO_LONG' }, `The callsign is longer than 32${NB}characters`],
    ['en', { code: 'PASSPORT_REJECTED', error: { code: 'ROLLBACK', accepted: 12, got: 11 } }, "The server's data failed the check. Tell the server's admins"],
    ['en', { code: 'PASSPORT_REJECTED', error: { code: 'UNKNOWN_SCHEMA', schema: 2 } }, 'The data uses a newer format. Update the launcher'],
    ['en', { code: 'CONFIG', error: { code: 'CATALOG_REJECTED', error: { code: 'NOT_FETCHED' } } }, 'Could not load the data from the network. Check your connection'],
    ['en', { code: 'CONFIG', error: { code: 'CATALOG_REJECTED', error: { code: 'EXPIRED' } } }, 'The server list failed the check. Tell support'],
    ['en', { code: 'CONFIG', error: { code: 'BAD_PORT', id: 'alpha' } }, `alpha: “port” or “query_port” is 0: a port is a whole number from 1${NB}to 65535`],
    ['en', { code: 'SERVER_NOT_FOUND', id: 'gone' }, 'Server “gone” not found'],
    ['en', { code: 'GAME_EXITED_EARLY', after_secs: 12 }, `The game closed 12${NB}s after it started. Send the diagnostics to support`],
    ['en', { code: 'SOMETHING_NEW' }, 'The launcher could not do that. Try again'],
    ['de', { code: 'ACTION_FAILED', action: 'SIGN_OUT' }, 'Es ist nicht gelungen, dich abzumelden. Details stehen im Protokoll'],
    ['de', { code: 'ACTION_FAILED', action: 'RESTART_STEAM' }, 'Es ist nicht gelungen, Steam neu zu starten. Details stehen im Protokoll'],
    ['cs', { code: 'ACTION_FAILED', action: 'SIGN_OUT' }, `Nepodařilo se odhlásit. Podrobnosti jsou v${NB}protokolu`],
    // An action this build has no words for reads as a whole sentence of the
    // player's language rather than an English code inside a German one.
    ['de', { code: 'ACTION_FAILED', action: 'SOMETHING_NEW' }, 'Der Launcher konnte das nicht tun. Versuche es erneut'],
  ])('%s %o', (lang, problem, text) => {
    expect(noticeText(lang, problem, 'Alpha', { now, timeZone: 'UTC' })).toBe(text);
  });

  it('has a text for every problem code in every language', () => {
    const codes = [
      'SERVER_NOT_FOUND', 'STEAM_NOT_FOUND', 'DAYZ_NOT_FOUND', 'STEAM_NOT_RUNNING', 'STEAM_SIGNED_OUT',
      'DAYZ_UPDATE_QUEUED', 'DAYZ_DOWNLOADING', 'DAYZ_APPLYING', 'DAYZ_UPDATE_PAUSED', 'DAYZ_VALIDATING',
      'DAYZ_FILES_BROKEN', 'DAYZ_STATE_UNKNOWN', 'BATTLEYE_MISSING', 'MAP_COUNT_LOW', 'PASSPORT_REJECTED',
      'LAUNCHER_UPDATE_REQUIRED', 'LAUNCHER_BELOW_MINIMUM', 'LAUNCHER_UPDATING', 'SERVER_UNAVAILABLE',
      'SERVER_CLOSED', 'SERVER_UNREACHABLE', 'GAME_VERSION_MISMATCH', 'SERVER_GAME_UPDATING', 'MOD_LIST_INCOMPLETE',
      'PASSPORT_STALE', 'CHANGED', 'MODS_MISSING', 'MODS_DOWNLOADING', 'MODS_UPDATE_PENDING', 'MODS_UNKNOWN',
      'MODS_MISMATCH', 'SERVER_UPDATING', 'SERVER_REJECTED_UPDATE', 'RUNNING', 'LAUNCHING', 'READY',
      'LAUNCH_TIMED_OUT', 'BATTLEYE_FAILED', 'GAME_EXITED_EARLY', 'GAME_CRASHED', 'ALREADY_LAUNCHING',
      'ANTIVIRUS_BLOCKED', 'ACTION_FAILED', 'BAD_WORKSHOP_ID', 'NEWS_NOT_FOUND', 'BAD_PROFILE_NAME',
    ];
    for (const lang of LANGUAGES) {
      const fallback = mainTexts[lang].bridgeFailed;
      for (const code of codes) {
        const text = noticeText(lang, { code, action: 'LAUNCH', error: 'EMPTY', reason: 'OTHER', count: 2 }, 'S');
        expect(text, `${lang} ${code}`).toBeTruthy();
        expect(text, `${lang} ${code}`).not.toBe(fallback);
      }
      expect(configErrorText(lang, { code: 'NO_SERVERS' })).toBe(mainTexts[lang].config.NO_SERVERS);
    }
  });
});

describe('a refused settings save', () => {
  const folder = '/home/ann/.config/com.tamsu.kelolauncher';
  const refused = (over: Partial<Problem>): Problem => ({ code: 'ACTION_FAILED', action: 'SAVE_SETTINGS', ...over });
  const full = refused({ detail: 'No space left on device (os error 28)', folder, folder_fault: 'DISK_FULL' });
  const taken = 'settings.json.bad to settings.json.bad.9 are all taken';

  // The folder's fault in the player's words, with the folder; the system's words go apart.
  it.each<[Language, string]>([
    ['en', `Could not save the settings in the data folder ${folder}: the disk is full. Free some space on it`],
    ['de', `Die Einstellungen konnten nicht im Datenordner ${folder} gespeichert werden: der Datenträger ist voll. Gib darauf Speicherplatz frei`],
    ['ru', `Не удалось сохранить настройки в${NB}папке данных ${folder}: диск заполнен. Освободите на нём место`],
    ['uk', `Не вдалося зберегти налаштування в${NB}теці даних ${folder}: диск заповнений. Звільніть на ньому місце`],
    ['pl', `Nie udało się zapisać ustawień w${NB}folderze danych ${folder}: dysk jest pełny. Zwolnij na nim miejsce`],
    ['cs', `Nastavení se nepodařilo uložit do složky dat ${folder}: disk je plný. Uvolněte na něm místo`],
  ])('%s: a full disk', (lang, text) => {
    expect(noticeText(lang, full, 'Alpha')).toBe(text);
    expect(noticeDetail(full)).toBe('No space left on device (os error 28)');
  });

  it.each<[string, string, string]>([
    ['READ_ONLY', 'Read-only file system (os error 30)', 'the folder is read-only'],
    ['NOT_YOURS', 'Permission denied (os error 13)', "your user may not write there. Check the folder's owner and permissions"],
    ['OTHER', 'Input/output error (os error 5)', 'writing there failed'],
    // A kind from a newer core reads as a failed write.
    ['SOMETHING_NEW', 'Stale file handle (os error 116)', 'writing there failed'],
  ])('%s: says why in words and keeps the exact text apart', (fault, detail, why) => {
    const problem = refused({ detail, folder, folder_fault: fault });
    expect(noticeText('en', problem, 'Alpha')).toBe(`Could not save the settings in the data folder ${folder}: ${why}`);
    expect(noticeDetail(problem)).toBe(detail);
  });

  // No language carries the system's English inside its sentence; each names the folder once.
  it.each(LANGUAGES.map((l) => [l]))('%s: the sentence holds no English detail', (lang) => {
    for (const fault of ['DISK_FULL', 'READ_ONLY', 'NOT_YOURS', 'OTHER', 'NAMES_TAKEN', 'UNREAD_NAMES_TAKEN']) {
      const text = noticeText(lang, refused({ detail: `Some system text; ${taken}`, folder, folder_fault: fault }), 'Alpha') ?? '';
      expect(text, fault).not.toContain('Some system text');
      expect(text.split(folder).length - 1, fault).toBe(1);
      expect(text.split('settings.json.bad.9').length - 1, fault).toBe(fault.includes('NAMES_TAKEN') ? 1 : 0);
    }
  });

  // The settings file found at start still waits for a free kept name: the sentence names the
  // files and the folder, and the core's own text that says the same is not repeated under it.
  it.each<[Language, string]>([
    ['en', `Could not save the settings: the damaged settings.json cannot be set aside while settings.json.bad to settings.json.bad.9 are all taken. Move or delete one of them in the data folder ${folder}; until then no change to the settings is saved`],
    ['ru', `Не удалось сохранить настройки: повреждённый settings.json нельзя отложить, пока все имена от settings.json.bad до settings.json.bad.9 заняты. Переместите или удалите один из этих файлов в${NB}папке данных ${folder}; пока вы этого не сделаете, изменения настроек не сохраняются`],
  ])('%s: every kept name is taken', (lang, text) => {
    for (const fault of [undefined, 'NAMES_TAKEN']) {
      const problem = refused({ detail: `settings.json was unusable at start and was not moved aside: ${taken}`, folder, folder_fault: fault });
      expect(noticeText(lang, problem, 'Alpha'), String(fault)).toBe(text);
      expect(noticeDetail(problem), String(fault)).toBeNull();
    }
  });

  // An unreadable file is a permission, not damage: giving it back its read permission keeps the
  // player's choices, so that comes first; freeing a kept name is for starting over.
  it.each<[Language, string]>([
    ['en', `Could not save the settings: settings.json in the data folder ${folder} cannot be read. Give it back its read permission and restart the launcher. For the default settings instead, move or delete one of the files settings.json.bad to settings.json.bad.9 there`],
    ['de', `Die Einstellungen konnten nicht gespeichert werden: settings.json im Datenordner ${folder} ist nicht lesbar. Gib der Datei ihr Leserecht zurück und starte den Launcher neu. Für die Standardeinstellungen verschiebe oder lösche stattdessen dort eine der Dateien settings.json.bad bis settings.json.bad.9`],
    ['ru', `Не удалось сохранить настройки: не удалось прочитать settings.json в${NB}папке данных ${folder}. Верните файлу право на чтение и${NB}перезапустите лаунчер. Если хотите начать заново с${NB}настройками по умолчанию, переместите или удалите там один из файлов от settings.json.bad до settings.json.bad.9`],
    ['uk', `Не вдалося зберегти налаштування: settings.json у${NB}теці даних ${folder} не читається. Поверніть файлу право на читання й${NB}перезапустіть лаунчер. Щоб почати з${NB}типових налаштувань, перемістіть або видаліть там один із файлів від settings.json.bad до settings.json.bad.9`],
    ['pl', `Nie udało się zapisać ustawień: nie można odczytać pliku settings.json w${NB}folderze danych ${folder}. Przywróć mu prawo do odczytu i${NB}uruchom launcher ponownie. Jeśli wolisz zacząć od ustawień domyślnych, przenieś lub usuń tam jeden z${NB}plików od settings.json.bad do settings.json.bad.9`],
    ['cs', `Nastavení se nepodařilo uložit: settings.json ve složce dat ${folder} nelze přečíst. Vraťte mu právo ke čtení a${NB}spusťte launcher znovu. Chcete-li raději výchozí nastavení, přesuňte nebo smažte tam jeden ze souborů settings.json.bad až settings.json.bad.9`],
  ])('%s: the file found at start could not be read', (lang, text) => {
    const problem = refused({ detail: taken, folder, folder_fault: 'UNREAD_NAMES_TAKEN' });
    expect(noticeText(lang, problem, 'Alpha')).toBe(text);
    expect(noticeDetail(problem)).toBeNull();
  });

  it('keeps the plain failure line for a save refused outside the folder, the exact text under it', () => {
    const problem = refused({ detail: 'given up' });
    expect(noticeText('en', problem, 'Alpha')).toBe('Could not save the settings. Details are in the log');
    expect(noticeDetail(problem)).toBe('given up');
    expect(noticeDetail(refused({}))).toBeNull();
    // Other refusals keep their detail in the log.
    expect(noticeDetail({ code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'timed out' })).toBeNull();
  });
});

describe('a server list that the data folder cannot keep', () => {
  const folder = '/home/ann/.local/share/com.tamsu.kelolauncher';
  const unkept = (over: object): ConfigError => ({
    code: 'CATALOG_REJECTED',
    error: { code: 'STATE_UNAVAILABLE', detail: 'Read-only file system (os error 30)', folder, folder_fault: 'READ_ONLY', ...over },
  });
  it.each<[Language, string]>([
    ['en', `The server list was downloaded but cannot be saved in the data folder ${folder}: the folder is read-only`],
    ['de', `Die Serverliste wurde heruntergeladen, kann aber nicht im Datenordner ${folder} gespeichert werden: der Ordner ist schreibgeschützt`],
    ['ru', `Список серверов загружен, но его не удаётся сохранить в${NB}папке данных ${folder}: папка доступна только для чтения`],
    ['uk', `Список серверів завантажено, але його не вдається зберегти в${NB}теці даних ${folder}: тека доступна лише для читання`],
    ['pl', `Lista serwerów została pobrana, ale nie da się jej zapisać w${NB}folderze danych ${folder}: folder jest tylko do odczytu`],
    ['cs', `Seznam serverů byl stažen, ale nelze ho uložit do složky dat ${folder}: složka je jen pro čtení`],
  ])('%s: says where and why, the exact text apart', (lang, text) => {
    expect(configErrorText(lang, unkept({}))).toBe(text);
    expect(noticeText(lang, { code: 'CONFIG', error: unkept({}) }, 'Alpha')).toBe(text);
    expect(noticeDetail({ code: 'CONFIG', error: unkept({}) })).toBe('Read-only file system (os error 30)');
  });

  it('names each fault, and keeps the unreadable text for a state unavailable for another cause', () => {
    expect(configErrorText('en', unkept({ folder_fault: 'DISK_FULL' }))).toMatch(/: the disk is full\. Free some space on it$/);
    expect(configErrorText('en', unkept({ folder_fault: 'NOT_YOURS' }))).toMatch(/: your user may not write there\./);
    expect(configErrorText('en', unkept({ folder_fault: 'OTHER' }))).toMatch(/: writing there failed$/);
    const other: ConfigError = { code: 'CATALOG_REJECTED', error: { code: 'STATE_UNAVAILABLE', detail: 'the server list is not set' } };
    for (const lang of LANGUAGES) expect(configErrorText(lang, other)).toBe(mainTexts[lang].rejected.unreadable);
    expect(configErrorDetail(other)).toBeNull();
  });
});

describe('the server list\'s errors', () => {
  const invalid = (detail: string) => ({ code: 'INVALID', file: 'servers.json', detail });
  // The reader's message names kinds ("u16", "a sequence"); the player reads what belongs
  // there and where, and a message it has no words for stays as the reader wrote it.
  it.each<[Language, ConfigError, string]>([
    ['en', invalid('invalid type: string, expected u16 at line 4 column 80'),
      `servers.json: error in the file (line${NB}4, column${NB}80: a port is a whole number from 1${NB}to 65535)`],
    ['en', invalid('invalid value: integer, expected u16 at line 3 column 61'),
      `servers.json: error in the file (line${NB}3, column${NB}61: a port is a whole number from 1${NB}to 65535)`],
    ['en', invalid('invalid type: unit value, expected u32 at line 2 column 30'),
      `servers.json: error in the file (line${NB}2, column${NB}30: a whole number from 0${NB}to 4294967295${NB}goes here)`],
    ['en', invalid('invalid type: floating point, expected u64 at line 9 column 1'),
      `servers.json: error in the file (line${NB}9, column${NB}1: a whole number from 0${NB}to 18446744073709551615${NB}goes here)`],
    ['en', invalid('invalid type: integer, expected a string at line 2 column 9'),
      `servers.json: error in the file (line${NB}2, column${NB}9: a text in double quotes goes here)`],
    ['en', invalid('invalid type: map, expected a sequence at line 1 column 14'),
      `servers.json: error in the file (line${NB}1, column${NB}14: a list in square brackets [ ] goes here)`],
    ['en', invalid('invalid type: string, expected struct Server at line 1 column 20'),
      `servers.json: error in the file (line${NB}1, column${NB}20: a server in braces { } goes here)`],
    ['en', invalid('missing field `port` at line 1 column 33'),
      `servers.json: error in the file (line${NB}1, column${NB}33: “port” is missing)`],
    ['en', invalid('duplicate field `id` at line 1 column 15'),
      `servers.json: error in the file (line${NB}1, column${NB}15: “id” is given twice)`],
    ['en', invalid('EOF while parsing an object at line 1 column 1'),
      `servers.json: error in the file (line${NB}1, column${NB}1: the file ends inside braces: the closing brace (}) is missing)`],
    ['en', invalid('something new'), 'servers.json: error in the file (something new)'],
    ['de', invalid('invalid type: string, expected u16 at line 4 column 80'),
      `servers.json: Fehler in der Datei (Zeile${NB}4, Spalte${NB}80: ein Port ist eine ganze Zahl von 1${NB}bis 65535)`],
    ['en', { code: 'BAD_ID', id: 'a b', file: 'servers.json', entry: 2 },
      `servers.json, entry${NB}2: ID “a b”: use Latin letters, digits, “-” or “_”`],
    ['en', { code: 'BAD_ID', id: 'a b' }, 'ID “a b”: use Latin letters, digits, “-” or “_”'],
    ['en', { code: 'BAD_TEXT', field: 'own.name', file: 'servers.json', entry: 1 },
      `servers.json, entry${NB}1: own.name: empty, longer than 64${NB}characters or contains quotes/control characters`],
    ['cs', { code: 'BAD_PORT', id: 'x', file: 'servers.json (built-in)', entry: 3 },
      `servers.json (built-in), položka${NB}3: x: „port“ nebo „query_port“ je 0: port je celé číslo od 1${NB}do 65535`],
    ['en', { code: 'UNREADABLE', file: 'servers.json', detail: 'Permission denied (os error 13)' },
      'servers.json: cannot be read (Permission denied (os error 13))'],
  ])('%s %o', (lang, error, text) => {
    expect(configErrorText(lang, error)).toBe(text);
  });

  // The reader's fixed messages as its source states them: every one that can reach the player.
  function readerMessages(): string[] {
    const source = readFileSync(new URL('../../core/json.cpp', import.meta.url), 'utf8');
    const found = new Set<string>();
    for (const line of source.split('\n')) {
      if (!/error_at\(|\berror\("|constexpr const char\* k/.test(line) || /fmt::format|_message\(/.test(line)) continue;
      for (const m of line.matchAll(/"((?:[^"\\]|\\.)*)"/g)) found.add(JSON.parse(`"${m[1]}"`) as string);
    }
    return [...found];
  }

  it('puts each of the reader\'s fixed messages into words after the place, in every language', () => {
    const messages = readerMessages();
    expect(messages).toContain('expected `,` or `}`');
    expect(messages).toContain('control character (\\u0000-\\u001F) found while parsing a string');
    expect(messages.length).toBeGreaterThanOrEqual(21);
    const left: string[] = [];
    for (const lang of LANGUAGES) {
      for (const message of messages) {
        const text = configErrorText(lang, invalid(`${message} at line 3 column 7`)) ?? '';
        const placed = new RegExp(`\\(\\D+3${NB}?,? \\D+7: .+\\)$`).test(text);
        if (text.includes(message) || !placed) left.push(`${lang} “${message}”: ${text}`);
      }
    }
    expect(left).toEqual([]);
  });

  // An empty file fails at "line 1 column 0": before the first character, so the line alone.
  it.each<[Language, string]>([
    ['en', `servers.json: error in the file (line${NB}1: the file ends where a value should follow)`],
    ['ru', `servers.json: ошибка в${NB}файле (строка${NB}1: файл обрывается там, где должно быть значение)`],
    ['uk', `servers.json: помилка у${NB}файлі (рядок${NB}1: файл уривається там, де має бути значення)`],
    ['pl', `servers.json: błąd w${NB}pliku (wiersz${NB}1: plik kończy się tam, gdzie powinna być wartość)`],
    ['cs', `servers.json: chyba v${NB}souboru (řádek${NB}1: soubor končí tam, kde má být hodnota)`],
    ['de', `servers.json: Fehler in der Datei (Zeile${NB}1: die Datei endet, wo ein Wert folgen sollte)`],
  ])('%s: an empty file is named by its line alone', (lang, text) => {
    expect(configErrorText(lang, invalid('EOF while parsing a value at line 1 column 0'))).toBe(text);
  });

  it.each<[Language, string]>([
    ['en', `line${NB}3, column${NB}5: a comma (,) between the keys or the closing brace (}) belongs here`],
    ['ru', `строка${NB}3, столбец${NB}5: здесь нужна запятая (,) между ключами или закрывающая фигурная скобка (})`],
    ['uk', `рядок${NB}3, стовпець${NB}5: тут потрібна кома (,) між ключами або закривальна фігурна дужка (})`],
    ['pl', `wiersz${NB}3, kolumna${NB}5: tu powinien być przecinek (,) między kluczami lub zamykający nawias klamrowy (})`],
    ['cs', `řádek${NB}3, sloupec${NB}5: sem patří čárka (,) mezi klíči nebo uzavírací složená závorka (})`],
    ['de', `Zeile${NB}3, Spalte${NB}5: hierhin gehört ein Komma (,) zwischen den Schlüsseln oder die schließende Klammer (})`],
  ])('%s: a missing comma says what belongs there', (lang, text) => {
    expect(configErrorText(lang, invalid('expected `,` or `}` at line 3 column 5'))).toContain(`(${text})`);
  });

  // "[{...}]": the reader takes the list for the file's object written as a list, and its first
  // value, a server, for the profile name; the player's file is one object, not a list. The
  // example is one piece: a line does not break inside it.
  const example = `{${NB}"servers":${NB}[${NB}…${NB}]${NB}}`;
  it.each<[Language, string]>([
    ['en', `the file must be one object in braces: ${example}`],
    ['ru', `файл должен быть одним объектом в${NB}фигурных скобках: ${example}`],
    ['uk', `файл має бути одним об’єктом у${NB}фігурних дужках: ${example}`],
    ['pl', `plik musi być jednym obiektem w${NB}nawiasach klamrowych: ${example}`],
    ['cs', `soubor musí obsahovat jediný objekt ve složených závorkách: ${example}`],
    ['de', `die Datei muss ein Objekt in geschweiften Klammern sein: ${example}`],
  ])('%s: a file that is a list is told it must be one object', (lang, words) => {
    for (const detail of [
      'invalid type: map, expected a string at line 1 column 2',
      'invalid type: sequence, expected a string at line 2 column 3',
      'invalid type: string, expected struct UserConfig at line 1 column 5',
      'invalid type: map, expected a string at line 2 column 5',
      'invalid length 0, expected struct UserConfig with 2 elements at line 1 column 2',
    ]) {
      const text = configErrorText(lang, invalid(detail)) ?? '';
      expect(text, detail).toContain(`: ${words})`);
    }
    // The built-in list is a list: there the same message is a server's text field.
    const builtIn = configErrorText(lang, { code: 'INVALID', file: 'servers.json (built-in)', detail: 'invalid type: map, expected a string at line 1 column 80' });
    expect(builtIn).toContain(mainTexts[lang].configPlace.text);
  });

  // A server's text given as an object or a list ("password": {…}, "name": [ … ]) is told that a
  // text belongs there, at its place; the file itself is fine.
  it.each(LANGUAGES.map((l) => [l]))('%s: an object or a list where a text belongs is told so', (lang) => {
    const p = mainTexts[lang].configPlace;
    for (const detail of [
      'invalid type: map, expected a string at line 3 column 20',
      'invalid type: sequence, expected a string at line 7 column 15',
      'invalid type: map, expected a string at line 1 column 40',
    ]) {
      const text = configErrorText(lang, invalid(detail)) ?? '';
      expect(text, detail).toContain(`: ${p.text})`);
      expect(text, detail).not.toContain(p.reader.oneObject);
    }
  });

  // "servers": [["a", "b"]]: a server written as a list of two values.
  it.each(LANGUAGES.map((l) => [l]))('%s: a server written as a short list is told to use braces', (lang) => {
    const text = configErrorText(lang, invalid('invalid length 2, expected struct Server with 9 elements at line 1 column 24')) ?? '';
    expect(text).toMatch(new RegExp(`\\D1${NB}?,? \\D+24: ${mainTexts[lang].configPlace.serverAsList.replace(/[[\]{}()]/g, '\\$&')}\\)$`));
    expect(text).not.toContain('invalid length');
  });

  // Wordings a native reader would write, where the first ones read as translated.
  it.each<[Language, string, string]>([
    ['pl', 'znak nowego wiersza lub tabulator', configErrorText('pl', invalid('control character (\\u0000-\\u001F) found while parsing a string at line 2 column 9')) ?? ''],
    ['pl', 'po ostatnim nawiasie zamykającym pliku jest jeszcze coś: usuń to', mainTexts.pl.configPlace.reader.trailingCharacters],
    ['pl', 'zbyt wiele zagnieżdżonych nawiasów', mainTexts.pl.configPlace.reader.nesting],
    ['cs', 'příliš mnoho vnořených závorek', mainTexts.cs.configPlace.reader.nesting],
    ['de', '„port“ ist doppelt angegeben', configErrorText('de', invalid('duplicate field `port` at line 1 column 15')) ?? ''],
    ['de', 'die schließende Klammer (]) fehlt', mainTexts.de.configPlace.reader.eofList],
    ['ru', 'не указан «port»', configErrorText('ru', invalid('missing field `port` at line 1 column 33')) ?? ''],
    ['ru', 'текст Base64, начинающийся с MFkw', configErrorText('ru', { code: 'BAD_KEY', id: 'x' }) ?? ''],
    ['uk', 'текст Base64, що починається з MFkw', configErrorText('uk', { code: 'BAD_KEY', id: 'x' }) ?? ''],
    ['uk', 'керувальні символи', configErrorText('uk', { code: 'BAD_TEXT', field: 'name' }) ?? ''],
    ['uk', 'керувальні символи', mainTexts.uk.profileName.BAD_CHARACTER],
  ])('%s: reads “%s”', (_lang, words, text) => {
    expect(text.replace(/\u00a0/g, ' ')).toContain(words);
  });

  // A punctuation mark alone between spaces reads like a typo: each is named ("a comma (,)").
  // A pair written as a sample ("[ ]", "{ }", the example file) stays as it is.
  it('names every punctuation mark it asks for', () => {
    const bare: string[] = [];
    for (const lang of LANGUAGES) {
      const p = mainTexts[lang].configPlace;
      for (const [key, text] of [...Object.entries(p.reader), ['text', p.text], ['list', p.list], ['server', p.server], ['serverAsList', p.serverAsList]]) {
        const plain = String(text).replace(/\[[\s…]*\]/g, 'PAIR').replace(/\{[^{}]*\}/g, 'PAIR');
        if (/(^|[\s\u00a0])[,:"\]}]([\s\u00a0]|$)/u.test(plain)) bare.push(`${lang} ${key}: ${text}`);
      }
    }
    expect(bare).toEqual([]);
  });

  // An entry that reads but fails its check names the key and what belongs there.
  it.each(LANGUAGES.map((l) => [l]))('%s: a bad port or key says what belongs there', (lang) => {
    const port = configErrorText(lang, { code: 'BAD_PORT', id: 'x' }) ?? '';
    for (const part of ['port', 'query_port', `1${NB}`, '65535']) expect(port, part).toContain(part);
    const key = configErrorText(lang, { code: 'BAD_KEY', id: 'x' }) ?? '';
    for (const part of ['passport_key', 'Base64', 'MFkw']) expect(key, part).toContain(part);
  });

  // A value put into a sentence keeps its spaces: copied out of the message, it is found in the file.
  it.each(LANGUAGES.map((l) => [l]))('%s: an ID with a space is shown with that space', (lang) => {
    for (const code of ['BAD_ID', 'DUPLICATE_ID', 'BAD_PORT'])
      expect(configErrorText(lang, { code, id: 'a b', file: 'servers.json', entry: 2 }), code).toContain('a b');
  });

  it('says what a port is and where, in every language', () => {
    for (const lang of LANGUAGES) {
      const text = configErrorText(lang, invalid('invalid type: string, expected u16 at line 4 column 80')) ?? '';
      expect(text, lang).toContain('65535');
      expect(text, lang).toMatch(new RegExp(`\\D4${NB}?\\D.*\\D80\\D`));
      expect(text, lang).not.toContain('u16');
      const placed = configErrorText(lang, { code: 'BAD_ID', id: 'a b', file: 'servers.json', entry: 2 }) ?? '';
      expect(placed, lang).toMatch(new RegExp(`^servers\\.json, \\S+${NB}2: `));
    }
  });
});

describe('a number and its unit', () => {
  // A line break between "12" and "s" strands the unit at the start of a line,
  // so these sentences keep a no-break space there in every language.
  const units: [string, (lang: Language) => string, string][] = [
    ['GAME_EXITED_EARLY', (l) => noticeText(l, { code: 'GAME_EXITED_EARLY', after_secs: 12 }, 'S') ?? '', '12'],
    ['warningIn', (l) => mainTexts[l].steamRestart.warningIn(45), '45'],
    ['played', (l) => mainTexts[l].head.played(214), '214'],
    ['playedMin', (l) => mainTexts[l].head.playedMin(37), '37'],
  ];

  it.each(units)('%s', (_key, text, number) => {
    for (const lang of LANGUAGES) {
      const line = text(lang);
      expect(line, lang).toMatch(new RegExp(`(^|\\D)${number}${NB}\\S`));
    }
  });

  // A percent is written one way in a language wherever it shows: "50%" in some, "50 %" with a
  // no-break space in others.
  it('writes a percent one way in each language', () => {
    const forms: Record<string, string[]> = {};
    for (const lang of LANGUAGES) {
      const lines = [
        mainTexts[lang].play.modsProgress(57),
        mainTexts[lang].modsPage.progress(57),
        boardTexts[lang].mods.downloadingP(57),
        boardTexts[lang].mods.percent(57),
      ];
      forms[lang] = [...new Set(lines.map((line) => /57(\s?)%/.exec(line)?.[1] ?? 'none'))];
    }
    expect(forms).toEqual({ en: [''], ru: [''], uk: [''], pl: [''], cs: [NB], de: [NB] });
  });

  it('reads as quoted in English', () => {
    expect(mainTexts.en.head.played(214)).toBe(`214${NB}h played`);
    expect(mainTexts.en.steamRestart.warningIn(45)).toBe(`The launcher will restart Steam in 45${NB}s to update the mods`);
  });
});

describe('counted phrases', () => {
  // A table composed from one already kept together does not wrap its phrases a second time:
  // they run on every frame of the home screen.
  it('keeps a phrase together once: a page phrase taken from the main table is that phrase', () => {
    for (const lang of LANGUAGES) {
      const shared = Object.entries(pageTexts[lang].modsPage).filter(([, v]) => typeof v === 'function');
      expect(shared.length, lang).toBeGreaterThan(0);
      for (const [key, phrase] of shared)
        expect(phrase, `${lang} ${key}`).toBe((mainTexts[lang].modsPage as Record<string, unknown>)[key]);
    }
  });

  // Every phrase a table builds from values, in every language: tables of texts and their
  // functions, called with counts that take each plural form.
  const tables: [string, Record<Language, unknown>][] = [
    ['mainTexts', mainTexts],
    ['stageTexts', stageTexts],
    ['pageTexts', pageTexts],
    ['settingsLines', settingsLines],
    ['boardTexts', boardTexts],
    ['voiceTexts', voiceTexts],
    ['trackCaptions', trackCaptions],
  ];

  function phrases(value: unknown, path: string, out: [string, (...args: number[]) => unknown][]) {
    if (typeof value === 'function') out.push([path, value as (...args: number[]) => unknown]);
    else if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) phrases(v, `${path}.${k}`, out);
    }
    return out;
  }

  /** The words that end a line where a breaking space follows them: a number or a lone letter. */
  // A one-letter word at a line's end is a fault in Czech, Polish, Russian and Ukrainian
  // typesetting; English and German have none to strand but "a".
  const oneLetterBound = new Set<Language>(['cs', 'pl', 'ru', 'uk']);
  function strandedEnds(lang: Language, text: string): string[] {
    const chunks = text.split(' ');
    return chunks
      .slice(0, -1)
      .map((chunk) => (chunk.split(/[\s\u00a0]/u).pop() ?? '').replace(/^[(\[«„“"‚']+/u, ''))
      .filter((word) => (oneLetterBound.has(lang) && /^\p{L}$/u.test(word)) || /^[+\u2212-]?\d+([.,:]\d+)*%?$/u.test(word));
  }

  it('never leave a number or a one-letter word at the end of a line', () => {
    const stranded: string[] = [];
    let checked = 0;
    for (const [name, table] of tables) {
      for (const lang of LANGUAGES) {
        for (const [path, phrase] of phrases(table[lang], `${name}.${lang}`, [])) {
          for (const n of [1, 3, 5, 22]) {
            let text: unknown;
            try {
              text = phrase(...Array.from({ length: Math.max(1, phrase.length) }, () => n));
            } catch {
              continue;
            }
            if (typeof text !== 'string' || !text.includes(String(n))) continue;
            checked++;
            const ends = strandedEnds(lang, text);
            if (ends.length) stranded.push(`${path}(${n}): "${text}" breaks after ${ends.join(', ')}`);
          }
        }
      }
    }
    expect(checked).toBeGreaterThan(500);
    expect(stranded).toEqual([]);
  });

  // Fixed texts too: a hint, a heading, a list's item, in every table of the page.
  it('never leave a number or a one-letter word at the end of a line in a fixed text', () => {
    const every: [string, Record<Language, unknown>][] = [
      ...tables,
      ['droneCaptions', droneCaptions],
      ['clipboardUnavailable', clipboardUnavailable],
    ];
    const stranded: string[] = [];
    let checked = 0;
    for (const [name, table] of every) {
      for (const lang of LANGUAGES) {
        for (const [path, text] of texts(table[lang], `${name}.${lang}`)) {
          checked++;
          const ends = strandedEnds(lang, text);
          if (ends.length) stranded.push(`${path}: "${text}" breaks after ${ends.join(', ')}`);
        }
      }
    }
    expect(checked).toBeGreaterThan(3000);
    expect(stranded).toEqual([]);
  });

  it.each<[Language, string, string]>([
    ['ru', mainTexts.ru.rejected.catalog, `Сообщите в${NB}поддержку`],
    ['ru', voiceTexts.ru.noActiveBody, `каналы с${NB}паролем`],
    ['cs', voiceTexts.cs.noActiveBody, `kanály s${NB}heslem`],
    ['uk', mainTexts.uk.checkup.hint, `Близько 15${NB}секунд`],
    ['de', mainTexts.de.checkup.hint, `Etwa 15${NB}Sekunden`],
  ])('%s: "%s" keeps "%s" on one line', (_lang, text, part) => {
    expect(text).toContain(part);
  });

  // The table's own words are kept together; a value a phrase is given keeps the spaces it has.
  it('leave the spaces of the values put into a phrase as they are', () => {
    const value = 'v 5 z a';
    const changed: string[] = [];
    let checked = 0;
    for (const [name, table] of tables) {
      for (const lang of LANGUAGES) {
        for (const [path, phrase] of phrases(table[lang], `${name}.${lang}`, [])) {
          let text: unknown;
          try {
            text = (phrase as (...args: unknown[]) => unknown)(...Array.from({ length: phrase.length }, () => value));
          } catch {
            continue;
          }
          if (typeof text !== 'string' || !text.replace(/\u00a0/g, ' ').includes(value)) continue;
          checked++;
          if (!text.includes(value)) changed.push(`${path}: "${text}"`);
        }
      }
    }
    expect(checked).toBeGreaterThan(300);
    expect(changed).toEqual([]);
  });

  it('keeps "ready 1 of 5" on one line in Czech, where it came apart', () => {
    expect(mainTexts.cs.modsRow.some(1, 5)).toBe(`připraveno 1${NB}z${NB}5`);
    expect(boardTexts.cs.mods.readyOf(1, 5)).toBe(`připraveno 1${NB}z${NB}5`);
  });
});

describe('mods job', () => {
  const job = (over: object) => ({ supported: true, running: false, items: [], problem: null, steam_starting: false, ...over });

  it.each([
    [job({ supported: false, running: true }), 1, 'LAUNCHER', null],
    [job({ steam_starting: true }), 1, 'LAUNCHER', 'Steam is starting. The mods will download once it is ready'],
    [
      job({
        running: true,
        items: [
          { id: '1', phase: 'DOWNLOADING', downloaded: 600_000_000, total: 500_000_000 },
          { id: '2', phase: 'QUEUED', downloaded: 0, total: 1_000_000_000 },
          { id: '3', phase: 'DONE', downloaded: 5, total: 5 },
        ],
      }),
      2,
      'LAUNCHER',
      `Steam is downloading the mods: 500${NB}MB of 1.5${NB}GB · 2${NB}mods left`,
    ],
    [job({ running: true, items: [{ id: '1', phase: 'QUEUED', downloaded: 0, total: 0 }] }), 1, 'LAUNCHER', 'Steam is preparing the mod download'],
    [job({ problem: { kind: 'ITEM_FAILED', id: '9', result: 54 } }), 1, 'LAUNCHER', 'Not enough disk space for the mods'],
    [job({ problem: { kind: 'STEAM_UNAVAILABLE' } }), 1, 'LAUNCHER', 'Steam has not answered for a while. The account may lack DayZ, or restart Steam'],
    [job({ problem: { kind: 'STEAM_UNAVAILABLE' } }), 1, 'UNSIGNED', 'Steam did not answer: it is still starting or the account does not own DayZ'],
    [job({}), 0, 'LAUNCHER', null],
    [job({}), 2, 'ASK', null],
    [job({}), 2, 'LAUNCHER', 'The launcher is about to ask Steam for the mods'],
    [job({}), 2, 'MISMATCH', "A mod version differs from the server's: the launcher leaves it alone"],
    [job({}), 2, 'UNSIGNED', 'The launcher does not install these mods by itself'],
  ] as const)('line %#', (j, need, by, text) => {
    expect(modsJobLine('en', j as never, need, by)).toBe(text);
  });

  it.each([
    [9, false, "A mod has been removed or hidden in Workshop. Tell the server's admins"],
    [15, true, "A mod has been removed or hidden in Workshop. Tell the server's admins"],
    [2, true, 'Steam did not download a mod. The launcher will try again'],
    [2, false, 'Steam did not download a mod'],
  ])('failed item with result %d (auto %s)', (result, auto, text) => {
    expect(jobProblemText('en', { kind: 'ITEM_FAILED', id: '1', result }, auto)).toBe(text);
  });
});

describe('language choice', () => {
  it.each([
    [{ languages: ['pt-BR', 'be-BY', 'pl'] }, 'ru'],
    [{ languages: ['de_AT'] }, 'de'],
    [{ languages: ['fr'] }, 'en'],
    [{ languages: ['fr-FR', 'kk', 'de'] }, 'ru'],
    [{ languages: ['UK-ua'] }, 'uk'],
    [{ languages: [], language: 'cs-CZ' }, 'cs'],
    [{ language: 'pl_PL' }, 'pl'],
    [undefined, 'en'],
  ])('%o → %s', (nav, lang) => {
    expect(browserLanguage(nav)).toBe(lang);
  });

  it.each([
    ['de', 'de'],
    ['EN', 'en'],
    ['en-GB', 'en'],
    [null, 'en'],
  ])('normalizes %s to %s', (code, lang) => expect(normalizeLanguage(code)).toBe(lang));
});

/** Every text of a table with its key path; lists count item by item. */
function texts(value: unknown, path = ''): [string, string][] {
  if (typeof value === 'string') return [[path, value]];
  if (value && typeof value === 'object') {
    return Object.entries(value).flatMap(([k, v]) => texts(v, path ? `${path}.${k}` : k));
  }
  return [];
}

/** Every text function of a table with its key path. */
function functions(value: unknown, path = ''): [string, (...args: unknown[]) => string][] {
  if (typeof value === 'function') return [[path, value as (...args: unknown[]) => string]];
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    return Object.entries(value).flatMap(([k, v]) => functions(v, path ? `${path}.${k}` : k));
  }
  return [];
}

function lookup(table: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((at, key) => (at as Record<string, unknown> | undefined)?.[key], table);
}

describe('every language says what English says', () => {
  const tables: [string, (lang: Language) => unknown][] = [
    ['mainTexts', (l) => mainTexts[l]],
    ['pageTexts', (l) => pageTexts[l]],
    ['settingsLines', (l) => settingsLines[l]],
    ['voiceTexts', (l) => voiceTexts[l]],
    ['boardTexts', (l) => boardTexts[l]],
  ];
  // Values no sentence holds on its own, so each shows where a parameter lands.
  const marks = [7301, 7302, 7303, 7304];
  const shown = (text: string) => marks.filter((m) => text.includes(String(m)));
  const numbers = (text: string) => [...new Set(text.replace(/730[1-4]/g, ' ').match(/\d+/g) ?? [])];

  it.each(tables)('%s: each function shows the parameters that English shows', (_name, table) => {
    const english = functions(table('en'));
    expect(english.length).toBeGreaterThan(0);
    const wrong: string[] = [];
    for (const lang of LANGUAGES.filter((l) => l !== 'en')) {
      for (const [path, fn] of english) {
        const other = lookup(table(lang), path) as (...args: unknown[]) => string;
        const want = shown(fn(...marks));
        const got = shown(other(...marks));
        if (want.join() !== got.join()) wrong.push(`${lang} ${path}: ${got.join()} instead of ${want.join()}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it.each([...tables, ['stageTexts', (l: Language) => stageTexts[l]] as [string, (lang: Language) => unknown]])(
    '%s: every number of an English text is in each translation', (_name, table) => {
    const english = [...texts(table('en')), ...functions(table('en')).map(([p, fn]) => [p, fn(...marks)] as [string, string])];
    const wrong: string[] = [];
    for (const lang of LANGUAGES.filter((l) => l !== 'en')) {
      for (const [path, text] of english) {
        const at = lookup(table(lang), path);
        const other = typeof at === 'function' ? (at as (...a: unknown[]) => string)(...marks) : String(at);
        for (const n of numbers(text)) if (!numbers(other).includes(n)) wrong.push(`${lang} ${path}: no ${n} in “${other}”`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

describe('one word, one meaning on a screen', () => {
  // Texts that stand side by side on a screen. The navigation, the title bar and
  // the voice bar are on every screen.
  type Pick = (lang: Language) => [string, string][];
  const chrome: Pick = (l) => [
    ...texts(stageTexts[l].bar).map(([k, v]) => [`stage.bar.${k}`, v] as [string, string]),
    ...(['home', 'news', 'modsNav', 'voiceNav'] as const).map((k) => [`stage.${k}`, stageTexts[l][k]] as [string, string]),
    ...(['support', 'maximize', 'restore', 'exitFullscreen'] as const).map((k) => [`bar.${k}`, mainTexts[l].bar[k]] as [string, string]),
    ...(['openVoice', 'mute', 'muted', 'deafen', 'deafened'] as const).map((k) => [`voice.${k}`, voiceTexts[l][k]] as [string, string]),
  ];
  const group = (l: Language, name: keyof typeof mainTexts.en, skip: string[] = []): [string, string][] =>
    texts(mainTexts[l][name]).filter(([k]) => !skip.includes(k)).map(([k, v]) => [`${name}.${k}`, v]);
  const screens: [string, Pick][] = [
    [
      'home',
      (l) => [
        ...chrome(l),
        ...texts(stageTexts[l]).map(([k, v]) => [`stage.${k}`, v] as [string, string]),
        ...(['play', 'rows', 'dayz', 'modsRow', 'serverRow', 'fix', 'modsJob', 'steamRestart', 'band', 'foot', 'callsign'] as const).flatMap(
          (g) => group(l, g),
        ),
        ...group(l, 'head', ['steamIn']),
        ['changeServer', mainTexts[l].changeServer],
      ],
    ],
    [
      'settings',
      (l) => [
        ...chrome(l),
        ...(['settingsPage', 'x', 'o', 'live'] as const).flatMap((g) => texts(pageTexts[l][g]).map(([k, v]) => [`page.${g}.${k}`, v] as [string, string])),
        ...texts(settingsLines[l]).map(([k, v]) => [`lines.${k}`, v] as [string, string]),
        ...group(l, 'settingsPage'),
        ...group(l, 'checkup'),
      ],
    ],
    [
      'news',
      (l) => [
        ...chrome(l),
        ...group(l, 'newsPage'),
        ...(['rubrics', 'all'] as const).map((k) => [`page.newsPage.${k}`, pageTexts[l].newsPage[k]] as [string, string]),
      ],
    ],
    [
      'mods',
      (l) => [
        ...chrome(l),
        ...texts(boardTexts[l].mods).filter(([k]) => !k.startsWith('mods.')).map(([k, v]) => [`boards.${k}`, v] as [string, string]),
        ...(['modsJob', 'jobProblem', 'modCheck', 'steamRestart'] as const).flatMap((g) => group(l, g)),
      ],
    ],
    // The home screen's rows and the Mods page's tiles name the states of the same things, and
    // the home's mods row leads to that page: one vocabulary of states.
    [
      'states',
      (l) => [
        ...(['dayz', 'modsRow', 'serverRow'] as const).flatMap((g) => group(l, g)),
        ...texts(boardTexts[l].mods.state).map(([k, v]) => [`boards.state.${k}`, v] as [string, string]),
        ...texts(boardTexts[l].mods.phase).map(([k, v]) => [`boards.phase.${k}`, v] as [string, string]),
      ],
    ],
    ['voice', (l) => [...chrome(l), ...texts(voiceTexts[l]).map(([k, v]) => [`voiceTexts.${k}`, v] as [string, string])]],
  ];
  // Arrows and the check mark point the way; the words beside them carry the meaning.
  const norm = (text: string, lang: Language) =>
    text.replace(/[←→↗✓]/g, '').trim().replace(/[.…]+$/, '').toLocaleLowerCase(lang);
  // English says these things in two ways (a short label and a full one, a button and the
  // form it opens); a translation may rightly say each of them once.
  const sameMeaning = new Map([
    ['mic', 'microphone'],
    ['create channel', 'new channel'],
    ['voice server unreachable', 'voice server unavailable'],
  ]);
  const meaning = (english: string) => sameMeaning.get(norm(english, 'en')) ?? norm(english, 'en');

  it.each(screens)('%s', (_screen, pick) => {
    const english = new Map(pick('en'));
    expect(english.size).toBeGreaterThan(20);
    const clashes: string[] = [];
    for (const lang of LANGUAGES.filter((l) => l !== 'en')) {
      const meanings = new Map<string, Set<string>>();
      const pairs = new Map(pick(lang));
      expect(pairs.size).toBe(english.size);
      for (const [key, text] of pairs) {
        const source = english.get(key);
        expect(source, key).toBeDefined();
        const word = norm(text, lang);
        if (!meanings.has(word)) meanings.set(word, new Set());
        meanings.get(word)!.add(meaning(source!));
      }
      for (const [word, sources] of meanings) {
        if (sources.size > 1) clashes.push(`${lang} “${word}” for ${[...sources].map((s) => `“${s}”`).join(', ')}`);
      }
    }
    expect(clashes).toEqual([]);
  });
});
