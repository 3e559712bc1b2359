// The step before every build that installs the front end's packages when the lock file asks
// for others: run on a copy of the front end's folder, with an npm that only notes its calls and
// does what `npm ci` does to the folder.
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const SCRIPT = new URL('../tools/ensure-packages.mjs', import.meta.url).pathname;
const LOCK = '{"name":"kelo-launcher-ui","lockfileVersion":3,"packages":{"node_modules/a":{"version":"1.0.0"}}}\n';
const OTHER_LOCK = LOCK.replace('1.0.0', '2.0.0');

const homes: string[] = [];
afterEach(() => {
  for (const home of homes.splice(0)) rmSync(home, { recursive: true, force: true });
});

/** A front end's folder with the lock file, and an npm on the path that notes each call. */
function clone(lock = LOCK) {
  const home = mkdtempSync(join(tmpdir(), 'kelo-packages-'));
  homes.push(home);
  const ui = join(home, 'clone', 'ui');
  mkdirSync(join(ui, 'tools'), { recursive: true });
  cpSync(SCRIPT, join(ui, 'tools', 'ensure-packages.mjs'));
  writeFileSync(join(ui, 'package-lock.json'), lock);
  const bin = join(home, 'bin');
  mkdirSync(bin);
  const log = join(home, 'npm.log');
  // As `npm ci`: empties node_modules (through a link too) and fills it again.
  writeFileSync(
    join(bin, 'npm'),
    `#!/bin/sh\necho "$*" >> "${log}"\n[ -n "$FAKE_NPM_FAILS" ] && exit 1\nmkdir -p node_modules && rm -rf node_modules/* node_modules/.[!.]*\n` +
      `mkdir -p node_modules/a && cp package-lock.json node_modules/.package-lock.json\n`,
  );
  chmodSync(join(bin, 'npm'), 0o755);
  return { home, ui, log, bin };
}

/** A node_modules that the step itself installed from `lock`, moved to `dir`. */
function installed(c: ReturnType<typeof clone>, dir: string, lock = LOCK) {
  const scratch = join(c.home, 'scratch', 'ui');
  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(join(scratch, 'tools'), { recursive: true });
  cpSync(SCRIPT, join(scratch, 'tools', 'ensure-packages.mjs'));
  writeFileSync(join(scratch, 'package-lock.json'), lock);
  const r = run({ ui: scratch, bin: c.bin });
  expect(r.status, r.stderr).toBe(0);
  mkdirSync(dir, { recursive: true });
  cpSync(join(scratch, 'node_modules'), dir, { recursive: true });
  writeFileSync(join(dir, 'a', 'kept'), 'a package file');
  writeFileSync(c.log, '');
}

function run(c: { ui: string; bin: string }, env: Record<string, string> = {}) {
  return spawnSync(process.execPath, [join(c.ui, 'tools', 'ensure-packages.mjs')], {
    cwd: c.ui,
    env: { ...process.env, PATH: `${c.bin}:${process.env.PATH}`, ...env },
    encoding: 'utf8',
  });
}

const npmCalls = (c: { log: string }) => (existsSync(c.log) ? readFileSync(c.log, 'utf8').split('\n').filter(Boolean) : []);

// A fresh clone's files are all newer than anything installed before it.
function freshen(c: ReturnType<typeof clone>) {
  const later = new Date(Date.now() + 60_000);
  utimesSync(join(c.ui, 'package-lock.json'), later, later);
}

describe('installing the front end\'s packages before a build', () => {
  it('leaves a linked install of the same lock alone in a fresh clone', () => {
    const c = clone();
    const shared = join(c.home, 'shared', 'node_modules');
    installed(c, shared);
    symlinkSync(shared, join(c.ui, 'node_modules'));
    freshen(c);
    const r = run(c);
    expect(r.status, r.stderr).toBe(0);
    expect(npmCalls(c)).toEqual([]);
    expect(readFileSync(join(shared, 'a', 'kept'), 'utf8')).toBe('a package file');
  });

  it('leaves its own install of the same lock alone however old it is', () => {
    const c = clone();
    installed(c, join(c.ui, 'node_modules'));
    freshen(c);
    expect(run(c).status).toBe(0);
    expect(npmCalls(c)).toEqual([]);
  });

  it.each([
    ['nothing installed', (_c: ReturnType<typeof clone>) => {}],
    ['an install of another lock', (c: ReturnType<typeof clone>) => installed(c, join(c.ui, 'node_modules'), OTHER_LOCK)],
    ['packages installed without the step', (c: ReturnType<typeof clone>) => mkdirSync(join(c.ui, 'node_modules', 'a'), { recursive: true })],
  ])('installs from the lock over %s, and then leaves the install alone', (_name, before) => {
    const c = clone();
    before(c);
    const first = run(c);
    expect(first.status, first.stderr).toBe(0);
    expect(npmCalls(c)).toEqual(['ci --no-audit --no-fund']);
    const again = run(c);
    expect(again.status, again.stderr).toBe(0);
    expect(npmCalls(c)).toEqual(['ci --no-audit --no-fund']);
  });

  it('never installs through a link to an install of another lock, and says so', () => {
    const c = clone();
    const shared = join(c.home, 'shared', 'node_modules');
    installed(c, shared, OTHER_LOCK);
    symlinkSync(shared, join(c.ui, 'node_modules'));
    const r = run(c);
    expect(r.status).not.toBe(0);
    expect(r.stderr).toContain(realpathSync(shared));
    expect(npmCalls(c)).toEqual([]);
    expect(readFileSync(join(shared, 'a', 'kept'), 'utf8')).toBe('a package file');
  });

  it('marks nothing as installed when the install fails', () => {
    const c = clone();
    expect(run(c, { FAKE_NPM_FAILS: '1' }).status).not.toBe(0);
    expect(run(c).status).toBe(0);
    expect(npmCalls(c)).toEqual(['ci --no-audit --no-fund', 'ci --no-audit --no-fund']);
  });
});
