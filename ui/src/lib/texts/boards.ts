// The Mods page's texts: the ones the main table holds (its `modsPage` group, and the file check
// and Workshop words of `modCheck` and `mods`) come from there; the page's own are below.
import type { Language } from '../snapshot';
import { ordinal, pluralForm, type PluralForms } from './format';
import { mainTexts } from './main';

export interface BoardTexts {
  mods: {
    title: string;
    mods: PluralForms;
    set: string;
    toInstall: string;
    toUpdate: string;
    allReady: string;
    ready: string;
    downloaded: string;
    readyOf: (r: number, n: number) => string;
    legend: [string, string, string];
    incomplete: string;
    passportUnchecked: string;
    install: string;
    update: string;
    restartSteam: string;
    restarting: string;
    play: string;
    serverMod: string;
    /** "{server} · {n} mods", the header's count line. */
    countLine: (server: string, n: number) => string;
    /** "Set · {server} · {n} mods", the set card's caption. */
    setCaption: (server: string, n: number) => string;
    /** "Server mod · {ordinal}" of the mod at a 1-based position. */
    serverModAt: (position: number) => string;
    /** "Workshop {id}". */
    workshopItem: (id: string) => string;
    inLoadOrder: (ordinal: string) => string;
    close: string;
    workshopId: string;
    yourVersion: string;
    serverVersion: string;
    workshopVersion: string;
    unknown: string;
    order: string;
    orderOf: (i: number, n: number) => string;
    openWorkshop: string;
    subscribeWorkshop: string;
    downloadAgain: string;
    verify: string;
    checking: string;
    redownloading: string;
    filesOk: string;
    redownloadHint: string;
    emptyServer: string;
    emptyUnknown: string;
    phase: { FAILED: string; SUBSCRIBING: string; QUEUED: string; INSTALLING: string; DOWNLOADING: string };
    downloadingP: (p: number) => string;
    state: {
      READY: string;
      MISSING: string;
      DOWNLOADING: string;
      UPDATE_PENDING: string;
      SERVER_UPDATING: string;
      SERVER_REJECTED: string;
      MISMATCH: string;
      UNKNOWN: string;
    };
  };
}

type Shared =
  | 'title' | 'set' | 'serverMod' | 'ready' | 'downloaded' | 'toInstall' | 'toUpdate' | 'allReady' | 'readyOf'
  | 'close' | 'emptyServer' | 'emptyUnknown' | 'order' | 'legend' | 'state'
  | 'checking' | 'filesOk' | 'downloadAgain' | 'redownloadHint' | 'redownloading' | 'workshopId' | 'unknown';

// Sentences a language may not have yet; until it does, its words are joined as before.
type Sentences = 'countLine' | 'setCaption' | 'serverModAt' | 'workshopItem';

const own: Record<Language, { mods: Omit<BoardTexts['mods'], Shared | Sentences> & Partial<Pick<BoardTexts['mods'], Sentences>> }> = {
  en: {
    mods: {
      mods: { one: 'mod', other: 'mods' },
      countLine: (server, n) => `${server} · ${n} ${pluralForm('en', n, { one: 'mod', other: 'mods' })}`,
      setCaption: (server, n) => `Set · ${server} · ${n} ${pluralForm('en', n, { one: 'mod', other: 'mods' })}`,
      serverModAt: (position) => `Server mod · ${ordinal('en', position)}`,
      workshopItem: (id) => `Workshop ${id}`,
      incomplete:
        "There are more mods than fit into the server's reply. Without a server passport the launcher cannot start the game.",
      passportUnchecked: 'The passport has not been checked online yet: the server may have a newer one.',
      install: 'Install mods',
      update: 'Update mods',
      restartSteam: 'Restart Steam',
      restarting: 'Restarting Steam…',
      play: 'Play',
      inLoadOrder: (o) => `${o} in load order · required`,
      yourVersion: 'Your version',
      serverVersion: 'Server version',
      workshopVersion: 'Workshop version',
      orderOf: (i, n) => `${i} of ${n}`,
      openWorkshop: 'Open in Steam Workshop',
      subscribeWorkshop: 'Subscribe in Steam Workshop',
      verify: 'Verify mod files',
      phase: { FAILED: 'refused by Steam', SUBSCRIBING: 'subscribing', QUEUED: 'in Steam queue', INSTALLING: 'installing', DOWNLOADING: 'downloading' },
      downloadingP: (p) => `downloading · ${p}%`,
    },
  },
  ru: {
    mods: {
      mods: { one: 'мод', few: 'мода', many: 'модов', other: 'мода' },
      incomplete: 'Модов больше, чем помещается в ответ сервера. Без паспорта сервера лаунчер не может запустить игру.',
      passportUnchecked: 'Паспорт ещё не проверен онлайн: у сервера может быть более новый.',
      install: 'Установить моды',
      update: 'Обновить моды',
      restartSteam: 'Перезапустить Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Играть',
      inLoadOrder: (o) => `${o} в порядке загрузки · обязательный`,
      yourVersion: 'Ваша версия',
      serverVersion: 'Версия сервера',
      workshopVersion: 'Версия в Workshop',
      orderOf: (i, n) => `${i} из ${n}`,
      openWorkshop: 'Открыть в Steam Workshop',
      subscribeWorkshop: 'Подписаться в Steam Workshop',
      verify: 'Проверить файлы мода',
      phase: { FAILED: 'Steam отказал', SUBSCRIBING: 'подписка', QUEUED: 'в очереди Steam', INSTALLING: 'установка', DOWNLOADING: 'скачивается' },
      downloadingP: (p) => `скачивается · ${p}%`,
    },
  },
  uk: {
    mods: {
      mods: { one: 'мод', few: 'моди', many: 'модів', other: 'мода' },
      incomplete: 'Модів більше, ніж уміщує відповідь сервера. Без паспорта сервера лаунчер не може запустити гру.',
      passportUnchecked: 'Паспорт ще не перевірено онлайн: сервер може мати новіший.',
      install: 'Встановити моди',
      update: 'Оновити моди',
      restartSteam: 'Перезапустити Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Грати',
      inLoadOrder: (o) => `${o} у порядку завантаження · обов’язковий`,
      yourVersion: 'Ваша версія',
      serverVersion: 'Версія сервера',
      workshopVersion: 'Версія у Workshop',
      orderOf: (i, n) => `${i} з ${n}`,
      openWorkshop: 'Відкрити в Steam Workshop',
      subscribeWorkshop: 'Підписатися в Steam Workshop',
      verify: 'Перевірити файли мода',
      phase: { FAILED: 'Steam відмовив', SUBSCRIBING: 'підписка', QUEUED: 'у черзі Steam', INSTALLING: 'встановлення', DOWNLOADING: 'завантажується' },
      downloadingP: (p) => `завантажується · ${p}%`,
    },
  },
  pl: {
    mods: {
      mods: { one: 'mod', few: 'mody', many: 'modów', other: 'moda' },
      incomplete: 'Modów jest więcej, niż mieści odpowiedź serwera. Bez paszportu serwera launcher nie może uruchomić gry.',
      passportUnchecked: 'Paszport nie został jeszcze sprawdzony online: serwer może mieć nowszy.',
      install: 'Zainstaluj mody',
      update: 'Zaktualizuj mody',
      restartSteam: 'Uruchom ponownie Steam',
      restarting: 'Ponowne uruchamianie Steam…',
      play: 'Graj',
      inLoadOrder: (o) => `${o} w kolejności ładowania · wymagany`,
      yourVersion: 'Twoja wersja',
      serverVersion: 'Wersja serwera',
      workshopVersion: 'Wersja w Workshop',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otwórz w Steam Workshop',
      subscribeWorkshop: 'Subskrybuj w Steam Workshop',
      verify: 'Sprawdź pliki moda',
      phase: { FAILED: 'Steam odmówił', SUBSCRIBING: 'subskrypcja', QUEUED: 'w kolejce Steam', INSTALLING: 'instalacja', DOWNLOADING: 'pobieranie' },
      downloadingP: (p) => `pobieranie · ${p}%`,
    },
  },
  cs: {
    mods: {
      mods: { one: 'mod', few: 'mody', many: 'modu', other: 'modů' },
      incomplete: 'Modů je víc, než se vejde do odpovědi serveru. Bez pasu serveru launcher nemůže spustit hru.',
      passportUnchecked: 'Pas ještě nebyl ověřen online: server může mít novější.',
      install: 'Nainstalovat mody',
      update: 'Aktualizovat mody',
      restartSteam: 'Restartovat Steam',
      restarting: 'Restartuji Steam…',
      play: 'Hrát',
      inLoadOrder: (o) => `${o} v pořadí načítání · povinný`,
      yourVersion: 'Vaše verze',
      serverVersion: 'Verze serveru',
      workshopVersion: 'Verze ve Workshopu',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otevřít ve Steam Workshopu',
      subscribeWorkshop: 'Odebírat ve Steam Workshopu',
      verify: 'Ověřit soubory modu',
      phase: { FAILED: 'Steam odmítl', SUBSCRIBING: 'přihlašování k odběru', QUEUED: 've frontě Steamu', INSTALLING: 'instalace', DOWNLOADING: 'stahování' },
      downloadingP: (p) => `stahování · ${p}%`,
    },
  },
  de: {
    mods: {
      mods: { one: 'Mod', other: 'Mods' },
      incomplete:
        'Es gibt mehr Mods, als in die Antwort des Servers passen. Ohne Serverpass kann der Launcher das Spiel nicht starten.',
      passportUnchecked: 'Der Pass wurde noch nicht online geprüft: Der Server hat vielleicht einen neueren.',
      install: 'Mods installieren',
      update: 'Mods aktualisieren',
      restartSteam: 'Steam neu starten',
      restarting: 'Steam wird neu gestartet…',
      play: 'Spielen',
      inLoadOrder: (o) => `${o} in der Ladereihenfolge · erforderlich`,
      yourVersion: 'Deine Version',
      serverVersion: 'Serverversion',
      workshopVersion: 'Workshop-Version',
      orderOf: (i, n) => `${i} von ${n}`,
      openWorkshop: 'Im Steam Workshop öffnen',
      subscribeWorkshop: 'Im Steam Workshop abonnieren',
      verify: 'Mod-Dateien prüfen',
      phase: { FAILED: 'von Steam abgelehnt', SUBSCRIBING: 'wird abonniert', QUEUED: 'in der Steam-Warteschlange', INSTALLING: 'wird installiert', DOWNLOADING: 'wird heruntergeladen' },
      downloadingP: (p) => `wird heruntergeladen · ${p}%`,
    },
  },
};

function withShared(lang: Language): BoardTexts {
  const m = mainTexts[lang].modsPage;
  const c = mainTexts[lang].modCheck;
  const k = mainTexts[lang].mods;
  const mine = own[lang].mods;
  const count = (n: number) => `${n} ${pluralForm(lang, n, mine.mods)}`;
  return {
    mods: {
      countLine: (server, n) => `${server} · ${count(n)}`,
      setCaption: (server, n) => `${m.set} · ${server} · ${count(n)}`,
      serverModAt: (position) => `${m.serverMod} · ${ordinal(lang, position)}`,
      workshopItem: (id) => `Workshop ${id}`,
      ...mine,
      title: m.title,
      set: m.set,
      serverMod: m.serverMod,
      ready: m.ready,
      downloaded: m.downloaded,
      toInstall: m.toInstall,
      toUpdate: m.toUpdate,
      allReady: m.allReady,
      readyOf: m.readyOf,
      close: m.close,
      emptyServer: m.emptyServer,
      emptyUnknown: m.emptyUnknown,
      order: m.orderLabel,
      legend: [m.legendInstalled, m.legendDownloaded, m.legendLeft],
      state: m.word,
      checking: c.checking,
      filesOk: c.ok,
      downloadAgain: c.redownload,
      redownloadHint: c.redownloadHint,
      redownloading: c.redownloading,
      workshopId: k.workshopId,
      unknown: k.unknown,
    },
  };
}

const LANGUAGES: Language[] = ['en', 'ru', 'uk', 'pl', 'cs', 'de'];
export const boardTexts = Object.fromEntries(LANGUAGES.map((lang) => [lang, withShared(lang)])) as Record<Language, BoardTexts>;

export function modsCount(lang: Language, n: number): string {
  return `${n} ${pluralForm(lang, n, boardTexts[lang].mods.mods)}`;
}

export function loadOrdinal(lang: Language, i: number): string {
  return ordinal(lang, i);
}
