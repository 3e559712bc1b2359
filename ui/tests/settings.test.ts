import { describe, expect, it } from 'vitest';
import { callsignArgument, changedKeys, checkCallsign, entryChoice, type Current } from '../src/lib/settings';

const current: Current = {
  language: null,
  light: false,
  entry: 'short',
  callsign: 'Old',
  autoUpdate: false,
  autoRestartSteam: false,
  autoDownloadMods: true,
  ruRelay: false,
  vpnBypass: false,
};

describe('settings staging', () => {
  it.each([
    ['Ghost', null],
    ['x'.repeat(32), null],
    ['x'.repeat(33), 'TOO_LONG'],
    // 32 code points that take 64 UTF-16 units
    ['😀'.repeat(32), null],
    ['  padded  ', null],
    ['tab\there', 'BAD_CHARACTER'],
    ['bell\u0007', 'BAD_CHARACTER'],
    ['next\u0085line', 'BAD_CHARACTER'],
    ['say "hi"', 'BAD_CHARACTER'],
    ['back\\slash', 'BAD_CHARACTER'],
    ["it's fine", null],
    ['   ', null],
  ])('callsign %j checks as %s', (text, error) => {
    expect(checkCallsign(text)).toBe(error);
  });

  it('a blank callsign is sent as null, anything else trimmed', () => {
    expect(callsignArgument('  ')).toBeNull();
    expect(callsignArgument(' Bob ')).toBe('Bob');
  });

  it('counts only values that differ, and the entry only while the map moves', () => {
    expect(changedKeys({}, current)).toEqual([]);
    expect(changedKeys({ language: null, callsign: 'Old', autoDownloadMods: true }, current)).toEqual([]);
    expect(changedKeys({ language: 'de', entry: 'full' }, current)).toEqual(['language', 'entry']);
    expect(changedKeys({ entry: 'full', light: true }, current)).toEqual(['light']);
    expect(changedKeys({ entry: 'full' }, { ...current, light: true })).toEqual([]);
  });

  it.each([
    ['full', 'full'],
    ['off', 'off'],
    ['short', 'short'],
    [null, 'short'],
    ['FULL', 'short'],
  ])('stored entry %j reads as %j', (stored, choice) => {
    expect(entryChoice(stored)).toBe(choice);
  });
});
