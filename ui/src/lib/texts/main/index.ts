import type { Language } from '../../snapshot';
import { keptTogetherAll } from '../format';
import { en, type MainTexts } from './en';
import { ru } from './ru';
import { uk } from './uk';
import { pl } from './pl';
import { cs } from './cs';
import { de } from './de';

export type { MainTexts };

// Every table is typed by the English one, so a key missing in any language
// fails the build.
// Its texts and phrases keep each number and one-letter word with the word that follows.
export const mainTexts: Record<Language, MainTexts> = keptTogetherAll({ en, ru, uk, pl, cs, de });
