// Runs the built page in Debian's Chromium with a fake shell injected before
// any page script, served from a loopback server that the tests start.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const pagePath = fileURLToPath(new URL('../dist/index.html', import.meta.url));

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/** Serves the built page (or the document at `path`, a build of its own). */
export async function startServer(path = pagePath) {
  const html = await readFile(path);
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/' || req.url.startsWith('/index.html') || req.url.startsWith('/?')) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(html);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, requests, close: () => new Promise((r) => server.close(r)), html };
}

export async function launch(extraArgs = []) {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...extraArgs] });
}

/**
 * The fake shell. Each launcher command answers from `answers` (a reply
 * record, or "hold" to keep it pending until the test releases it); every
 * call is recorded in order.
 */
function installFakeShell(setup) {
  const fake = {
    calls: [],
    windowCalls: [],
    listeners: new Map(),
    nextId: 1,
    held: new Map(),
    answers: {
      get_snapshot: { ok: true, value: null },
      ...(setup.answers || {}),
    },
    windowState: { is_maximized: false, is_fullscreen: false },
    emit(event, payload) {
      for (const [id, entry] of fake.listeners) {
        if (entry.event === event) entry.callback({ event, id, payload });
      }
    },
    release(name, reply) {
      const queue = fake.held.get(name) || [];
      const resolve = queue.shift();
      if (resolve) resolve(reply);
      return Boolean(resolve);
    },
  };
  window.__fake = fake;
  if (setup.noShell) return;
  window.__KELO_SHELL__ = {
    invoke(name, args) {
      fake.calls.push({ name, args: JSON.parse(JSON.stringify(args)), listening: [...fake.listeners.values()].map((l) => l.event) });
      const answer = fake.answers[name] ?? { ok: true, value: null };
      if (answer === 'hold') {
        return new Promise((resolve) => {
          const queue = fake.held.get(name) || [];
          queue.push(resolve);
          fake.held.set(name, queue);
        });
      }
      return Promise.resolve(answer);
    },
    listen(event, target, callback) {
      if (setup.listenFails) return Promise.resolve({ ok: false, error: 'listen refused' });
      const id = fake.nextId++;
      fake.listeners.set(id, { event, target, callback });
      return Promise.resolve({ ok: true, value: id });
    },
    unlisten(event, id) {
      fake.listeners.delete(id);
      return Promise.resolve({ ok: true, value: null });
    },
    window(op, args) {
      fake.windowCalls.push({ op, args: JSON.parse(JSON.stringify(args)) });
      if (op in fake.windowState) return Promise.resolve({ ok: true, value: fake.windowState[op] });
      if (op === 'set_fullscreen') fake.windowState.is_fullscreen = Boolean(args.on);
      if (op === 'toggle_maximize') fake.windowState.is_maximized = !fake.windowState.is_maximized;
      return Promise.resolve({ ok: true, value: null });
    },
  };
}

/**
 * A new page with the fake shell. `setup`: answers, noShell, listenFails,
 * languages (the browser's preferred languages), query (the address's search),
 * entry (the stored intro choice, "off" unless given), init (a script run
 * before the page's own).
 */
export async function openPage(browser, server, setup = {}) {
  const context = await browser.newContext({
    locale: (setup.languages && setup.languages[0]) || 'en-US',
    viewport: { width: 1600, height: 900 },
    userAgent: setup.userAgent,
  });
  if (setup.languages) {
    await context.addInitScript((langs) => {
      Object.defineProperty(navigator, 'languages', { get: () => langs });
      Object.defineProperty(navigator, 'language', { get: () => langs[0] });
    }, setup.languages);
  }
  await context.addInitScript(installFakeShell, setup);
  // Pages start without the entry intro unless a test asks for one: `entry`
  // is the stored choice, null for a first start with nothing stored.
  await context.addInitScript((entry) => {
    try {
      if (entry !== null && !sessionStorage.getItem('kelo-test-entry')) {
        sessionStorage.setItem('kelo-test-entry', '1');
        localStorage.setItem('launcher.entry', entry);
      }
    } catch {
      // a document without storage (about:blank) has nothing to set
    }
  }, setup.entry === undefined ? 'off' : setup.entry);
  if (setup.init) await context.addInitScript(setup.init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(server.url + (setup.query || ''));
  await page.waitForFunction(() => document.documentElement.classList.contains('started'));
  return { page, context, errors };
}

/** A complete snapshot with every key, shaped as the core writes it. */
export function snapshot(seq, over = {}) {
  return {
    seq,
    launcher: {
      version: '0.1.5',
      diagnostics: false,
      self_update: false,
      update: null,
      checked: false,
      check_failed: false,
      checking: false,
      checked_at: null,
      installing: false,
      install_failed: false,
      required: null,
      ru_relay_available: false,
      battleye_relay_supported: false,
      battleye_relay_active: false,
      battleye_relay_managed: false,
      vpn_bypass_supported: false,
      vpn_bypass: null,
    },
    settings: {
      profile_name: null,
      language: null,
      server_id: 'alpha',
      auto_update: false,
      steam_restart_auto: false,
      auto_download_mods: true,
      mods_consent: false,
      ru_relay: false,
      vpn_bypass: false,
      ...(over.settings || {}),
    },
    config_error: null,
    catalog_problem: null,
    catalog_outdated: false,
    catalog_newer_format: false,
    servers: [
      { id: 'alpha', name: 'Alpha', address: '127.0.0.1:2302', live: null, checked: false, has_passport: true },
      { id: 'beta', name: 'Beta', address: '127.0.0.1:2402', live: null, checked: false, has_passport: true },
    ],
    readiness: null,
    launch_problem: null,
    game_running: false,
    resting: false,
    launching: false,
    steam_restart_warning: false,
    steam_restarting: false,
    mods_job: { supported: false, running: false, items: [], problem: null, steam_starting: false },
    mod_check: null,
    checkup: null,
    last_link: null,
    steam_account: null,
    sign_in: { available: true, state: 'SIGNED_OUT', problem: null },
    news: {
      posts: [],
      site: { loaded: false, outdated: false, problem: null },
      steam: { loaded: false, outdated: false, problem: null },
      loading: false,
    },
    played: null,
    staff: null,
    weather: null,
    queue: null,
    next_restart_at: null,
    ...Object.fromEntries(Object.entries(over).filter(([k]) => k !== 'settings')),
  };
}

/** A server's answer as the core records it: "Alpha" on Chernarus, by day, so the clock's second line names the coming sunset. */
export const aliveAlpha = {
  name: 'Alpha',
  map: 'chernarusplus',
  players: 31,
  max_players: 60,
  ping_ms: 42,
  version: '1.28',
  world_time: { minute: 845, day_speed_x10: 60, night_speed_x10: 20 },
};

export function readiness(serverId, notice, over = {}) {
  return {
    server_id: serverId,
    state: notice.code === 'READY' ? 'READY' : 'MODS_NOT_READY',
    notice,
    mods: [],
    server: null,
    mods_incomplete: false,
    client_version: '1.28',
    version_unchecked: false,
    steam_login_unchecked: false,
    passport: { kind: 'NONE' },
    ...over,
  };
}

// Starts the loopback server and Chromium before a test file's tests and closes both after them;
// `use` is handed the two as soon as they run.
export function useBrowser(use) {
  let browser;
  let server;
  before(async () => {
    server = await startServer();
    browser = await launch();
    use(browser, server);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
