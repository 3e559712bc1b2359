// Texts of the News and Mods pages that the shared tables word differently or
// lack: the pages quote these exactly.
import type { Language } from '../snapshot';
import { ordinal, pluralForm, type PluralForms } from './format';

export interface BoardTexts {
  news: {
    title: string;
    allTitle: string;
    fromDayz: string;
    fromServer: string;
    newN: (n: number) => string;
    markAll: string;
    allPosts: (n: number) => string;
    frontPage: string;
    count: (n: number) => string;
    back: string;
    nextInNews: string;
    next: (title: string) => string;
    readOnSite: string;
    readOnSteam: string;
    untranslated: string;
    outdated: string;
    updateForSite: string;
    updateForSteam: string;
    siteFailed: string;
    steamFailed: string;
    retry: string;
    loading: string;
    emptyTitle: string;
    emptyBody: string;
    failTitle: string;
    failBody: string;
  };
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

export const boardTexts: Record<Language, BoardTexts> = {
  en: {
    news: {
      title: 'News',
      allTitle: 'All news',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Server',
      newN: (n) => `${n} new`,
      markAll: '✓ Mark all as read',
      allPosts: (n) => `All posts · ${n} →`,
      frontPage: '← Front page',
      count: (n) => `${n} ${n === 1 ? 'post' : 'posts'} · newest first`,
      back: '← All news',
      nextInNews: 'Next in news',
      next: (title) => `→ Next: ${title}`,
      readOnSite: '↗ Read on the site',
      readOnSteam: '↗ Read on Steam',
      untranslated: 'Not translated yet — the text is in English',
      outdated: 'The news could not be refreshed — showing the last copy, it may be out of date',
      updateForSite: "The server's news uses a newer format: update the launcher to see it",
      updateForSteam: 'DayZ news uses a newer format: update the launcher to see it',
      siteFailed: "The server's news did not load",
      steamFailed: 'DayZ news did not load',
      retry: 'Try again',
      loading: 'Loading news',
      emptyTitle: 'No news yet',
      emptyBody: 'When the server or DayZ posts something, it appears here.',
      failTitle: 'News did not load',
      failBody: 'The news source cannot be reached. Everything else works.',
    },
    mods: {
      title: 'Mods',
      mods: { one: 'mod', other: 'mods' },
      set: 'Set',
      toInstall: 'to install',
      toUpdate: 'to update',
      allReady: 'all mods ready',
      ready: 'ready',
      downloaded: 'downloaded',
      readyOf: (r, n) => `${r} of ${n} ready`,
      legend: ['installed', 'downloaded', 'left'],
      incomplete:
        "There are more mods than fit into the server's reply. Without a server passport the launcher cannot start the game.",
      passportUnchecked: 'The passport has not been checked online yet: the server may have a newer one.',
      install: 'Install mods',
      update: 'Update mods',
      restartSteam: 'Restart Steam',
      restarting: 'Restarting Steam…',
      play: 'Play',
      serverMod: 'Server mod',
      inLoadOrder: (o) => `${o} in load order · required`,
      close: 'Close',
      workshopId: 'Workshop ID',
      yourVersion: 'Your version',
      serverVersion: 'Server version',
      workshopVersion: 'Workshop version',
      unknown: 'unknown',
      order: 'Order',
      orderOf: (i, n) => `${i} of ${n}`,
      openWorkshop: 'Open in Steam Workshop',
      subscribeWorkshop: 'Subscribe in Steam Workshop',
      downloadAgain: 'Download again',
      verify: 'Verify mod files',
      checking: 'Checking files…',
      redownloading: 'Steam restarts to download the mod again…',
      filesOk: "The mod's files are in place.",
      redownloadHint: 'Steam closes, downloads the whole mod and starts again.',
      emptyServer: 'The server needs no mods.',
      emptyUnknown: 'The server has not sent its mod list yet.',
      phase: { FAILED: 'refused by Steam', SUBSCRIBING: 'subscribing', QUEUED: 'in Steam queue', INSTALLING: 'installing', DOWNLOADING: 'downloading' },
      downloadingP: (p) => `downloading · ${p}%`,
      state: {
        READY: 'ready',
        MISSING: 'not downloaded',
        DOWNLOADING: 'downloading',
        UPDATE_PENDING: 'waiting for Steam',
        SERVER_UPDATING: 'server updating',
        SERVER_REJECTED: 'server refused',
        MISMATCH: 'does not match',
        UNKNOWN: 'version unknown',
      },
    },
  },
  ru: {
    news: {
      title: 'Новости',
      allTitle: 'Все новости',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Сервер',
      newN: (n) => `новых: ${n}`,
      markAll: '✓ Отметить всё прочитанным',
      allPosts: (n) => `Все записи · ${n} →`,
      frontPage: '← Главная',
      count: (n) => `${n} ${pluralForm('ru', n, { one: 'запись', few: 'записи', many: 'записей', other: 'записи' })} · сначала новые`,
      back: '← Все новости',
      nextInNews: 'Дальше в новостях',
      next: (title) => `→ Дальше: ${title}`,
      readOnSite: '↗ Читать на сайте',
      readOnSteam: '↗ Читать в Steam',
      untranslated: 'Ещё не переведено — текст на английском',
      outdated: 'Новости не обновились — показана последняя копия, она может быть устаревшей',
      updateForSite: 'Новости сервера в новом формате: обновите лаунчер, чтобы их увидеть',
      updateForSteam: 'Новости DayZ в новом формате: обновите лаунчер, чтобы их увидеть',
      siteFailed: 'Новости сервера не загрузились',
      steamFailed: 'Новости DayZ не загрузились',
      retry: 'Повторить',
      loading: 'Загрузка новостей',
      emptyTitle: 'Новостей пока нет',
      emptyBody: 'Когда сервер или DayZ что-то опубликуют, это появится здесь.',
      failTitle: 'Новости не загрузились',
      failBody: 'Источник новостей недоступен. Всё остальное работает.',
    },
    mods: {
      title: 'Моды',
      mods: { one: 'мод', few: 'мода', many: 'модов', other: 'мода' },
      set: 'Набор',
      toInstall: 'установить',
      toUpdate: 'обновить',
      allReady: 'все моды готовы',
      ready: 'готово',
      downloaded: 'скачано',
      readyOf: (r, n) => `готово ${r} из ${n}`,
      legend: ['установлено', 'скачано', 'осталось'],
      incomplete: 'Модов больше, чем помещается в ответ сервера. Без паспорта сервера лаунчер не может запустить игру.',
      passportUnchecked: 'Паспорт ещё не проверен онлайн: у сервера может быть более новый.',
      install: 'Установить моды',
      update: 'Обновить моды',
      restartSteam: 'Перезапустить Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Играть',
      serverMod: 'Мод сервера',
      inLoadOrder: (o) => `${o} в порядке загрузки · обязательный`,
      close: 'Закрыть',
      workshopId: 'ID в Workshop',
      yourVersion: 'Ваша версия',
      serverVersion: 'Версия сервера',
      workshopVersion: 'Версия в Workshop',
      unknown: 'неизвестна',
      order: 'Порядок',
      orderOf: (i, n) => `${i} из ${n}`,
      openWorkshop: 'Открыть в Steam Workshop',
      subscribeWorkshop: 'Подписаться в Steam Workshop',
      downloadAgain: 'Скачать заново',
      verify: 'Проверить файлы мода',
      checking: 'Проверяем файлы…',
      redownloading: 'Steam перезапускается, чтобы скачать мод заново…',
      filesOk: 'Файлы мода на месте.',
      redownloadHint: 'Steam закроется, скачает мод целиком и запустится снова.',
      emptyServer: 'Серверу не нужны моды.',
      emptyUnknown: 'Сервер ещё не прислал список модов.',
      phase: { FAILED: 'Steam отказал', SUBSCRIBING: 'подписка', QUEUED: 'в очереди Steam', INSTALLING: 'установка', DOWNLOADING: 'скачивается' },
      downloadingP: (p) => `скачивается · ${p}%`,
      state: {
        READY: 'готов',
        MISSING: 'не скачан',
        DOWNLOADING: 'скачивается',
        UPDATE_PENDING: 'ждёт Steam',
        SERVER_UPDATING: 'сервер обновляется',
        SERVER_REJECTED: 'сервер отказал',
        MISMATCH: 'не совпадает',
        UNKNOWN: 'версия неизвестна',
      },
    },
  },
  uk: {
    news: {
      title: 'Новини',
      allTitle: 'Усі новини',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Сервер',
      newN: (n) => `нових: ${n}`,
      markAll: '✓ Позначити все прочитаним',
      allPosts: (n) => `Усі дописи · ${n} →`,
      frontPage: '← Головна',
      count: (n) => `${n} ${pluralForm('uk', n, { one: 'допис', few: 'дописи', many: 'дописів', other: 'допису' })} · спершу нові`,
      back: '← Усі новини',
      nextInNews: 'Далі в новинах',
      next: (title) => `→ Далі: ${title}`,
      readOnSite: '↗ Читати на сайті',
      readOnSteam: '↗ Читати в Steam',
      untranslated: 'Ще не перекладено — текст англійською',
      outdated: 'Новини не оновилися — показано останню копію, вона може бути застарілою',
      updateForSite: 'Новини сервера в новому форматі: оновіть лаунчер, щоб їх побачити',
      updateForSteam: 'Новини DayZ у новому форматі: оновіть лаунчер, щоб їх побачити',
      siteFailed: 'Новини сервера не завантажилися',
      steamFailed: 'Новини DayZ не завантажилися',
      retry: 'Спробувати ще',
      loading: 'Завантаження новин',
      emptyTitle: 'Новин поки немає',
      emptyBody: 'Коли сервер або DayZ щось опублікують, це з’явиться тут.',
      failTitle: 'Новини не завантажилися',
      failBody: 'Джерело новин недоступне. Усе інше працює.',
    },
    mods: {
      title: 'Моди',
      mods: { one: 'мод', few: 'моди', many: 'модів', other: 'мода' },
      set: 'Набір',
      toInstall: 'встановити',
      toUpdate: 'оновити',
      allReady: 'усі моди готові',
      ready: 'готово',
      downloaded: 'завантажено',
      readyOf: (r, n) => `готово ${r} з ${n}`,
      legend: ['встановлено', 'завантажено', 'залишилось'],
      incomplete: 'Модів більше, ніж уміщує відповідь сервера. Без паспорта сервера лаунчер не може запустити гру.',
      passportUnchecked: 'Паспорт ще не перевірено онлайн: сервер може мати новіший.',
      install: 'Встановити моди',
      update: 'Оновити моди',
      restartSteam: 'Перезапустити Steam',
      restarting: 'Перезапуск Steam…',
      play: 'Грати',
      serverMod: 'Мод сервера',
      inLoadOrder: (o) => `${o} у порядку завантаження · обов’язковий`,
      close: 'Закрити',
      workshopId: 'ID у Workshop',
      yourVersion: 'Ваша версія',
      serverVersion: 'Версія сервера',
      workshopVersion: 'Версія у Workshop',
      unknown: 'невідома',
      order: 'Порядок',
      orderOf: (i, n) => `${i} з ${n}`,
      openWorkshop: 'Відкрити в Steam Workshop',
      subscribeWorkshop: 'Підписатися в Steam Workshop',
      downloadAgain: 'Завантажити знову',
      verify: 'Перевірити файли мода',
      checking: 'Перевіряємо файли…',
      redownloading: 'Steam перезапускається, щоб завантажити мод знову…',
      filesOk: 'Файли мода на місці.',
      redownloadHint: 'Steam закриється, завантажить увесь мод і запуститься знову.',
      emptyServer: 'Серверу не потрібні моди.',
      emptyUnknown: 'Сервер ще не надіслав список модів.',
      phase: { FAILED: 'Steam відмовив', SUBSCRIBING: 'підписка', QUEUED: 'у черзі Steam', INSTALLING: 'встановлення', DOWNLOADING: 'завантажується' },
      downloadingP: (p) => `завантажується · ${p}%`,
      state: {
        READY: 'готовий',
        MISSING: 'не завантажено',
        DOWNLOADING: 'завантажується',
        UPDATE_PENDING: 'чекає на Steam',
        SERVER_UPDATING: 'сервер оновлюється',
        SERVER_REJECTED: 'сервер відмовив',
        MISMATCH: 'не збігається',
        UNKNOWN: 'версія невідома',
      },
    },
  },
  pl: {
    news: {
      title: 'Aktualności',
      allTitle: 'Wszystkie wiadomości',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Serwer',
      newN: (n) => `nowe: ${n}`,
      markAll: '✓ Oznacz wszystko jako przeczytane',
      allPosts: (n) => `Wszystkie wpisy · ${n} →`,
      frontPage: '← Strona główna',
      count: (n) => `${n} ${pluralForm('pl', n, { one: 'wpis', few: 'wpisy', many: 'wpisów', other: 'wpisu' })} · od najnowszych`,
      back: '← Wszystkie wiadomości',
      nextInNews: 'Dalej w wiadomościach',
      next: (title) => `→ Dalej: ${title}`,
      readOnSite: '↗ Czytaj na stronie',
      readOnSteam: '↗ Czytaj w Steam',
      untranslated: 'Jeszcze nieprzetłumaczone — tekst po angielsku',
      outdated: 'Nie udało się odświeżyć wiadomości — to ostatnia kopia, może być nieaktualna',
      updateForSite: 'Wiadomości serwera mają nowszy format: zaktualizuj launcher, aby je zobaczyć',
      updateForSteam: 'Wiadomości DayZ mają nowszy format: zaktualizuj launcher, aby je zobaczyć',
      siteFailed: 'Wiadomości serwera się nie wczytały',
      steamFailed: 'Wiadomości DayZ się nie wczytały',
      retry: 'Spróbuj ponownie',
      loading: 'Wczytywanie wiadomości',
      emptyTitle: 'Na razie brak wiadomości',
      emptyBody: 'Gdy serwer albo DayZ coś opublikuje, pojawi się tutaj.',
      failTitle: 'Wiadomości się nie wczytały',
      failBody: 'Źródło wiadomości jest nieosiągalne. Wszystko inne działa.',
    },
    mods: {
      title: 'Mody',
      mods: { one: 'mod', few: 'mody', many: 'modów', other: 'moda' },
      set: 'Zestaw',
      toInstall: 'do instalacji',
      toUpdate: 'do aktualizacji',
      allReady: 'wszystkie mody gotowe',
      ready: 'gotowe',
      downloaded: 'pobrano',
      readyOf: (r, n) => `gotowe ${r} z ${n}`,
      legend: ['zainstalowane', 'pobrane', 'pozostało'],
      incomplete: 'Modów jest więcej, niż mieści odpowiedź serwera. Bez paszportu serwera launcher nie może uruchomić gry.',
      passportUnchecked: 'Paszport nie został jeszcze sprawdzony online: serwer może mieć nowszy.',
      install: 'Zainstaluj mody',
      update: 'Zaktualizuj mody',
      restartSteam: 'Uruchom ponownie Steam',
      restarting: 'Ponowne uruchamianie Steam…',
      play: 'Graj',
      serverMod: 'Mod serwera',
      inLoadOrder: (o) => `${o} w kolejności ładowania · wymagany`,
      close: 'Zamknij',
      workshopId: 'ID w Workshop',
      yourVersion: 'Twoja wersja',
      serverVersion: 'Wersja serwera',
      workshopVersion: 'Wersja w Workshop',
      unknown: 'nieznana',
      order: 'Kolejność',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otwórz w Steam Workshop',
      subscribeWorkshop: 'Subskrybuj w Steam Workshop',
      downloadAgain: 'Pobierz ponownie',
      verify: 'Sprawdź pliki moda',
      checking: 'Sprawdzanie plików…',
      redownloading: 'Steam uruchamia się ponownie, by pobrać mod od nowa…',
      filesOk: 'Pliki moda są na miejscu.',
      redownloadHint: 'Steam zamknie się, pobierze cały mod i uruchomi się ponownie.',
      emptyServer: 'Serwer nie wymaga modów.',
      emptyUnknown: 'Serwer nie przesłał jeszcze listy modów.',
      phase: { FAILED: 'Steam odmówił', SUBSCRIBING: 'subskrypcja', QUEUED: 'w kolejce Steam', INSTALLING: 'instalacja', DOWNLOADING: 'pobieranie' },
      downloadingP: (p) => `pobieranie · ${p}%`,
      state: {
        READY: 'gotowy',
        MISSING: 'nie pobrano',
        DOWNLOADING: 'pobieranie',
        UPDATE_PENDING: 'czeka na Steam',
        SERVER_UPDATING: 'serwer się aktualizuje',
        SERVER_REJECTED: 'serwer odrzucił',
        MISMATCH: 'nie pasuje',
        UNKNOWN: 'wersja nieznana',
      },
    },
  },
  cs: {
    news: {
      title: 'Novinky',
      allTitle: 'Všechny novinky',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Server',
      newN: (n) => `nové: ${n}`,
      markAll: '✓ Označit vše jako přečtené',
      allPosts: (n) => `Všechny příspěvky · ${n} →`,
      frontPage: '← Titulní strana',
      count: (n) => `${n} ${pluralForm('cs', n, { one: 'příspěvek', few: 'příspěvky', many: 'příspěvku', other: 'příspěvků' })} · od nejnovějších`,
      back: '← Všechny novinky',
      nextInNews: 'Dále v novinkách',
      next: (title) => `→ Další: ${title}`,
      readOnSite: '↗ Číst na webu',
      readOnSteam: '↗ Číst na Steamu',
      untranslated: 'Zatím nepřeloženo — text je anglicky',
      outdated: 'Novinky se nepodařilo obnovit — zobrazena poslední kopie, může být zastaralá',
      updateForSite: 'Novinky serveru mají novější formát: aktualizujte launcher, abyste je viděli',
      updateForSteam: 'Novinky DayZ mají novější formát: aktualizujte launcher, abyste je viděli',
      siteFailed: 'Novinky serveru se nenačetly',
      steamFailed: 'Novinky DayZ se nenačetly',
      retry: 'Zkusit znovu',
      loading: 'Načítání novinek',
      emptyTitle: 'Zatím žádné novinky',
      emptyBody: 'Až server nebo DayZ něco zveřejní, objeví se to tady.',
      failTitle: 'Novinky se nenačetly',
      failBody: 'Zdroj novinek je nedostupný. Vše ostatní funguje.',
    },
    mods: {
      title: 'Mody',
      mods: { one: 'mod', few: 'mody', many: 'modu', other: 'modů' },
      set: 'Sada',
      toInstall: 'k instalaci',
      toUpdate: 'k aktualizaci',
      allReady: 'všechny mody připraveny',
      ready: 'připraveno',
      downloaded: 'staženo',
      readyOf: (r, n) => `připraveno ${r} z ${n}`,
      legend: ['nainstalováno', 'staženo', 'zbývá'],
      incomplete: 'Modů je víc, než se vejde do odpovědi serveru. Bez pasu serveru launcher nemůže spustit hru.',
      passportUnchecked: 'Pas ještě nebyl ověřen online: server může mít novější.',
      install: 'Nainstalovat mody',
      update: 'Aktualizovat mody',
      restartSteam: 'Restartovat Steam',
      restarting: 'Restartuji Steam…',
      play: 'Hrát',
      serverMod: 'Mod serveru',
      inLoadOrder: (o) => `${o} v pořadí načítání · povinný`,
      close: 'Zavřít',
      workshopId: 'ID ve Workshopu',
      yourVersion: 'Vaše verze',
      serverVersion: 'Verze serveru',
      workshopVersion: 'Verze ve Workshopu',
      unknown: 'neznámá',
      order: 'Pořadí',
      orderOf: (i, n) => `${i} z ${n}`,
      openWorkshop: 'Otevřít ve Steam Workshopu',
      subscribeWorkshop: 'Odebírat ve Steam Workshopu',
      downloadAgain: 'Stáhnout znovu',
      verify: 'Ověřit soubory modu',
      checking: 'Kontroluji soubory…',
      redownloading: 'Steam se restartuje, aby mod stáhl znovu…',
      filesOk: 'Soubory modu jsou v pořádku.',
      redownloadHint: 'Steam se zavře, stáhne celý mod a znovu se spustí.',
      emptyServer: 'Server nepotřebuje žádné mody.',
      emptyUnknown: 'Server ještě neposlal seznam modů.',
      phase: { FAILED: 'Steam odmítl', SUBSCRIBING: 'přihlašování k odběru', QUEUED: 've frontě Steamu', INSTALLING: 'instalace', DOWNLOADING: 'stahování' },
      downloadingP: (p) => `stahování · ${p}%`,
      state: {
        READY: 'připraven',
        MISSING: 'nestaženo',
        DOWNLOADING: 'stahování',
        UPDATE_PENDING: 'čeká na Steam',
        SERVER_UPDATING: 'server se aktualizuje',
        SERVER_REJECTED: 'server odmítl',
        MISMATCH: 'neodpovídá',
        UNKNOWN: 'verze neznámá',
      },
    },
  },
  de: {
    news: {
      title: 'Neuigkeiten',
      allTitle: 'Alle Neuigkeiten',
      fromDayz: 'DayZ · Steam',
      fromServer: 'Server',
      newN: (n) => `${n} neu`,
      markAll: '✓ Alle als gelesen markieren',
      allPosts: (n) => `Alle Beiträge · ${n} →`,
      frontPage: '← Titelseite',
      count: (n) => `${n} ${n === 1 ? 'Beitrag' : 'Beiträge'} · neueste zuerst`,
      back: '← Alle Neuigkeiten',
      nextInNews: 'Weiter in den Neuigkeiten',
      next: (title) => `→ Weiter: ${title}`,
      readOnSite: '↗ Auf der Website lesen',
      readOnSteam: '↗ Auf Steam lesen',
      untranslated: 'Noch nicht übersetzt — der Text ist auf Englisch',
      outdated: 'Die Neuigkeiten ließen sich nicht aktualisieren — letzte Kopie, sie kann veraltet sein',
      updateForSite: 'Die Neuigkeiten des Servers haben ein neueres Format: Aktualisiere den Launcher, um sie zu sehen',
      updateForSteam: 'Die DayZ-Neuigkeiten haben ein neueres Format: Aktualisiere den Launcher, um sie zu sehen',
      siteFailed: 'Die Neuigkeiten des Servers wurden nicht geladen',
      steamFailed: 'Die DayZ-Neuigkeiten wurden nicht geladen',
      retry: 'Erneut versuchen',
      loading: 'Neuigkeiten werden geladen',
      emptyTitle: 'Noch keine Neuigkeiten',
      emptyBody: 'Wenn der Server oder DayZ etwas veröffentlicht, erscheint es hier.',
      failTitle: 'Neuigkeiten wurden nicht geladen',
      failBody: 'Die Nachrichtenquelle ist nicht erreichbar. Alles andere funktioniert.',
    },
    mods: {
      title: 'Mods',
      mods: { one: 'Mod', other: 'Mods' },
      set: 'Satz',
      toInstall: 'zu installieren',
      toUpdate: 'zu aktualisieren',
      allReady: 'alle Mods bereit',
      ready: 'bereit',
      downloaded: 'heruntergeladen',
      readyOf: (r, n) => `${r} von ${n} bereit`,
      legend: ['installiert', 'heruntergeladen', 'übrig'],
      incomplete:
        'Es gibt mehr Mods, als in die Antwort des Servers passen. Ohne Serverpass kann der Launcher das Spiel nicht starten.',
      passportUnchecked: 'Der Pass wurde noch nicht online geprüft: Der Server hat vielleicht einen neueren.',
      install: 'Mods installieren',
      update: 'Mods aktualisieren',
      restartSteam: 'Steam neu starten',
      restarting: 'Steam wird neu gestartet…',
      play: 'Spielen',
      serverMod: 'Server-Mod',
      inLoadOrder: (o) => `${o} in der Ladereihenfolge · erforderlich`,
      close: 'Schließen',
      workshopId: 'Workshop-ID',
      yourVersion: 'Deine Version',
      serverVersion: 'Serverversion',
      workshopVersion: 'Workshop-Version',
      unknown: 'unbekannt',
      order: 'Reihenfolge',
      orderOf: (i, n) => `${i} von ${n}`,
      openWorkshop: 'Im Steam Workshop öffnen',
      subscribeWorkshop: 'Im Steam Workshop abonnieren',
      downloadAgain: 'Erneut herunterladen',
      verify: 'Mod-Dateien prüfen',
      checking: 'Dateien werden geprüft…',
      redownloading: 'Steam startet neu, um den Mod erneut herunterzuladen…',
      filesOk: 'Die Dateien des Mods sind vollständig.',
      redownloadHint: 'Steam schließt sich, lädt den ganzen Mod herunter und startet neu.',
      emptyServer: 'Der Server braucht keine Mods.',
      emptyUnknown: 'Der Server hat seine Modliste noch nicht gesendet.',
      phase: { FAILED: 'von Steam abgelehnt', SUBSCRIBING: 'wird abonniert', QUEUED: 'in der Steam-Warteschlange', INSTALLING: 'wird installiert', DOWNLOADING: 'wird heruntergeladen' },
      downloadingP: (p) => `wird heruntergeladen · ${p}%`,
      state: {
        READY: 'bereit',
        MISSING: 'nicht heruntergeladen',
        DOWNLOADING: 'wird heruntergeladen',
        UPDATE_PENDING: 'wartet auf Steam',
        SERVER_UPDATING: 'Server aktualisiert',
        SERVER_REJECTED: 'vom Server abgelehnt',
        MISMATCH: 'passt nicht',
        UNKNOWN: 'Version unbekannt',
      },
    },
  },
};

export function modsCount(lang: Language, n: number): string {
  return `${n} ${pluralForm(lang, n, boardTexts[lang].mods.mods)}`;
}

export function loadOrdinal(lang: Language, i: number): string {
  return ordinal(lang, i);
}
