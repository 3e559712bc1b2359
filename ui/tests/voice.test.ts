import { describe, expect, it } from 'vitest';
import { clampVolume, gainOf, levelOf, linkFigures, loadIdentity, reconcileDevice } from '../src/lib/voice.svelte';

class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
}

describe('voice client helpers', () => {
  it('makes and stores a missing identity, reuses a stored one, and stores nothing when storage throws', () => {
    const s = new MemoryStorage();
    const first = loadIdentity(s as unknown as Storage);
    expect(first.clientId).toMatch(/^u-[0-9a-f]{12}$/);
    expect(first.clientSecret).toMatch(/^[0-9a-f]{48}$/);
    expect(loadIdentity(s as unknown as Storage)).toEqual(first);
    s.setItem('kelo.voice.clientId', '');
    expect(loadIdentity(s as unknown as Storage).clientId).not.toBe('');

    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const a = loadIdentity(broken as unknown as Storage);
    const b = loadIdentity(broken as unknown as Storage);
    expect(a.clientSecret).toMatch(/^[0-9a-f]{48}$/);
    expect(a.clientId).not.toBe(b.clientId);
  });

  it.each([
    [250, 200], [2.6, 3], [-5, 0], [100, 100], [199.5, 200], [Number.NaN, 100],
  ])('volume %s is stored as %s', (given, stored) => {
    expect(clampVolume(given)).toBe(stored);
  });

  it('gains: a missing volume is full, above 100 amplifies up to double, deafened is silent', () => {
    expect(gainOf({}, 'x', false)).toBe(1);
    expect(gainOf({ x: 150 }, 'x', false)).toBe(1.5);
    expect(gainOf({ x: 200 }, 'x', true)).toBe(0);
  });

  it.each([
    ['hw:1', 'hw:1', false],
    ['USB Mic', 'hw:1', true],
    ['Speakers', 'hw:0', true],
    ['Gone', 'Gone', false],
    ['', '', false],
  ])('stored device %j reads as %j', (stored, id, changed) => {
    const list = [
      { deviceId: 'hw:1', label: 'USB Mic (plughw)' },
      { deviceId: 'hw:0', label: 'Speakers' },
    ];
    expect(reconcileDevice(stored, list)).toEqual({ id, changed });
  });

  it('microphone level: silence is 0, a full-scale square wave is capped at 100, a small swing scales by 320', () => {
    expect(levelOf(new Uint8Array(128).fill(128))).toBe(0);
    expect(levelOf(Uint8Array.from({ length: 128 }, (_, i) => (i % 2 ? 0 : 255)))).toBe(100);
    // every sample 8 above the centre: rms 1/16, times 320 is 20
    expect(levelOf(new Uint8Array(128).fill(136))).toBe(20);
  });

  it('link figures come from the selected pair, else the nominated succeeded one', () => {
    const report = (entries: Record<string, unknown>[]) => ({ forEach: (cb: (v: Record<string, unknown>) => void) => entries.forEach(cb) });
    expect(
      linkFigures(report([
        { id: 't', type: 'transport', selectedCandidatePairId: 'p2' },
        { id: 'p1', type: 'candidate-pair', nominated: true, state: 'succeeded', currentRoundTripTime: 0.5, localCandidateId: 'l1' },
        { id: 'p2', type: 'candidate-pair', currentRoundTripTime: 0.0424, localCandidateId: 'l2' },
        { id: 'l1', candidateType: 'host', protocol: 'udp' },
        { id: 'l2', candidateType: 'relay', protocol: 'udp' },
      ])),
    ).toEqual({ pingMs: 42, transport: 'TURN' });
    expect(
      linkFigures(report([
        { id: 'p1', type: 'candidate-pair', nominated: true, state: 'succeeded', currentRoundTripTime: 0.02, localCandidateId: 'l1' },
        { id: 'l1', candidateType: 'host', protocol: 'tcp' },
      ])),
    ).toEqual({ pingMs: 20, transport: 'TCP' });
    expect(linkFigures(report([]))).toEqual({ pingMs: null, transport: null });
  });
});
