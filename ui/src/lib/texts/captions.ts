// Short captions of the stage's drone window and moving tracks, and the one
// line shown when no clipboard takes a copy.
import type { Language } from '../snapshot';
import { keptTogetherAll } from './format';

const droneEn = {
  unknown: 'UNKNOWN',
  found: 'OPERATOR',
  lost: 'NO CONTACT',
  search: 'SEARCH',
  meter: 'DETECTION',
  optic: 'DRONE OPTIC · 90° · PERIMETER KELO',
  enh: 'ENHANCE',
  nodata: 'NO DATA · FRAME NOT DEVELOPED',
  square: 'SQUARE',
  guarded: 'GUARDED · NWAF',
  m: 'm',
};

export type DroneCaptions = typeof droneEn;

export const droneCaptions: Record<Language, DroneCaptions> = keptTogetherAll({
  en: droneEn,
  ru: {
    unknown: 'НЕИЗВЕСТНО',
    found: 'ОПЕРАТОР',
    lost: 'НЕТ КОНТАКТА',
    search: 'ПОИСК',
    meter: 'ОБНАРУЖЕНИЕ',
    optic: 'ОПТИКА ДРОНА · 90° · ПЕРИМЕТР KELO',
    enh: 'РЕЗКОСТЬ',
    nodata: 'НЕТ ДАННЫХ · КАДР НЕ ПРОЯВЛЕН',
    square: 'КВАДРАТ',
    guarded: 'ПОД ОХРАНОЙ · NWAF',
    m: 'м',
  },
  uk: {
    unknown: 'НЕВІДОМО',
    found: 'ОПЕРАТОР',
    lost: 'НЕМАЄ КОНТАКТУ',
    search: 'ПОШУК',
    meter: 'ВИЯВЛЕННЯ',
    optic: 'ОПТИКА ДРОНА · 90° · ПЕРИМЕТР KELO',
    enh: 'РІЗКІСТЬ',
    nodata: 'НЕМАЄ ДАНИХ · КАДР НЕ ПРОЯВЛЕНО',
    square: 'КВАДРАТ',
    guarded: 'ПІД ОХОРОНОЮ · NWAF',
    m: 'м',
  },
  pl: {
    unknown: 'NIEZNANY',
    found: 'OPERATOR',
    lost: 'BRAK KONTAKTU',
    search: 'SZUKANIE',
    meter: 'WYKRYCIE',
    optic: 'OPTYKA DRONA · 90° · PERYMETR KELO',
    enh: 'WYOSTRZ',
    nodata: 'BRAK DANYCH · KLATKA NIEWYWOŁANA',
    square: 'KWADRAT',
    guarded: 'STRZEŻONE · NWAF',
    m: 'm',
  },
  cs: {
    unknown: 'NEZNÁMÝ',
    found: 'OPERÁTOR',
    lost: 'BEZ KONTAKTU',
    search: 'HLEDÁNÍ',
    meter: 'DETEKCE',
    optic: 'OPTIKA DRONU · 90° · PERIMETR KELO',
    enh: 'ZOSTŘIT',
    nodata: 'ŽÁDNÁ DATA · SNÍMEK NEVYVOLÁN',
    square: 'ČTVEREC',
    guarded: 'STŘEŽENO · NWAF',
    m: 'm',
  },
  de: {
    unknown: 'UNBEKANNT',
    found: 'OPERATOR',
    lost: 'KEIN KONTAKT',
    search: 'SUCHE',
    meter: 'ERFASSUNG',
    optic: 'DROHNENOPTIK · 90° · PERIMETER KELO',
    enh: 'SCHÄRFEN',
    nodata: 'KEINE DATEN · BILD NICHT ENTWICKELT',
    square: 'QUADRAT',
    guarded: 'BEWACHT · NWAF',
    m: 'm',
  },
});

const trackEn = {
  track: (id: string) => `TRACKING · ${id}`,
  robot: 'PATROL',
  vehicle: 'VEHICLE',
};

export type TrackCaptions = typeof trackEn;

export const trackCaptions: Record<Language, TrackCaptions> = keptTogetherAll({
  en: trackEn,
  ru: { track: (id) => `СОПРОВОЖДЕНИЕ · ${id}`, robot: 'ПАТРУЛЬ', vehicle: 'ТЕХНИКА' },
  uk: { track: (id) => `СУПРОВІД · ${id}`, robot: 'ПАТРУЛЬ', vehicle: 'ТЕХНІКА' },
  pl: { track: (id) => `ŚLEDZENIE · ${id}`, robot: 'PATROL', vehicle: 'POJAZD' },
  cs: { track: (id) => `SLEDOVÁNÍ · ${id}`, robot: 'HLÍDKA', vehicle: 'VOZIDLO' },
  de: { track: (id) => `VERFOLGUNG · ${id}`, robot: 'PATROUILLE', vehicle: 'FAHRZEUG' },
});

export const clipboardUnavailable: Record<Language, string> = keptTogetherAll({
  en: 'The clipboard is unavailable',
  ru: 'Буфер обмена недоступен',
  uk: 'Буфер обміну недоступний',
  pl: 'Schowek jest niedostępny',
  cs: 'Schránka není k dispozici',
  de: 'Die Zwischenablage ist nicht verfügbar',
});
