// A page built for a community's own voice server: the origin the build is
// given, port and all, is the one the page's policy allows and its directory
// client talks to.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, snapshot, startServer } from './harness.mjs';
import { startDirectory } from './voice-directory.mjs';

const UI = fileURLToPath(new URL('..', import.meta.url));
const HOST = 'voice.community.test';
const ORIGIN = `https://${HOST}:8443`;

let out;
let browser;
let server;
let dir;
before(async () => {
  out = mkdtempSync(join(tmpdir(), 'kelo-voice-origin-'));
  execFileSync(join(UI, 'node_modules/.bin/vite'), ['build', '--logLevel', 'error', '--outDir', out, '--emptyOutDir'], {
    cwd: UI,
    env: { ...process.env, KELO_VOICE_ORIGIN: ORIGIN },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  server = await startServer(join(out, 'index.html'));
  dir = await startDirectory({ host: HOST });
  browser = await launch(dir.browserArgs);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await dir?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

describe('a page built with a voice origin of its own', () => {
  it('allows that origin in its policy and lists and listens at it, port included', async () => {
    const { page, context, errors } = await openPage(browser, server, {
      query: '?screen=voice',
      answers: { get_snapshot: { ok: true, value: snapshot(1) } },
    });
    try {
      const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
      const connect = csp.split('; ').find((d) => d.startsWith('connect-src '));
      assert.equal(connect, `connect-src 'self' ipc: http://ipc.localhost blob: ${ORIGIN} wss://${HOST}:8443`);
      await page.waitForSelector('[data-c="ws-status"][data-state="open"]');
      const list = dir.requests.find((r) => r.method === 'GET' && r.path === '/api/channels');
      assert.ok(list, 'the channel list was asked for');
      assert.equal(list.host, `${HOST}:8443`);
      assert.deepEqual([...new Set(dir.upgradeHosts)], [`${HOST}:8443`]);
      assert.deepEqual(errors.filter((e) => e.includes('Content Security Policy')), []);
    } finally {
      await context.close();
    }
  });
});
