// The Mods page's texts: the ones the main table holds (its `modsPage` group, and the file check
// and Workshop words of `modCheck` and `mods`) come from there; the page's own are below.
import type { Language } from '../snapshot';
import { keptTogether, NBSP, ordinal, pluralForm, type PluralForms } from './format';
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
    serverCount: (server: string, n: number) => string;
    setCaption: (server: string, n: number) => string;
    serverModAt: (i: number) => string;
    workshopItem: (id: string) => string;
    inLoadOrder: (i: number) => string;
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
    /** The set card's big figure: a share in the language's own way of writing a percent. */
    percent: (p: number) => string;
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
  | 'close' | 'emptyServer' | 'emptyUnknown' | 'order' | 'legend' | 'state' | 'percent'
  | 'checking' | 'filesOk' | 'downloadAgain' | 'redownloadHint' | 'redownloading' | 'workshopId' | 'unknown';

// "{n} mods" in the language's plural forms, for the lines below.
function modsOf(lang: Language, forms: PluralForms) {
  return (n: number) => `${n} ${pluralForm(lang, n, forms)}`;
}

const enMods = modsOf('en', { one: 'mod', other: 'mods' });
const ruMods = modsOf('ru', { one: 'мод', few: 'мода', many: 'модов', other: 'мода' });
const ukMods = modsOf('uk', { one: 'мод', few: 'моди', many: 'модів', other: 'мода' });
const plMods = modsOf('pl', { one: 'mod', few: 'mody', many: 'modów', other: 'moda' });
const csMods = modsOf('cs', { one: 'mod', few: 'mody', many: 'modu', other: 'modů' });
const deMods = modsOf('de', { one: 'Mod', other: 'Mods' });

const own: Record<Language, { mods: Omit<BoardTexts['mods'], Shared> }> = {
  en: {
    mods: {
      mods: { one: 'mod', other: 'mods' },
      serverCount: (server, n) => `${server} · ${enMods(n)}`,
      setCaption: (server, n) => `Set · ${server} · ${enMods(n)}`,
      serverModAt: (i) => `Server mod · ${ordinal('en', i)}`,
      workshopItem: (id) => `Workshop ${id}`,
      incomplete:
        "There are more mods than fit into the server's reply. Without a server passport the launcher cannot start the game.",
      passportUnchecked: 'The passport has not been checked online yet: the server may have a newer one.',
      install: 'Install mods',
      update: 'Update mods',
      restartSteam: 'Restart Steam',
      restarting: 'Restarting Steam…',
      play: 'Play',
      inLoadOrder: (i) => `${ordinal('en', i)} in load order · required`,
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
      serverCount: (server, n) => `${server} · ${ruMods(n)}`,
      setCaption: (server, n) => `Набор · ${server} · ${ruMods(n)}`,
      serverModAt: (i) => `Мод сервера · ${ordinal('ru', i)}`,
      workshopItem: (id) => `Мастерская · ${id}`,
      incomplete:
        'Модов больше, чем помещается в ответ сервера. Без подписанного списка модов сервера лаунчер не может запустить игру.',
      passportUnchecked: 'Подписанный список модов ещё не проверен по сети: у сервера может быть более новый.',
      install: 'Установить моды',
      update: 'Обновить моды',
      restartSteam: 'Перезапустить Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Играть',
      inLoadOrder: (i) => `${ordinal('ru', i)} в порядке загрузки · обязательный`,
      yourVersion: 'Ваша версия',
      serverVersion: 'Версия сервера',
      workshopVersion: 'Версия в Мастерской',
      orderOf: (i, n) => `${i} из ${n}`,
      openWorkshop: 'Открыть в Мастерской Steam',
      subscribeWorkshop: 'Подписаться в Мастерской Steam',
      verify: 'Проверить файлы мода',
      phase: { FAILED: 'Steam отказал', SUBSCRIBING: 'подписка', QUEUED: 'в очереди Steam', INSTALLING: 'установка', DOWNLOADING: 'скачивается' },
      downloadingP: (p) => `скачивается · ${p}%`,
    },
  },
  uk: {
    mods: {
      mods: { one: 'мод', few: 'моди', many: 'модів', other: 'мода' },
      serverCount: (server, n) => `${server} · ${ukMods(n)}`,
      setCaption: (server, n) => `Набір · ${server} · ${ukMods(n)}`,
      serverModAt: (i) => `Мод сервера · ${ordinal('uk', i)}`,
      workshopItem: (id) => `Майстерня · ${id}`,
      incomplete:
        'Модів більше, ніж уміщує відповідь сервера. Без підписаного списку модів сервера лаунчер не може запустити гру.',
      passportUnchecked: 'Підписаний список модів ще не перевірено онлайн: сервер може мати новіший.',
      install: 'Встановити моди',
      update: 'Оновити моди',
      restartSteam: 'Перезапустити Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Грати',
      inLoadOrder: (i) => `${ordinal('uk', i)} у порядку підключення · обов’язковий`,
      yourVersion: 'Ваша версія',
      serverVersion: 'Версія сервера',
      workshopVersion: 'Версія в Майстерні',
      orderOf: (i, n) => `${i} з ${n}`,
      openWorkshop: 'Відкрити в Майстерні Steam',
      subscribeWorkshop: 'Підписатися в Майстерні Steam',
      verify: 'Перевірити файли мода',
      phase: { FAILED: 'Steam відмовив', SUBSCRIBING: 'підписка', QUEUED: 'у черзі Steam', INSTALLING: 'встановлення', DOWNLOADING: 'завантажується' },
      downloadingP: (p) => `завантажується · ${p}%`,
    },
  },
  pl: {
    mods: {
      mods: { one: 'mod', few: 'mody', many: 'modów', other: 'moda' },
      serverCount: (server, n) => `${server} · ${plMods(n)}`,
      setCaption: (server, n) => `Zestaw · ${server} · ${plMods(n)}`,
      serverModAt: (i) => `Mod serwera · ${ordinal('pl', i)}`,
      workshopItem: (id) => `Warsztat · ${id}`,
      incomplete:
        'Modów jest więcej, niż mieści odpowiedź serwera. Bez podpisanej listy modów serwera launcher nie może uruchomić gry.',
      passportUnchecked: 'Podpisana lista modów nie została jeszcze sprawdzona online: serwer może mieć nowszą.',
      install: 'Zainstaluj mody',
      update: 'Zaktualizuj mody',
      restartSteam: 'Uruchom ponownie Steam',
      restarting: 'Ponowne uruchamianie Steam…',
      play: 'Graj',
      inLoadOrder: (i) => `${ordinal('pl', i)} w kolejności ładowania · wymagany`,
      yourVersion: 'Twoja wersja',
      serverVersion: 'Wersja serwera',
      workshopVersion: 'Wersja w Warsztacie',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otwórz w Warsztacie Steam',
      subscribeWorkshop: 'Subskrybuj w Warsztacie Steam',
      verify: 'Sprawdź pliki moda',
      phase: { FAILED: 'Steam odmówił', SUBSCRIBING: 'subskrypcja', QUEUED: 'w kolejce Steam', INSTALLING: 'instalacja', DOWNLOADING: 'pobieranie' },
      downloadingP: (p) => `pobieranie · ${p}%`,
    },
  },
  cs: {
    mods: {
      mods: { one: 'mod', few: 'mody', many: 'modu', other: 'modů' },
      serverCount: (server, n) => `${server} · ${csMods(n)}`,
      setCaption: (server, n) => `Sada · ${server} · ${csMods(n)}`,
      serverModAt: (i) => `Mod serveru · ${ordinal('cs', i)}`,
      workshopItem: (id) => `Workshop ${id}`,
      incomplete:
        'Modů je víc, než se vejde do odpovědi serveru. Bez podepsaného seznamu modů serveru launcher nemůže spustit hru.',
      passportUnchecked: 'Podepsaný seznam modů ještě nebyl ověřen online: server může mít novější.',
      install: 'Nainstalovat mody',
      update: 'Aktualizovat mody',
      restartSteam: 'Restartovat Steam',
      restarting: 'Restartování Steamu…',
      play: 'Hrát',
      inLoadOrder: (i) => `${ordinal('cs', i)} v pořadí načítání · povinný`,
      yourVersion: 'Vaše verze',
      serverVersion: 'Verze serveru',
      workshopVersion: 'Verze ve Workshopu',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otevřít ve Steam Workshopu',
      subscribeWorkshop: 'Odebírat ve Steam Workshopu',
      verify: 'Ověřit soubory modu',
      phase: { FAILED: 'Steam odmítl', SUBSCRIBING: 'přihlašování k odběru', QUEUED: 've frontě Steamu', INSTALLING: 'instalace', DOWNLOADING: 'stahování' },
      downloadingP: (p) => `stahování · ${p}\u00a0%`,
    },
  },
  de: {
    mods: {
      mods: { one: 'Mod', other: 'Mods' },
      serverCount: (server, n) => `${server} · ${deMods(n)}`,
      setCaption: (server, n) => `Set · ${server} · ${deMods(n)}`,
      serverModAt: (i) => `Server-Mod · ${ordinal('de', i)}`,
      workshopItem: (id) => `Workshop ${id}`,
      incomplete:
        'Es gibt mehr Mods, als in die Antwort des Servers passen. Ohne signierte Mod-Liste des Servers kann der Launcher das Spiel nicht starten.',
      passportUnchecked: 'Die signierte Mod-Liste wurde noch nicht online geprüft: Der Server hat vielleicht eine neuere.',
      install: 'Mods installieren',
      update: 'Mods aktualisieren',
      restartSteam: 'Steam neu starten',
      restarting: 'Steam wird neu gestartet…',
      play: 'Spielen',
      inLoadOrder: (i) => `${ordinal('de', i)} in der Ladereihenfolge · erforderlich`,
      yourVersion: 'Deine Version',
      serverVersion: 'Serverversion',
      workshopVersion: 'Workshop-Version',
      orderOf: (i, n) => `${i} von ${n}`,
      openWorkshop: 'Im Steam Workshop öffnen',
      subscribeWorkshop: 'Im Steam Workshop abonnieren',
      verify: 'Mod-Dateien prüfen',
      phase: { FAILED: 'von Steam abgelehnt', SUBSCRIBING: 'wird abonniert', QUEUED: 'in der Steam-Warteschlange', INSTALLING: 'wird installiert', DOWNLOADING: 'wird heruntergeladen' },
      downloadingP: (p) => `wird heruntergeladen · ${p}\u00a0%`,
    },
  },
};

function withShared(lang: Language): BoardTexts {
  const m = mainTexts[lang].modsPage;
  const c = mainTexts[lang].modCheck;
  const k = mainTexts[lang].mods;
  return {
    mods: {
      ...own[lang].mods,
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
      percent: m.progress,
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
export const boardTexts = Object.fromEntries(LANGUAGES.map((lang) => [lang, keptTogether(lang, withShared(lang))])) as Record<Language, BoardTexts>;

export function modsCount(lang: Language, n: number): string {
  return `${n}${NBSP}${pluralForm(lang, n, boardTexts[lang].mods.mods)}`;
}
