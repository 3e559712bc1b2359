// The Node that the page's tools run on. The locked build and test tools need a newer Node than
// some systems have (Debian 12's is 18), so where the Node running this is older than the range
// in package.json's "engines", the one locked in tools/node/package-lock.json (a package of the
// npm registry that ships the binary; npm checks it against the lock's hash) is installed into
// tools/node/node_modules and its folder is put first on PATH, for the page's build and tests
// only: the system's Node stays what everything else runs. Written for the oldest Node it may
// meet, since it runs on whatever Node the system has.
//
//     node tools/page-node.mjs    prints the folder to put first on PATH, or nothing when the
//                                 Node running it will do; installs the brought one if needed
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));
const brought = `${ui}tools/node`;

function numbers(version) {
  const m = /^v?(\d+)\.(\d+)\.(\d+)/.exec(version.trim());
  if (!m) throw new Error(`not a version: ${version}`);
  return m.slice(1).map(Number);
}

function atLeast(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return true;
}

/** Whether `version` is in `range`, a list of "^X.Y.Z" and ">=X.Y.Z" joined by "||". */
export function satisfies(version, range) {
  const v = numbers(version);
  return range.split('||').some((part) => {
    const p = part.trim();
    if (p.startsWith('^')) {
      const low = numbers(p.slice(1));
      return v[0] === low[0] && atLeast(v, low);
    }
    if (p.startsWith('>=')) return atLeast(v, numbers(p.slice(2)));
    throw new Error(`package.json: cannot read the Node range "${range}" (only ^X.Y.Z and >=X.Y.Z)`);
  });
}

function needed() {
  try {
    return JSON.parse(readFileSync(`${ui}package.json`, 'utf8')).engines?.node ?? null;
  } catch {
    return null;
  }
}

function fail(message) {
  console.error(`ui: ${message}`);
  process.exit(1);
}

/**
 * The folder of a Node the page's tools run on, to put first on PATH, or null when the Node
 * running this will do. Installs the brought Node from its lock first when it is missing or was
 * installed from another lock.
 */
export function pageNodeDir() {
  const range = needed();
  if (!range || satisfies(process.versions.node, range)) return null;

  const lock = `${brought}/package-lock.json`;
  const modules = `${brought}/node_modules`;
  const stamp = `${modules}/.kelo-lock-sha256`;
  const dir = `${modules}/node-${process.platform}-${process.arch}/bin`;
  if (!existsSync(lock)) fail(`this Node (${process.versions.node}) is older than the page's tools need (${range})`);
  const wanted = createHash('sha256').update(readFileSync(lock)).digest('hex');
  let installedFrom = null;
  try {
    installedFrom = readFileSync(stamp, 'utf8').trim();
  } catch {}
  if (installedFrom !== wanted || !existsSync(`${dir}/node`)) {
    const version = Object.values(JSON.parse(readFileSync(`${brought}/package.json`, 'utf8')).optionalDependencies ?? {})[0];
    console.error(
      `ui: this Node (${process.versions.node}) is older than the page's tools need (${range}); ` +
        `installing Node ${version} from the npm registry into ui/tools/node, for the page's build and tests only`,
    );
    try {
      // npm's own output goes to standard error: standard output carries the folder.
      execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: brought, stdio: ['ignore', 2, 'inherit'] });
    } catch {
      fail('npm ci failed in ui/tools/node');
    }
    if (!existsSync(`${dir}/node`)) {
      // npm skips an optional package it cannot fetch without failing, so a registry that cannot
      // be reached looks like one without this machine's Node: ask the registry to tell them apart.
      const ping = spawnSync('npm', ['ping'], { cwd: brought, encoding: 'utf8', timeout: 120_000 });
      if (ping.status !== 0) {
        const said = `${ping.stderr ?? ''}${ping.stdout ?? ''}`.trim() || (ping.error ? String(ping.error) : `status ${ping.status}`);
        fail(`npm could not reach the npm registry, so it brought no Node for the page's tools; npm said:\n${said}`);
      }
      fail(`the npm registry has no Node for ${process.platform}-${process.arch} in ui/tools/node/package-lock.json`);
    }
    writeFileSync(stamp, `${wanted}\n`);
  }
  let version = '';
  try {
    version = execFileSync(`${dir}/node`, ['-p', 'process.versions.node'], { encoding: 'utf8' }).trim();
  } catch {}
  if (!version || !satisfies(version, range)) {
    fail(`the Node in ${dir} (${version || 'it does not run'}) is not one the page's tools need (${range})`);
  }
  return dir;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const dir = pageNodeDir();
  if (dir) console.log(dir);
}
