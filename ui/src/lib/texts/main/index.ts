import type { Language } from '../../snapshot';
import { en, type MainTexts } from './en';
import { ru } from './ru';
import { uk } from './uk';
import { pl } from './pl';
import { cs } from './cs';
import { de } from './de';

export type { MainTexts };

// Every table is typed by the English one, so a key missing in any language
// fails the build.
export const mainTexts: Record<Language, MainTexts> = { en, ru, uk, pl, cs, de };
