// The step before every build that installs the front end's packages when the lock file asks
// for others, and the Node it brings where the system's is too old for the page's tools: run on
// a copy of the front end's folder, with an npm that only notes its calls and does what `npm ci`
// does to the folder (in tools/node: installs a stand-in Node of a given version).
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const SCRIPT = new URL('../tools/ensure-packages.mjs', import.meta.url).pathname;
const TOOLS = new URL('../tools/', import.meta.url).pathname;
const BROUGHT_BIN = `tools/node/node_modules/node-${process.platform}-${process.arch}/bin`;
const LOCK = '{"name":"kelo-launcher-ui","lockfileVersion":3,"packages":{"node_modules/a":{"version":"1.0.0"}}}\n';
const OTHER_LOCK = LOCK.replace('1.0.0', '2.0.0');

const homes: string[] = [];
afterEach(() => {
  for (const home of homes.splice(0)) rmSync(home, { recursive: true, force: true });
});

/** The tools the step runs, with the Node range `engines` in package.json, into `ui`. */
function tools(ui: string, engines: string) {
  mkdirSync(join(ui, 'tools', 'node'), { recursive: true });
  cpSync(SCRIPT, join(ui, 'tools', 'ensure-packages.mjs'));
  for (const f of ['page-node.mjs', 'with-page-node.sh', 'node/package.json', 'node/package-lock.json']) {
    if (existsSync(join(TOOLS, f))) cpSync(join(TOOLS, f), join(ui, 'tools', f));
  }
  writeFileSync(join(ui, 'package.json'), JSON.stringify({ name: 'kelo-launcher-ui', engines: { node: engines } }));
}

/**
 * A front end's folder with the lock file, and an npm on the path that notes each call (and, in
 * `where`, the folder it ran in and the node it would run); in tools/node it installs a Node
 * that answers `broughtVersion`.
 */
function clone(lock = LOCK, engines = '>=1.0.0', broughtVersion = '999.1.0') {
  const home = mkdtempSync(join(tmpdir(), 'kelo-packages-'));
  homes.push(home);
  const ui = join(home, 'clone', 'ui');
  tools(ui, engines);
  writeFileSync(join(ui, 'package-lock.json'), lock);
  const bin = join(home, 'bin');
  mkdirSync(bin);
  const log = join(home, 'npm.log');
  const where = join(home, 'npm-where.log');
  const brought = BROUGHT_BIN.replace('tools/node/', '');
  // As `npm ci`: empties node_modules (through a link too) and fills it again.
  writeFileSync(
    join(bin, 'npm'),
    `#!/bin/sh\necho "$*" >> "${log}"\necho "$(basename "$PWD") $(command -v node)" >> "${where}"\n` +
      `[ -n "$FAKE_NPM_FAILS" ] && exit 1\n` +
      // Without the registry, as npm does: a ping fails saying why, and \`npm ci\` skips the
      // optional package it cannot fetch and still ends with status 0.
      `if [ -n "$FAKE_NPM_OFFLINE" ]; then [ "$1" = ping ] && { echo 'npm error code SELF_SIGNED_CERT_IN_CHAIN' >&2; exit 1; }; ` +
      `[ "$(basename "$PWD")" = node ] && exit 0; fi\n` +
      `mkdir -p node_modules && rm -rf node_modules/* node_modules/.[!.]*\n` +
      `if [ "$(basename "$PWD")" = node ]; then mkdir -p ${brought} && ` +
      `printf '#!/bin/sh\\necho ${broughtVersion}\\n' > ${brought}/node && chmod +x ${brought}/node; exit 0; fi\n` +
      `mkdir -p node_modules/a && cp package-lock.json node_modules/.package-lock.json\n`,
  );
  chmodSync(join(bin, 'npm'), 0o755);
  return { home, ui, log, where, bin };
}

/** A node_modules that the step itself installed from `lock`, moved to `dir`. */
function installed(c: ReturnType<typeof clone>, dir: string, lock = LOCK) {
  const scratch = join(c.home, 'scratch', 'ui');
  rmSync(scratch, { recursive: true, force: true });
  tools(scratch, '>=1.0.0');
  writeFileSync(join(scratch, 'package-lock.json'), lock);
  const r = run({ ui: scratch, bin: c.bin });
  expect(r.status, r.stderr).toBe(0);
  mkdirSync(dir, { recursive: true });
  cpSync(join(scratch, 'node_modules'), dir, { recursive: true });
  writeFileSync(join(dir, 'a', 'kept'), 'a package file');
  writeFileSync(c.log, '');
  writeFileSync(c.where, '');
}

/** The fake npm first on PATH, then the Node running the tests. */
const runEnv = (c: { bin: string }) => ({ ...process.env, PATH: `${c.bin}:${dirname(process.execPath)}:${process.env.PATH}` });

function run(c: { ui: string; bin: string }, env: Record<string, string> = {}) {
  return spawnSync(process.execPath, [join(c.ui, 'tools', 'ensure-packages.mjs')], {
    cwd: c.ui,
    env: { ...runEnv(c), ...env },
    encoding: 'utf8',
  });
}

const lines = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
const npmCalls = (c: { log: string }) => lines(c.log);

// A fresh clone's files are all newer than anything installed before it.
function freshen(c: ReturnType<typeof clone>) {
  const later = new Date(Date.now() + 60_000);
  utimesSync(join(c.ui, 'package-lock.json'), later, later);
}

// Each case starts a few Node processes, which take seconds each on a loaded machine.
describe('installing the front end\'s packages before a build', { timeout: 60_000 }, () => {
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
    ['nothing installed', (_c: ReturnType<typeof clone>) => {}, 'ui: installing the packages of package-lock.json'],
    [
      'an install of another lock',
      (c: ReturnType<typeof clone>) => installed(c, join(c.ui, 'node_modules'), OTHER_LOCK),
      'ui: the installed packages are not those of package-lock.json; installing them',
    ],
    [
      'packages installed without the step',
      (c: ReturnType<typeof clone>) => mkdirSync(join(c.ui, 'node_modules', 'a'), { recursive: true }),
      'ui: the installed packages are not those of package-lock.json; installing them',
    ],
  ])('installs from the lock over %s, says so, and then leaves the install alone', (_name, before, said) => {
    const c = clone();
    before(c);
    const first = run(c);
    expect(first.status, first.stderr).toBe(0);
    expect(first.stderr.trim()).toBe(said);
    expect(npmCalls(c)).toEqual(['ci --no-audit --no-fund']);
    const again = run(c);
    expect(again.status, again.stderr).toBe(0);
    expect(again.stderr).toBe('');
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

describe('the Node the page\'s tools run on', { timeout: 60_000 }, () => {
  // A range the running Node is in, and one it is older than.
  const NOW = `>=${process.versions.node}`;
  const NEWER = `^${Number(process.versions.node.split('.')[0]) + 1}.0.0 || >=999.0.0`;

  it.each([
    ['the running Node is in the range', NOW, false],
    ['the running Node is older than the range', NEWER, true],
  ])('where %s, installs the packages with the Node it picks, brings one only once, and builds with it', (_name, engines, brings) => {
    const c = clone(LOCK, engines);
    const brought = join(c.ui, BROUGHT_BIN, 'node');
    const picked = brings ? brought : process.execPath;
    const first = run(c);
    expect(first.status, first.stderr).toBe(0);
    // A Node brought is installed from its own lock before the packages, which then install with
    // it first on PATH.
    expect(lines(c.where)).toEqual([...(brings ? [`node ${process.execPath}`] : []), `ui ${picked}`]);
    expect(existsSync(brought)).toBe(brings);
    const again = run(c);
    expect(again.status, again.stderr).toBe(0);
    expect(npmCalls(c)).toHaveLength(brings ? 2 : 1);
    // The page's build and tests run on the same Node.
    const wrapped = spawnSync(join(c.ui, 'tools', 'with-page-node.sh'), ['sh', '-c', 'command -v node'], {
      cwd: c.ui,
      env: runEnv(c),
      encoding: 'utf8',
    });
    expect(wrapped.status, wrapped.stderr).toBe(0);
    expect(wrapped.stdout.trim()).toBe(picked);
  });

  it.each([
    ['the registry cannot be reached', { FAKE_NPM_OFFLINE: '1' }, ['could not reach the npm registry', 'SELF_SIGNED_CERT_IN_CHAIN']],
    ['the registry has no Node for this machine', {}, ['the npm registry has no Node for']],
  ])('when no Node was brought because %s, says so', (what, env, says) => {
    const c = clone(LOCK, NEWER);
    // npm ci in tools/node brings nothing, as it does for a package of another machine.
    if (what.includes('no Node')) writeFileSync(join(c.bin, 'npm'), `#!/bin/sh\n[ "$1" = ping ] && exit 0\nexit 0\n`);
    const r = run(c, env);
    expect(r.status).not.toBe(0);
    for (const text of says) expect(r.stderr).toContain(text);
    if (!what.includes('no Node')) expect(r.stderr).not.toContain('has no Node for');
  });

  it('stops, saying so, when the Node it brings is not in the range either', () => {
    const c = clone(LOCK, '>=999.2.0', '999.1.0');
    const r = run(c);
    expect(r.status).not.toBe(0);
    expect(r.stderr).toContain('999.1.0');
    expect(r.stderr).toContain('>=999.2.0');
    expect(lines(c.where)).toEqual([`node ${process.execPath}`]);
  });
});
