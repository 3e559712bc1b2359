// Texts of the News, Mods and Settings pages: the main table's groups for those
// pages, plus the few entries the pages have of their own.
import type { Language } from '../snapshot';
import { mainTexts, type MainTexts } from './main';
import { keptTogetherAll, pluralForm } from './format';

function pick<T extends object, K extends keyof T>(from: T, keys: readonly K[]): Pick<T, K> {
  const out = {} as Pick<T, K>;
  for (const k of keys) out[k] = from[k];
  return out;
}

const NEWS_KEYS = [
  'title', 'allTitle', 'newN', 'markAll', 'allPosts', 'allPostsShort', 'frontPage', 'posts', 'back', 'nextIn',
  'next', 'emptyTitle', 'emptyBody', 'failTitle', 'failBody', 'retry', 'loading',
] as const;

const MODS_PAGE_KEYS = [
  'title', 'count', 'set', 'serverMod', 'ready', 'downloaded', 'readyOf', 'legendInstalled', 'legendDownloaded',
  'legendLeft', 'totals', 'eta', 'progress', 'word', 'installing', 'queued', 'noSpace', 'required', 'loadOrder',
  'order', 'orderLabel', 'size', 'updated', 'close', 'emptyServer', 'emptyUnknown',
] as const;

const MODS_KEYS = [
  'title', 'verifyMod', 'unsubscribe', 'open', 'subscribe', 'workshopId', 'versionLocal', 'versionServer',
  'versionWorkshop', 'unknown', 'incompleteHint', 'noPassport',
] as const;

const SETTINGS_KEYS = [
  'title', 'sections', 'problems', 'changes', 'interfaceLanguage', 'systemLanguage', 'motion', 'stillMap', 'on',
  'off', 'changed', 'cancel', 'apply', 'upToDate', 'available', 'checked', 'noUpdater', 'updateNow', 'howTo', 'auto',
  'autoHint', 'lastCheck', 'checkNow', 'versions', 'version', 'current', 'callsign', 'callsignHint', 'steam',
  'steamAccount', 'steamHint', 'checks', 'steamClient', 'steamClientHint', 'dayzFolder', 'dayzFolderHint',
  'gameVersion', 'matches', 'serverVersion', 'mapCount', 'mapLow', 'mapOk', 'state', 'launch', 'supportGroup',
  'report', 'reportHint', 'copy', 'copied', 'copyFailed', 'openLog', 'discord', 'discordHint', 'open',
] as const;

const LIVE_SETTINGS_KEYS = [
  'noUpdater', 'installing', 'checking', 'checkFailed', 'notChecked', 'autoHint', 'autoRestartSteam',
  'autoRestartSteamHint', 'never', 'lastFailed', 'installFailed', 'required',
] as const;

// Lines of the Settings page that the shared groups have no entry for: the
// update card's titles, the check hints, the staff row and the problem count.
export interface SettingsLines {
  problemCount: (count: number) => string;
  titleUpToDate: (version: string) => string;
  titleCheckFailed: (version: string) => string;
  titleNotChecked: (version: string) => string;
  titlePlain: (version: string) => string;
  lastCheckTitle: string;
  lastFailedSince: (date: string) => string;
  serverIs: (version: string) => string;
  matchesServer: (version: string) => string;
  staffGroup: string;
  linuxOnly: string;
  actionsAllowed: (count: number) => string;
}

interface OwnPage {
  rubrics: string;
  all: string;
  unreadNote: (count: number) => string;
  later: string;
  stillMapHint: string;
  x: {
    entry: string;
    entryHint: string;
    entryModes: { full: [string, string]; short: [string, string]; off: [string, string] };
    entryLight: string;
  };
  live: {
    battleye: string;
    battleyeHint: string;
    battleyeMissing: string;
    ruRelayGroup: string;
    ruRelay: string;
    ruRelayHint: string;
    battleyeRelay: string;
    battleyeRelayHint: (host: string) => string;
    battleyeRelayEnable: string;
    battleyeRelayDisable: string;
    battleyeRelayBusy: string;
    vpnGroup: string;
    vpnBypass: string;
    vpnBypassHint: string;
    vpnState: { PAST: string; NOT_NEEDED: string; BLOCKED: string; NO_DIRECT_PATH: string; DECLINED: string; FAILED: string };
  };
  lines: SettingsLines;
}

const own: Record<Language, OwnPage> = {
  en: {
    rubrics: 'Rubrics',
    all: 'All',
    unreadNote: (count) => `${count} new · the square marks unread`,
    later: 'Later',
    stillMapHint: 'The map and the camera hold still; screens open without animation.',
    x: {
      entry: 'Entry',
      entryHint: 'How the home screen opens at launch. Applies at the next launch.',
      entryModes: { full: ['Full', 'every time'], short: ['Short', 'after the first launch'], off: ['None', 'straight to home'] },
      entryLight: 'A still map has no entry.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Anti-cheat in the DayZ folder',
      battleyeMissing: 'files missing',
      ruRelayGroup: 'RU relay',
      ruRelay: 'Game connection via RU relay',
      ruRelayHint: 'Routes DayZ connection through the Russian relay. No administrator rights needed.',
      battleyeRelay: 'BattlEye updates via RU relay',
      battleyeRelayHint: (host) => `Adds a hosts entry for ${host} when your ISP blocks anti-cheat updates. Windows will ask for administrator rights.`,
      battleyeRelayEnable: 'Enable',
      battleyeRelayDisable: 'Disable',
      battleyeRelayBusy: 'Applying…',
      vpnGroup: 'VPN',
      vpnBypass: 'Game past the VPN',
      vpnBypassHint: 'Connects to the server around the VPN. Windows asks for administrator rights.',
      vpnState: {
        PAST: 'The game now goes past the VPN',
        NOT_NEEDED: 'The VPN does not affect the game',
        BLOCKED: 'Error: the VPN blocks the bypass. DayZ needs to be added to the VPN’s exclusions',
        NO_DIRECT_PATH: 'Error: no network around the VPN',
        DECLINED: 'Administrator rights were not given',
        FAILED: 'Error, details in the log',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('en', count, { one: 'problem', other: 'problems' })}`,
      titleUpToDate: (v) => `Launcher ${v} — up to date`,
      titleCheckFailed: (v) => `Launcher ${v} — could not check for updates`,
      titleNotChecked: (v) => `Launcher ${v} — updates not checked yet`,
      titlePlain: (v) => `Launcher ${v}`,
      lastCheckTitle: 'Last check',
      lastFailedSince: (date) => `failed; last successful ${date}`,
      serverIs: (v) => `Server: ${v}`,
      matchesServer: (v) => `Matches the server: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Linux only',
      actionsAllowed: (count) => `actions allowed: ${count}`,
    },
  },
  ru: {
    rubrics: 'Рубрики',
    all: 'Все',
    unreadNote: (count) => `новых: ${count} · квадрат отмечает непрочитанное`,
    later: 'Позже',
    stillMapHint: 'Карта и камера неподвижны; экраны открываются без анимации.',
    x: {
      entry: 'Заставка',
      entryHint: 'Как открывается главный экран при запуске. Подействует со следующего запуска.',
      entryModes: { full: ['Полная', 'каждый раз'], short: ['Короткая', 'после первого запуска'], off: ['Нет', 'сразу на главный'] },
      entryLight: 'У неподвижной карты нет заставки.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Античит в папке DayZ',
      battleyeMissing: 'нет файлов',
      ruRelayGroup: 'RU-ретранслятор',
      ruRelay: 'Подключение к игре через RU-ретранслятор',
      ruRelayHint: 'Ведёт подключение DayZ через российский ретранслятор. Права администратора не нужны.',
      battleyeRelay: 'Обновления BattlEye через RU-ретранслятор',
      battleyeRelayHint: (host) => `Добавляет в hosts запись для ${host}, когда провайдер блокирует обновления античита. Windows попросит права администратора.`,
      battleyeRelayEnable: 'Включить',
      battleyeRelayDisable: 'Выключить',
      battleyeRelayBusy: 'Применяется…',
      vpnGroup: 'VPN',
      vpnBypass: 'Игра в обход VPN',
      vpnBypassHint: 'Подключается к серверу в обход VPN. Windows запросит права администратора.',
      vpnState: {
        PAST: 'Игра теперь идёт в обход VPN',
        NOT_NEEDED: 'VPN не влияет на игру',
        BLOCKED: 'Ошибка: VPN не даёт обойти себя. Добавьте DayZ в исключения VPN',
        NO_DIRECT_PATH: 'Ошибка: нет сети в обход VPN',
        DECLINED: 'Права администратора не выданы',
        FAILED: 'Ошибка, подробности в журнале',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('ru', count, { one: 'проблема', few: 'проблемы', many: 'проблем', other: 'проблемы' })}`,
      titleUpToDate: (v) => `Лаунчер ${v} — последняя версия`,
      titleCheckFailed: (v) => `Лаунчер ${v} — не удалось проверить обновления`,
      titleNotChecked: (v) => `Лаунчер ${v} — обновления ещё не проверялись`,
      titlePlain: (v) => `Лаунчер ${v}`,
      lastCheckTitle: 'Последняя проверка',
      lastFailedSince: (date) => `не удалась; последняя успешная ${date}`,
      serverIs: (v) => `Сервер: ${v}`,
      matchesServer: (v) => `Совпадает с сервером: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Только Linux',
      actionsAllowed: (count) => `разрешено действий: ${count}`,
    },
  },
  uk: {
    rubrics: 'Рубрики',
    all: 'Усі',
    unreadNote: (count) => `нових: ${count} · квадрат позначає непрочитане`,
    later: 'Пізніше',
    stillMapHint: 'Мапа й камера нерухомі; екрани відкриваються без анімації.',
    x: {
      entry: 'Заставка',
      entryHint: 'Як відкривається головний екран під час запуску. Подіє з наступного запуску.',
      entryModes: { full: ['Повна', 'щоразу'], short: ['Коротка', 'після першого запуску'], off: ['Немає', 'одразу на головний'] },
      entryLight: 'Нерухома мапа не має заставки.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Античит у теці DayZ',
      battleyeMissing: 'немає файлів',
      ruRelayGroup: 'RU-ретранслятор',
      ruRelay: 'Підключення до гри через RU-ретранслятор',
      ruRelayHint: 'Веде підключення DayZ через російський ретранслятор. Права адміністратора не потрібні.',
      battleyeRelay: 'Оновлення BattlEye через RU-ретранслятор',
      battleyeRelayHint: (host) => `Додає в hosts запис для ${host}, коли провайдер блокує оновлення античита. Windows попросить права адміністратора.`,
      battleyeRelayEnable: 'Увімкнути',
      battleyeRelayDisable: 'Вимкнути',
      battleyeRelayBusy: 'Застосовується…',
      vpnGroup: 'VPN',
      vpnBypass: 'Гра в обхід VPN',
      vpnBypassHint: 'Підключається до сервера в обхід VPN. Windows попросить права адміністратора.',
      vpnState: {
        PAST: 'Гра тепер іде в обхід VPN',
        NOT_NEEDED: 'VPN не впливає на гру',
        BLOCKED: 'Помилка: VPN не дає себе обійти. Додайте DayZ до винятків VPN',
        NO_DIRECT_PATH: 'Помилка: немає мережі в обхід VPN',
        DECLINED: 'Права адміністратора не надано',
        FAILED: 'Помилка, подробиці в журналі',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('uk', count, { one: 'проблема', few: 'проблеми', many: 'проблем', other: 'проблеми' })}`,
      titleUpToDate: (v) => `Лаунчер ${v} — остання версія`,
      titleCheckFailed: (v) => `Лаунчер ${v} — не вдалося перевірити оновлення`,
      titleNotChecked: (v) => `Лаунчер ${v} — оновлення ще не перевірялися`,
      titlePlain: (v) => `Лаунчер ${v}`,
      lastCheckTitle: 'Остання перевірка',
      lastFailedSince: (date) => `не вдалася; остання успішна ${date}`,
      serverIs: (v) => `Сервер: ${v}`,
      matchesServer: (v) => `Збігається з сервером: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Лише Linux',
      actionsAllowed: (count) => `дозволено дій: ${count}`,
    },
  },
  pl: {
    rubrics: 'Działy',
    all: 'Wszystkie',
    unreadNote: (count) => `nowe: ${count} · kwadrat oznacza nieprzeczytane`,
    later: 'Później',
    stillMapHint: 'Mapa i kamera stoją w miejscu; ekrany otwierają się bez animacji.',
    x: {
      entry: 'Intro',
      entryHint: 'Jak otwiera się ekran startowy po uruchomieniu. Zadziała przy następnym uruchomieniu.',
      entryModes: { full: ['Pełne', 'za każdym razem'], short: ['Krótkie', 'po pierwszym uruchomieniu'], off: ['Brak', 'od razu na start'] },
      entryLight: 'Nieruchoma mapa nie ma intra.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Anty-cheat w folderze DayZ',
      battleyeMissing: 'brak plików',
      ruRelayGroup: 'Przekaźnik RU',
      ruRelay: 'Połączenie z grą przez przekaźnik RU',
      ruRelayHint: 'Kieruje połączenie DayZ przez rosyjski przekaźnik. Uprawnienia administratora nie są potrzebne.',
      battleyeRelay: 'Aktualizacje BattlEye przez przekaźnik RU',
      battleyeRelayHint: (host) => `Dodaje wpis w hosts dla ${host}, gdy dostawca blokuje aktualizacje anticheata. Windows poprosi o uprawnienia administratora.`,
      battleyeRelayEnable: 'Włącz',
      battleyeRelayDisable: 'Wyłącz',
      battleyeRelayBusy: 'Stosowanie…',
      vpnGroup: 'VPN',
      vpnBypass: 'Gra z pominięciem VPN',
      vpnBypassHint: 'Łączy z serwerem z pominięciem VPN. Windows poprosi o uprawnienia administratora.',
      vpnState: {
        PAST: 'Gra idzie teraz z pominięciem VPN',
        NOT_NEEDED: 'VPN nie wpływa na grę',
        BLOCKED: 'Błąd: VPN blokuje obejście. Dodaj DayZ do wyjątków VPN',
        NO_DIRECT_PATH: 'Błąd: brak sieci z pominięciem VPN',
        DECLINED: 'Nie przyznano uprawnień administratora',
        FAILED: 'Błąd, szczegóły w dzienniku',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('pl', count, { one: 'problem', few: 'problemy', many: 'problemów', other: 'problemu' })}`,
      titleUpToDate: (v) => `Launcher ${v} — aktualny`,
      titleCheckFailed: (v) => `Launcher ${v} — nie udało się sprawdzić aktualizacji`,
      titleNotChecked: (v) => `Launcher ${v} — aktualizacje jeszcze nie sprawdzone`,
      titlePlain: (v) => `Launcher ${v}`,
      lastCheckTitle: 'Ostatnie sprawdzenie',
      lastFailedSince: (date) => `nieudane; ostatnie udane ${date}`,
      serverIs: (v) => `Serwer: ${v}`,
      matchesServer: (v) => `Zgodna z serwerem: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Tylko Linux',
      actionsAllowed: (count) => `dozwolone akcje: ${count}`,
    },
  },
  cs: {
    rubrics: 'Rubriky',
    all: 'Vše',
    unreadNote: (count) => `nové: ${count} · čtvereček značí nepřečtené`,
    later: 'Později',
    stillMapHint: 'Mapa a kamera stojí; obrazovky se otevírají bez animace.',
    x: {
      entry: 'Úvod',
      entryHint: 'Jak se při spuštění otevře domovská obrazovka. Projeví se při příštím spuštění.',
      entryModes: { full: ['Plný', 'pokaždé'], short: ['Krátký', 'po prvním spuštění'], off: ['Žádný', 'rovnou domů'] },
      entryLight: 'Nehybná mapa nemá úvod.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Anticheat ve složce DayZ',
      battleyeMissing: 'chybí soubory',
      ruRelayGroup: 'RU relé',
      ruRelay: 'Připojení ke hře přes RU relé',
      ruRelayHint: 'Vede připojení DayZ přes ruské relé. Práva správce nejsou potřeba.',
      battleyeRelay: 'Aktualizace BattlEye přes RU relé',
      battleyeRelayHint: (host) => `Přidá do hosts záznam pro ${host}, když poskytovatel blokuje aktualizace anticheatu. Windows požádá o práva správce.`,
      battleyeRelayEnable: 'Zapnout',
      battleyeRelayDisable: 'Vypnout',
      battleyeRelayBusy: 'Provádí se…',
      vpnGroup: 'VPN',
      vpnBypass: 'Hra mimo VPN',
      vpnBypassHint: 'Připojí se k serveru mimo VPN. Windows požádá o práva správce.',
      vpnState: {
        PAST: 'Hra teď jde mimo VPN',
        NOT_NEEDED: 'VPN hru neovlivňuje',
        BLOCKED: 'Chyba: VPN obejití blokuje. DayZ je potřeba přidat do výjimek VPN',
        NO_DIRECT_PATH: 'Chyba: mimo VPN není žádná síť',
        DECLINED: 'Práva správce nebyla udělena',
        FAILED: 'Chyba, podrobnosti v protokolu',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('cs', count, { one: 'problém', few: 'problémy', many: 'problému', other: 'problémů' })}`,
      titleUpToDate: (v) => `Launcher ${v} — aktuální`,
      titleCheckFailed: (v) => `Launcher ${v} — aktualizace se nepodařilo zkontrolovat`,
      titleNotChecked: (v) => `Launcher ${v} — aktualizace zatím nezkontrolovány`,
      titlePlain: (v) => `Launcher ${v}`,
      lastCheckTitle: 'Poslední kontrola',
      lastFailedSince: (date) => `nezdařila se; poslední úspěšná ${date}`,
      serverIs: (v) => `Server: ${v}`,
      matchesServer: (v) => `Shoduje se se serverem: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Jen Linux',
      actionsAllowed: (count) => `povolené akce: ${count}`,
    },
  },
  de: {
    rubrics: 'Rubriken',
    all: 'Alle',
    unreadNote: (count) => `${count} neu · das Quadrat markiert Ungelesenes`,
    later: 'Später',
    stillMapHint: 'Karte und Kamera stehen still; Bildschirme öffnen sich ohne Animation.',
    x: {
      entry: 'Intro',
      entryHint: 'Wie sich die Startseite beim Start öffnet. Gilt ab dem nächsten Start.',
      entryModes: { full: ['Voll', 'jedes Mal'], short: ['Kurz', 'nach dem ersten Start'], off: ['Keines', 'direkt zur Startseite'] },
      entryLight: 'Eine statische Karte hat kein Intro.',
    },
    live: {
      battleye: 'BattlEye',
      battleyeHint: 'Anti-Cheat im DayZ-Ordner',
      battleyeMissing: 'Dateien fehlen',
      ruRelayGroup: 'RU-Relay',
      ruRelay: 'Spielverbindung über RU-Relay',
      ruRelayHint: 'Leitet die DayZ-Verbindung über das russische Relay. Keine Administratorrechte nötig.',
      battleyeRelay: 'BattlEye-Updates über RU-Relay',
      battleyeRelayHint: (host) => `Fügt in hosts einen Eintrag für ${host} hinzu, wenn dein Anbieter Anti-Cheat-Updates sperrt. Windows fragt nach Administratorrechten.`,
      battleyeRelayEnable: 'Einschalten',
      battleyeRelayDisable: 'Ausschalten',
      battleyeRelayBusy: 'Wird angewendet…',
      vpnGroup: 'VPN',
      vpnBypass: 'Spiel am VPN vorbei',
      vpnBypassHint: 'Verbindet mit dem Server am VPN vorbei. Windows fragt nach Administratorrechten.',
      vpnState: {
        PAST: 'Das Spiel läuft jetzt am VPN vorbei',
        NOT_NEEDED: 'Das VPN beeinflusst das Spiel nicht',
        BLOCKED: 'Fehler: Das VPN blockiert die Umgehung. DayZ muss zu den Ausnahmen des VPN hinzugefügt werden',
        NO_DIRECT_PATH: 'Fehler: kein Netz am VPN vorbei',
        DECLINED: 'Administratorrechte wurden nicht erteilt',
        FAILED: 'Fehler, Details im Protokoll',
      },
    },
    lines: {
      problemCount: (count) => `${count} ${pluralForm('de', count, { one: 'Problem', other: 'Probleme' })}`,
      titleUpToDate: (v) => `Launcher ${v} — aktuell`,
      titleCheckFailed: (v) => `Launcher ${v} — Updates konnten nicht geprüft werden`,
      titleNotChecked: (v) => `Launcher ${v} — Updates noch nicht geprüft`,
      titlePlain: (v) => `Launcher ${v}`,
      lastCheckTitle: 'Letzte Prüfung',
      lastFailedSince: (date) => `fehlgeschlagen; zuletzt erfolgreich ${date}`,
      serverIs: (v) => `Server: ${v}`,
      matchesServer: (v) => `Stimmt mit dem Server überein: ${v}`,
      staffGroup: 'KELO',
      linuxOnly: 'Nur Linux',
      actionsAllowed: (count) => `erlaubte Aktionen: ${count}`,
    },
  },
};

export const settingsLines: Record<Language, SettingsLines> = keptTogetherAll({
  en: own.en.lines,
  ru: own.ru.lines,
  uk: own.uk.lines,
  pl: own.pl.lines,
  cs: own.cs.lines,
  de: own.de.lines,
});

function composePage(m: MainTexts, o: OwnPage, steamIn: string = m.head.steamIn) {
  return {
    newsPage: { ...pick(m.newsPage, NEWS_KEYS), rubrics: o.rubrics, all: o.all, unreadNote: o.unreadNote },
    modsPage: pick(m.modsPage, MODS_PAGE_KEYS),
    mods: pick(m.mods, MODS_KEYS),
    settingsPage: { ...pick(m.settingsPage, SETTINGS_KEYS), later: o.later, stillMapHint: o.stillMapHint },
    x: o.x,
    o: {
      restartSteam: m.fix.restartSteam,
      later: m.bar.later,
      steamIn,
      unset: m.callsign.unset,
    },
    live: {
      subscribing: m.modsPage.subscribing,
      failed: m.modsPage.failed,
      passportOutdated: m.mods.passportOutdated,
      ...pick(m.settingsPage, LIVE_SETTINGS_KEYS),
      ...o.live,
    },
  };
}

export type PageTexts = ReturnType<typeof composePage>;

export const pageTexts: Record<Language, PageTexts> = keptTogetherAll({
  // English names the Steam sign-in as the stage does.
  en: composePage(mainTexts.en, own.en, 'Sign in through Steam'),
  ru: composePage(mainTexts.ru, own.ru),
  uk: composePage(mainTexts.uk, own.uk),
  pl: composePage(mainTexts.pl, own.pl),
  cs: composePage(mainTexts.cs, own.cs),
  de: composePage(mainTexts.de, own.de),
});
