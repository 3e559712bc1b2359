// Texts of the home stage, the title bar and the callsign editor. English and
// Russian are worded on their own; the other four take the main table's
// wording plus four entries of their own.
import type { Language } from '../snapshot';
import { mainTexts, type MainTexts } from './main';
import { keptTogetherAll } from './format';

export const stageEn = {
  home: 'Home',
  news: 'News',
  modsNav: 'Mods',
  voiceNav: 'Voice',
  callsignL: 'Callsign',
  callsignEdit: 'Change callsign',
  steam: 'Sign in through Steam',
  play: 'Play',
  booting: 'Checking…',
  launching: 'Starting…',
  running: 'In game',
  update: 'Update',
  enter: 'Enter',
  dayzL: 'DayZ',
  modsL: 'Mods',
  serverL: 'Server',
  diagnose: 'Diagnostics',
  online: 'Online',
  ping: 'Ping',
  ms: 'ms',
  phase: { dawn: 'dawn', day: 'day', dusk: 'dusk', night: 'night' },
  sunrise: 'Sunrise in',
  sunset: 'Sunset in',
  world: 'world',
  real: 'min real',
  silent: 'Not responding',
  min: 'min',
  noClock: 'the server sent no world time',
  noServers: 'No servers',
  changeServer: 'Change server',
  fixes: { restarting: 'Restarting Steam…' },
  bar: {
    discord: 'Discord',
    notifications: 'Notifications',
    settings: 'Settings',
    language: 'Language',
    minimize: 'Minimize',
    close: 'Close',
  },
  cs: {
    unset: 'not set',
    save: 'Save',
    cancel: 'Cancel',
    hint: 'Your in-game name. Up to 32 characters, no quotes.',
    EMPTY: 'The callsign is empty',
    TOO_LONG: 'The callsign is longer than 32 characters',
    BAD_CHARACTER: 'Quotes, backslashes and control characters are not allowed in a callsign',
  },
  unofficial: 'Unofficial. Not affiliated with Bohemia Interactive.',
  test: 'Test server. Wipes and restarts are possible.',
  skip: 'Any key — skip',
  code: 'EN',
};

export type StageTexts = typeof stageEn;

const stageRu: StageTexts = {
  home: 'Главная',
  news: 'Новости',
  modsNav: 'Моды',
  voiceNav: 'Голосовой чат',
  callsignL: 'Позывной',
  callsignEdit: 'Сменить позывной',
  steam: 'Войти через Steam',
  play: 'Играть',
  booting: 'Проверка…',
  launching: 'Запуск…',
  running: 'В игре',
  update: 'Обновить',
  enter: 'Enter',
  dayzL: 'DayZ',
  modsL: 'Моды',
  serverL: 'Сервер',
  diagnose: 'Диагностика',
  online: 'Онлайн',
  ping: 'Пинг',
  ms: 'мс',
  phase: { dawn: 'рассвет', day: 'день', dusk: 'сумерки', night: 'ночь' },
  sunrise: 'Рассвет через',
  sunset: 'Закат через',
  world: 'игрового времени',
  real: 'мин реальных',
  silent: 'Не отвечает',
  min: 'мин',
  noClock: 'сервер не прислал игровое время',
  noServers: 'Нет серверов',
  changeServer: 'Сменить сервер',
  fixes: { restarting: 'Перезапуск Steam…' },
  bar: {
    discord: 'Discord',
    notifications: 'Уведомления',
    settings: 'Настройки',
    language: 'Язык',
    minimize: 'Свернуть',
    close: 'Закрыть',
  },
  cs: {
    unset: 'не задан',
    save: 'Сохранить',
    cancel: 'Отмена',
    hint: 'Ваше имя в игре. До 32 символов, без кавычек.',
    EMPTY: 'Позывной пуст',
    TOO_LONG: 'Позывной длиннее 32 символов',
    BAD_CHARACTER: 'В позывном нельзя использовать кавычки, обратную косую черту и управляющие символы',
  },
  unofficial: 'Неофициальный проект. Не связан с Bohemia Interactive.',
  test: 'Тестовый сервер. Возможны вайпы и перезапуски.',
  skip: 'Любая клавиша — пропустить',
  code: 'RU',
};

interface OwnStage {
  voiceNav: string;
  min: string;
  restarting: string;
  code: string;
}

const own: Record<'uk' | 'pl' | 'cs' | 'de', OwnStage> = {
  uk: { voiceNav: 'Голосовий чат', min: 'хв', restarting: 'Перезапуск Steam…', code: 'UK' },
  pl: { voiceNav: 'Czat głosowy', min: 'min', restarting: 'Ponowne uruchamianie Steam…', code: 'PL' },
  cs: { voiceNav: 'Hlasový chat', min: 'min', restarting: 'Restartování Steamu…', code: 'CS' },
  de: { voiceNav: 'Sprachchat', min: 'min', restarting: 'Steam wird neu gestartet…', code: 'DE' },
};

function upperFirst(text: string, locale: string): string {
  return text.length === 0 ? text : text[0].toLocaleUpperCase(locale) + text.slice(1);
}

function composeStage(m: MainTexts, o: OwnStage): StageTexts {
  return {
    home: m.head.home,
    news: m.head.news,
    modsNav: m.head.mods,
    voiceNav: o.voiceNav,
    callsignL: m.callsign.label,
    callsignEdit: m.callsign.edit,
    steam: m.head.steamIn,
    play: m.play.play,
    booting: m.play.booting,
    launching: m.play.launching,
    running: m.play.running,
    update: m.band.update,
    enter: m.band.enter,
    dayzL: m.rows.dayz,
    modsL: m.rows.mods,
    serverL: m.rows.server,
    diagnose: m.band.diagnose,
    online: m.band.online,
    ping: m.band.ping,
    ms: m.band.ms,
    phase: { ...m.band.phase },
    sunrise: m.band.sunrise,
    sunset: m.band.sunset,
    world: m.band.world,
    real: m.band.real,
    silent: m.band.silent,
    min: o.min,
    noClock: m.band.noClock,
    noServers: upperFirst(m.config.NO_SERVERS, m.locale),
    changeServer: m.changeServer,
    fixes: { restarting: o.restarting },
    bar: {
      discord: m.bar.discord,
      notifications: m.bar.notifications,
      settings: m.bar.settings,
      language: m.bar.language,
      minimize: m.bar.minimize,
      close: m.bar.close,
    },
    cs: {
      unset: m.callsign.unset,
      save: m.callsign.save,
      cancel: m.callsign.cancel,
      hint: m.callsign.hint,
      EMPTY: m.profileName.EMPTY,
      TOO_LONG: m.profileName.TOO_LONG,
      BAD_CHARACTER: m.profileName.BAD_CHARACTER,
    },
    unofficial: m.foot.unofficial,
    test: m.foot.testServer,
    skip: m.skip,
    code: o.code,
  };
}

export const stageTexts: Record<Language, StageTexts> = keptTogetherAll({
  en: stageEn,
  ru: stageRu,
  uk: composeStage(mainTexts.uk, own.uk),
  pl: composeStage(mainTexts.pl, own.pl),
  cs: composeStage(mainTexts.cs, own.cs),
  de: composeStage(mainTexts.de, own.de),
});
