// Runs before every build (and from scripts/install-deps.sh): installs the front end's packages
// from the committed lock file unless they were installed from a lock of the same content. Each
// install notes the lock's hash inside node_modules, so a fresh clone, whose files are all new,
// builds on the packages it already has, and a rebase that brings another lock installs once.
// A node_modules that is a link to a shared install is never installed into: `npm ci` would
// empty the shared folder through the link. A stale one stops the build with what to do.
// Where the system's Node is older than the page's tools need, the Node that page-node.mjs brings
// is installed first, and the packages are installed with it first on PATH.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { pageNodeDir } from './page-node.mjs';

const ui = fileURLToPath(new URL('..', import.meta.url));
const lock = `${ui}package-lock.json`;
const modules = `${ui}node_modules`;
const stamp = `${modules}/.kelo-lock-sha256`;

function installedFrom() {
  try {
    return readFileSync(stamp, 'utf8').trim();
  } catch {
    return null;
  }
}

function linked() {
  try {
    return lstatSync(modules).isSymbolicLink();
  } catch {
    return false;
  }
}

const nodeDir = pageNodeDir();

if (existsSync(lock)) {
  const wanted = createHash('sha256').update(readFileSync(lock)).digest('hex');
  if (installedFrom() !== wanted) {
    if (linked()) {
      const target = existsSync(modules) ? realpathSync(modules) : '(a missing folder)';
      console.error(
        `ui: node_modules is a link to ${target}, which was not installed from this package-lock.json; ` +
          'install the packages there (npm ci), or remove the link to install them here',
      );
      process.exit(1);
    }
    console.error(
      existsSync(modules)
        ? 'ui: the installed packages are not those of package-lock.json; installing them'
        : 'ui: installing the packages of package-lock.json',
    );
    // With a brought Node, the system's npm (older than that Node: Debian 12's is 9.2) runs on it
    // and Node warns of the deprecated calls npm makes, which say nothing about the page.
    const env = nodeDir
      ? { ...process.env, PATH: `${nodeDir}:${process.env.PATH}`, NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --no-deprecation`.trim() }
      : process.env;
    try {
      execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: ui, env, stdio: ['ignore', 'inherit', 'inherit'] });
    } catch {
      console.error('ui: npm ci failed');
      process.exit(1);
    }
    writeFileSync(stamp, `${wanted}\n`);
  }
}
