import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

import { COMMANDS } from '../src/lib/commands';

// The launcher's merged command table, as `kelo_driver --commands` prints it; a launcher test
// keeps this file equal to the driver's output.
const launcherNames = readFileSync(new URL('../src/lib/command-names.txt', import.meta.url), 'utf8')
  .split('\n')
  .filter((line) => line !== '');

describe('the typed command map', () => {
  it('names exactly the commands the launcher serves', () => {
    expect(launcherNames.length).toBeGreaterThan(40);
    expect(Object.keys(COMMANDS).sort()).toEqual([...launcherNames].sort());
  });
});
