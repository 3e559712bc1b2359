// Runs before every build: when the committed lock file is newer than the
// installed packages (a rebase brought a new package), installs them from the
// lock, so a worktree never builds against a stale node_modules.
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));
const lock = `${ui}package-lock.json`;
const installed = `${ui}node_modules/.package-lock.json`;

if (existsSync(lock) && (!existsSync(installed) || statSync(lock).mtimeMs > statSync(installed).mtimeMs)) {
  console.error('ui: the lock file is newer than the installed packages; installing them');
  execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: ui, stdio: ['ignore', 'inherit', 'inherit'] });
}
