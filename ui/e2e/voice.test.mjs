// The Voice page and the voice client in Chromium, against the fake voice
// directory on 127.0.0.1 and the fake shell's native voice commands.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launch, openPage, snapshot, startServer } from './harness.mjs';
import { startDirectory } from './voice-directory.mjs';

const SHOTS = fileURLToPath(new URL('../test-results/', import.meta.url));
mkdirSync(SHOTS, { recursive: true });

const ME = 'u-0123456789ab';
const SECRET = 'f'.repeat(48);
const NATIVE = { voice_native_supported: { ok: true, value: true } };

const channel = (id, name, over = {}) => ({
  id,
  name,
  mode: 'open',
  ownerId: 'u-other',
  system: false,
  maxParticipants: 8,
  participants: [],
  ...over,
});

let browser;
let server;
let dir;
before(async () => {
  server = await startServer();
  dir = await startDirectory();
  browser = await launch(dir.browserArgs);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await dir?.close();
});
beforeEach(() => {
  dir.channels = [];
  dir.requests = [];
  dir.messages = [];
  dir.joinReply = null;
  dir.holdList = false;
  dir.nextRequest = 1;
});

/** A storage preset run before the page's scripts, once per test. */
function storage(entries) {
  return `(() => {
    if (sessionStorage.getItem('kelo-voice-preset')) return;
    sessionStorage.setItem('kelo-voice-preset', '1');
    const entries = ${JSON.stringify(entries)};
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  })();`;
}

async function withVoice(setup, fn) {
  // `from`: the screen the page starts on before the player moves to Voice.
  const { answers = {}, store = {}, profile = 'Scout', from = null } = setup;
  const { page, context, errors } = await openPage(browser, server, {
    query: `?screen=${from ?? 'voice'}`,
    init: storage({ 'kelo.voice.clientId': ME, 'kelo.voice.clientSecret': SECRET, ...store }),
    answers: {
      get_snapshot: { ok: true, value: snapshot(1, { settings: { profile_name: profile } }) },
      ...answers,
    },
  });
  try {
    if (from) {
      await page.waitForSelector(`[data-c="screen-${from}"]`);
      await page.click('[data-nav="voice"]');
    }
    await page.waitForSelector('[data-c="voice-page"]');
    await fn(page);
    // Chromium reports the machine's missing sound card through the console.
    const real = errors.filter(
      (e) => !e.includes('favicon') && !e.includes('404') && !e.includes('[KELO Voice]') && !e.startsWith('The AudioContext encountered an error'),
    );
    assert.deepEqual(real, []);
  } finally {
    await context.close();
  }
}

const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const txt = async (page, sel) => ((await page.textContent(sel)) ?? '').replace(/\s+/g, ' ').trim();
const wsOpen = (page) => page.waitForSelector('[data-c="ws-status"][data-state="open"]');
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const posts = (path) => dir.requests.filter((r) => r.method === 'POST' && r.path === path);

async function enterOpenChannel(page) {
  await page.click('[data-c="channel"][data-id="open1"] [data-c="join"]');
  await page.waitForSelector('[data-c="room-name"]');
}

describe('voice client', () => {
  it('keeps a stored client secret of 32 characters and replaces one of 31 with a new stored one', async () => {
    for (const { secret, kept } of [
      { secret: 'a'.repeat(31), kept: false },
      { secret: 'b'.repeat(32), kept: true },
    ]) {
      dir.messages = [];
      await withVoice({ store: { 'kelo.voice.clientSecret': secret } }, async (page) => {
        await dir.waitFor(() => dir.messages.length > 0, 'the auth message');
        const auth = dir.messages[0];
        assert.deepEqual(Object.keys(auth), ['type', 'clientId', 'clientSecret']);
        assert.equal(auth.clientId, ME);
        if (kept) assert.equal(auth.clientSecret, secret);
        else assert.match(auth.clientSecret, /^[0-9a-f]{48}$/);
        assert.equal(await page.evaluate(() => localStorage.getItem('kelo.voice.clientSecret')), auth.clientSecret);
      });
    }
  });

  it('drops a channel list over HTTP that arrives after one from the socket, and shows names as text', async () => {
    dir.holdList = true;
    await withVoice({}, async (page) => {
      await dir.waitFor(() => dir.messages.length > 0 && dir.held.length > 0, 'the socket and the held list');
      dir.send({
        type: 'snapshot',
        channels: [channel('a', '<b>Squad</b>')],
        pendingForOwner: [],
        myPendingRequests: [],
      });
      await page.waitForSelector('[data-c="channel"][data-id="a"]');
      dir.releaseList([channel('old', 'Stale')]);
      await dir.waitFor(() => dir.held.length === 0, 'the list answer');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.locator('[data-c="channel-name"]').allTextContents(), ['<b>Squad</b>']);
      assert.equal(await page.locator('[data-c="channel"] b b').count(), 0);
    });
  });

  it('own join request: waits, is declined, then an approval enters the room through the native back end', async () => {
    dir.channels = [channel('req', 'Den', { mode: 'request' }), channel('open1', 'Lobby')];
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      const card = '[data-c="channel"][data-id="req"]';
      assert.equal(await txt(page, `${card} [data-c="join"]`), 'Request access');
      await page.click(`${card} [data-c="join"]`);
      await page.waitForSelector(`${card} [data-c="waiting"]`);
      const join = posts('/api/channels/req/join')[0];
      assert.deepEqual(Object.keys(join.body), ['callsign', 'clientId', 'clientSecret']);
      assert.deepEqual(join.body, { callsign: 'Scout', clientId: ME, clientSecret: SECRET });
      assert.equal(join.contentType, 'application/json');
      assert.equal(await txt(page, `${card} [data-c="cancel-request"]`), 'Cancel request');
      // Other channels stay joinable while the request waits.
      assert.equal(await page.isEnabled('[data-c="channel"][data-id="open1"] [data-c="join"]'), true);

      dir.send({ type: 'request_approved', requestId: 'r-someone-else', token: 't', livekitUrl: 'wss://x', channel: channel('req', 'Den') });
      dir.send({ type: 'request_rejected', requestId: 'r1' });
      await page.waitForSelector('[data-c="voice-error"]');
      assert.equal(await txt(page, '[data-c="voice-error"]'), 'Request declined');
      assert.equal(await page.locator(`${card} [data-c="waiting"]`).count(), 0);
      assert.deepEqual(await calls(page, 'voice_native_connect'), []);

      await page.click(`${card} [data-c="join"]`);
      await page.waitForSelector(`${card} [data-c="waiting"]`);
      assert.equal(await page.locator('[data-c="voice-error"]').count(), 0);
      dir.send({ type: 'request_approved', requestId: 'r2', token: 'tok-req', livekitUrl: 'wss://media.test', channel: channel('req', 'Den') });
      await page.waitForSelector('[data-c="room-name"]');
      assert.equal(await txt(page, '[data-c="room-name"]'), 'Den');
      assert.deepEqual(await calls(page, 'voice_native_connect'), [
        { url: 'wss://media.test', token: 'tok-req', muted: false, deafened: false, inputDevice: '', outputDevice: '', volumes: {} },
      ]);
      assert.equal(await txt(page, `${card} [data-c="leave"]`), 'Leave');
      await page.screenshot({ path: `${SHOTS}voice-room.png` });
    });
  });

  it('without the native back end the page enters rooms itself; an unreachable room shows the reason', async () => {
    dir.channels = [channel('open1', 'Lobby')];
    dir.refused = [];
    await withVoice({}, async (page) => {
      await wsOpen(page);
      await page.click('[data-c="channel"][data-id="open1"] [data-c="join"]');
      await page.waitForSelector('[data-c="voice-error"]', { timeout: 20000 });
      const line = await txt(page, '[data-c="voice-error"]');
      assert.match(line, /^Could not connect to channel \(.+\)$/);
      assert.doesNotMatch(line, /tok-open1/);
      assert.ok(dir.refused.some((path) => path.startsWith('/rtc')), JSON.stringify(dir.refused));
      assert.deepEqual(await calls(page, 'voice_native_connect'), []);
      assert.equal(await page.locator('[data-c="room-name"]').count(), 0);
    });
  });

  it('a request still waiting keeps the socket after the page closes; its approval enters the room and shows the bar', async () => {
    dir.channels = [channel('req', 'Den', { mode: 'request' })];
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      await page.click('[data-c="channel"][data-id="req"] [data-c="join"]');
      await page.waitForSelector('[data-c="waiting"]');
      await page.click('[data-c="nav-news"]');
      await page.waitForSelector('[data-c="voice-page"]', { state: 'detached' });
      await page.waitForTimeout(200);
      assert.equal(dir.sockets.size, 1);
      dir.send({ type: 'request_approved', requestId: 'r1', token: 'tok-req', livekitUrl: 'wss://media.test', channel: channel('req', 'Den') });
      await page.waitForSelector('[data-c="voice-bar"]');
      assert.equal(await txt(page, '[data-c="vbar-channel"]'), 'Den');
    });
  });

  it('lets the server decide a channel without a readable limit, fails an approval without room access, and skips a null member', async () => {
    const free = { ...channel('free', 'Free', { participants: [{ id: 'u-rook', callsign: 'Rook' }] }) };
    delete free.maxParticipants;
    dir.channels = [free, channel('req', 'Den', { mode: 'request' })];
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      const card = '[data-c="channel"][data-id="free"]';
      await page.waitForSelector(card);
      assert.equal(await txt(page, `${card} [data-c="slots-tag"]`), '1');
      assert.equal(await page.isEnabled(`${card} [data-c="join"]`), true);

      const den = '[data-c="channel"][data-id="req"]';
      await page.click(`${den} [data-c="join"]`);
      await page.waitForSelector(`${den} [data-c="waiting"]`);
      dir.send({ type: 'request_approved', requestId: 'r1', channel: channel('req', 'Den') });
      await page.waitForSelector('[data-c="voice-error"]');
      assert.equal(await txt(page, '[data-c="voice-error"]'), 'Could not connect to channel');
      assert.equal(await page.locator(`${den} [data-c="waiting"]`).count(), 0);
      assert.deepEqual(await calls(page, 'voice_native_connect'), []);

      await page.click(`${card} [data-c="join"]`);
      await page.waitForSelector('[data-c="room-name"]');
      const member = (id, callsign, isLocal) => ({ id, callsign, isLocal, speaking: false, muted: false });
      await emit(page, 'voice-native-event', { kind: 'members', members: [member(ME, 'Scout', true), null, member('u-rook', 'Rook', false)] });
      await page.waitForSelector('[data-c="member"][data-id="u-rook"]');
      assert.equal(await page.locator('[data-c="member"]').count(), 2);
    });
  });

  it('shows lists from the server that name an entry twice, each entry once', async () => {
    const twice = { id: 'u-rook', callsign: 'Rook' };
    dir.channels = [channel('b', 'Bravo')];
    const devices = {
      voice_native_list_devices: {
        ok: true,
        value: { inputs: [{ deviceId: 'mic', label: 'Desk' }, { deviceId: 'mic', label: 'Desk' }], outputs: [] },
      },
    };
    await withVoice({ answers: { ...NATIVE, ...devices } }, async (page) => {
      await wsOpen(page);
      dir.send({
        type: 'snapshot',
        channels: [channel('a', 'Alpha', { participants: [twice, twice] }), channel('a', 'Alpha again'), channel('b', 'Bravo')],
        pendingForOwner: [
          { id: 'q1', requesterCallsign: 'Rook', channelName: 'Alpha' },
          { id: 'q1', requesterCallsign: 'Rook', channelName: 'Alpha' },
        ],
        myPendingRequests: [],
      });
      await page.waitForSelector('[data-c="channel"][data-id="b"]');
      assert.deepEqual(await page.locator('[data-c="channel-name"]').allTextContents(), ['Alpha', 'Bravo']);
      assert.deepEqual(await page.locator('[data-c="channel"][data-id="a"] [data-c="pill"]').allTextContents(), ['Rook']);
      assert.equal(await page.locator('[data-c="request"]').count(), 1);

      await page.click('[data-c="channel"][data-id="b"] [data-c="join"]');
      await page.waitForSelector('[data-c="room-name"]');
      const member = (id, callsign, isLocal) => ({ id, callsign, isLocal, speaking: false, muted: false });
      await emit(page, 'voice-native-event', {
        kind: 'members',
        members: [member(ME, 'Scout', true), member('u-rook', 'Rook', false), member('u-rook', 'Rook', false)],
      });
      await page.waitForSelector('[data-c="member"][data-id="u-rook"]');
      assert.equal(await page.locator('[data-c="member"]').count(), 2);

      await page.click('[data-c="picker-input"]');
      await page.waitForSelector('[data-c="list-input"]');
      assert.deepEqual(await page.locator('[data-c="list-input"] [role="option"]').allTextContents(), ['System default', 'Desk']);
    });
  });

  it('join requests for the owner: listed once, allowed and declined', async () => {
    await withVoice({}, async (page) => {
      await wsOpen(page);
      const request = (id, who) => ({ type: 'join_request', request: { id, requesterCallsign: who, channelName: 'Den' } });
      dir.send(request('q1', 'Rook'));
      dir.send(request('q1', 'Rook'));
      dir.send(request('q2', 'Pawn'));
      await page.waitForSelector('[data-c="request"][data-id="q2"]');
      assert.deepEqual(
        (await page.locator('[data-c="request"] span').allTextContents()).map((s) => s.trim()),
        ['Rook asks to join “Den”', 'Pawn asks to join “Den”'],
      );
      await page.click('[data-c="request"][data-id="q1"] [data-c="approve"]');
      await page.click('[data-c="request"][data-id="q2"] [data-c="reject"]');
      await dir.waitFor(() => posts('/api/requests/q2/reject').length === 1, 'the decline');
      assert.equal(posts('/api/requests/q1/approve').length, 1);
      assert.equal(await page.locator('[data-c="requests"]').count(), 0);
    });
  });

  it('creates a channel with the form and enters it; the submit waits for a name and, in password mode, a password', async () => {
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      await page.click('[data-c="create-toggle"]');
      assert.equal(await page.isDisabled('[data-c="create-submit"]'), true);
      await page.fill('[data-c="form-name"]', '  Night Watch ');
      await page.click('[data-c="mode-password"]');
      assert.equal(await page.isDisabled('[data-c="create-submit"]'), true);
      await page.fill('[data-c="form-password"]', 'hunter2');
      await page.locator('[data-c="form-slots"]').fill('5');
      await page.click('[data-c="create-submit"]');
      await page.waitForSelector('[data-c="room-name"]');
      const body = posts('/api/channels')[0].body;
      assert.deepEqual(Object.keys(body), ['name', 'mode', 'password', 'maxParticipants', 'callsign', 'clientId', 'clientSecret']);
      assert.deepEqual(body, {
        name: '  Night Watch ', mode: 'password', password: 'hunter2', maxParticipants: 5, callsign: 'Scout', clientId: ME, clientSecret: SECRET,
      });
      assert.equal(await page.locator('[data-c="create-form"]').count(), 0);
    });
  });

  it('keeps the create form as typed when the new channel\'s room could not be entered', async () => {
    const refused = { voice_native_connect: { ok: false, error: 'the room did not answer' } };
    await withVoice({ answers: { ...NATIVE, ...refused } }, async (page) => {
      await wsOpen(page);
      await page.click('[data-c="create-toggle"]');
      await page.fill('[data-c="form-name"]', 'Night Watch');
      await page.click('[data-c="create-submit"]');
      await page.waitForSelector('[data-c="voice-error"]');
      assert.equal(await txt(page, '[data-c="voice-error"]'), 'Could not connect to channel (the room did not answer)');
      assert.equal(await page.locator('[data-c="create-form"]').count(), 1);
      assert.equal(await page.inputValue('[data-c="form-name"]'), 'Night Watch');
    });
  });

  it('rounds, clamps and stores member volumes, sends them, and keeps them while deafened', async () => {
    dir.channels = [channel('open1', 'Lobby')];
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      await enterOpenChannel(page);
      await emit(page, 'voice-native-event', {
        kind: 'members',
        members: [
          { id: ME, callsign: 'Scout', isLocal: true, speaking: false, muted: false },
          { id: 'u-two', callsign: 'Two', isLocal: false, speaking: true, muted: false },
        ],
      });
      await page.waitForSelector('[data-c="member"][data-id="u-two"]');
      assert.equal(await page.locator(`[data-c="member"][data-id="${ME}"] [data-c="volume-slider"]`).count(), 0);
      assert.equal(await txt(page, '[data-c="member"][data-id="u-two"] [data-c="volume"]'), '100%');
      for (const [given, stored] of [[250, 200], [2.6, 3], [-5, 0]]) {
        await page.evaluate((v) => window.__voiceVolume('u-two', v), given);
        assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kelo.voice.volumes'))), { 'u-two': stored });
        assert.equal(await txt(page, '[data-c="member"][data-id="u-two"] [data-c="volume"]'), `${stored}%`);
      }
      assert.deepEqual((await calls(page, 'voice_native_set_volume')).map((a) => a.pct), [200, 3, 0]);
      await page.click('[data-c="audio"]');
      assert.deepEqual(await calls(page, 'voice_native_set_deafen'), [{ deafened: true }]);
      assert.equal(await txt(page, '[data-c="mic"]'), 'Mic off');
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kelo.voice.volumes'))), { 'u-two': 0 });
      // Un-muting while deafened lifts both, deafen first.
      await page.click('[data-c="mic"]');
      assert.equal(await txt(page, '[data-c="mic"]'), 'Mic');
      assert.equal(await txt(page, '[data-c="audio"]'), 'Audio');
      const order = await page.evaluate(() =>
        window.__fake.calls.filter((c) => c.name === 'voice_native_set_deafen' || c.name === 'voice_native_set_mute').map((c) => [c.name, c.args]),
      );
      assert.deepEqual(order.slice(-2), [['voice_native_set_deafen', { deafened: false }], ['voice_native_set_mute', { muted: false }]]);
    });
  });

  it('replaces a stored device choice that names a listed label, with or without the plug suffix, by its id', async () => {
    const lists = {
      inputs: [{ deviceId: 'hw:1,0', label: 'USB Mic (plughw)' }, { deviceId: 'hw:2,0', label: 'Headset' }],
      outputs: [{ deviceId: 'hw:0,0', label: 'Speakers' }],
    };
    await withVoice(
      {
        answers: { ...NATIVE, voice_native_list_devices: { ok: true, value: lists } },
        store: { 'kelo.voice.inputId': 'USB Mic', 'kelo.voice.outputId': 'Speakers' },
      },
      async (page) => {
        await page.waitForFunction(() => localStorage.getItem('kelo.voice.inputId') === 'hw:1,0');
        assert.equal(await page.evaluate(() => localStorage.getItem('kelo.voice.outputId')), 'hw:0,0');
        assert.equal(await txt(page, '[data-c="picker-input"] .cap'), 'USB Mic (plughw)');
        assert.equal(await txt(page, '[data-c="picker-output"] .cap'), 'Speakers');
        await page.click('[data-c="picker-input"]');
        await page.click('[data-c="list-input"] [data-id=""]');
        assert.equal(await page.evaluate(() => localStorage.getItem('kelo.voice.inputId')), null);
        assert.equal(await txt(page, '[data-c="picker-input"] .cap'), 'System default');
      },
    );
  });

  it('microphone test: levels of the running test only, a refused start shows the microphone error', async () => {
    await withVoice({ answers: { ...NATIVE, voice_native_list_devices: { ok: true, value: { inputs: [{ deviceId: 'hw:3', label: 'Mic' }], outputs: [] } } }, store: { 'kelo.voice.inputId': 'hw:3' } }, async (page) => {
      await page.click('[data-c="mic-test"]');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'voice_native_mic_test_start'));
      assert.deepEqual(await calls(page, 'voice_native_mic_test_start'), [{ deviceName: 'hw:3' }]);
      await emit(page, 'voice-native-mic-level', 42);
      await page.waitForSelector('[data-c="meter"][data-level="42"]');
      assert.equal(await txt(page, '[data-c="mic-test"]'), 'Stop test');
      await page.click('[data-c="mic-test"]');
      await page.waitForSelector('[data-c="meter"][data-level="0"]');
      assert.equal((await calls(page, 'voice_native_mic_test_stop')).length, 1);
      await emit(page, 'voice-native-mic-level', 77);
      await page.waitForTimeout(100);
      assert.equal(await page.getAttribute('[data-c="meter"]', 'data-level'), '0');

      await page.evaluate(() => (window.__fake.answers.voice_native_mic_test_start = { ok: false, error: 'no capture device' }));
      await page.click('[data-c="mic-test"]');
      await page.waitForSelector('[data-c="voice-error"]');
      assert.equal(await txt(page, '[data-c="voice-error"]'), 'Microphone access denied');
      assert.equal(await txt(page, '[data-c="mic-test"]'), 'Test microphone');
    });
  });

  it('Escape closes a device list, then the create form, then a password form, then leaves the screen', async () => {
    dir.channels = [channel('pw', 'Vault', { mode: 'password' })];
    await withVoice({}, async (page) => {
      await wsOpen(page);
      await page.click('[data-c="channel"][data-id="pw"] [data-c="join"]');
      await page.waitForSelector('[data-c="password-form"]');
      await page.click('[data-c="create-toggle"]');
      await page.click('[data-c="picker-input"]');
      await page.waitForSelector('[data-c="list-input"]');
      const open = () =>
        page.evaluate(() => ({
          list: !!document.querySelector('[role="listbox"]'),
          create: !!document.querySelector('[data-c="create-form"]'),
          password: !!document.querySelector('[data-c="password-form"]'),
          screen: document.documentElement.dataset.screen ?? 'home',
        }));
      const steps = [];
      for (let i = 0; i < 4; i++) {
        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press('Escape');
        await page.waitForTimeout(50);
        steps.push(await open());
      }
      assert.deepEqual(steps, [
        { list: false, create: true, password: true, screen: 'voice' },
        { list: false, create: false, password: true, screen: 'voice' },
        { list: false, create: false, password: false, screen: 'voice' },
        { list: false, create: false, password: false, screen: 'home' },
      ]);
    });
  });

  it('after a move from Mods or News, Escape closes the create form before it leaves the screen', async () => {
    for (const from of ['mods', 'news']) {
      await withVoice({ from }, async (page) => {
        await wsOpen(page);
        // The screen left behind has faded out by now.
        await page.waitForTimeout(400);
        await page.click('[data-c="create-toggle"]');
        await page.waitForSelector('[data-c="create-form"]');
        await page.keyboard.press('Escape');
        await page.waitForTimeout(50);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.screen), 'voice', `from ${from}`);
        assert.equal(await page.locator('[data-c="create-form"]').count(), 0, `from ${from}`);
      });
    }
  });

  it('the voice bar stands in for the page on other screens while in a room, and leaving closes the socket', async () => {
    dir.channels = [channel('open1', 'Lobby')];
    await withVoice({ answers: NATIVE }, async (page) => {
      await wsOpen(page);
      await enterOpenChannel(page);
      assert.equal(await page.locator('[data-c="voice-bar"]').count(), 0);
      await page.click('[data-c="nav-news"]');
      await page.waitForSelector('[data-c="voice-bar"]');
      assert.equal(await txt(page, '[data-c="vbar-channel"]'), 'Lobby');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('has-vbar')), true);
      // The room keeps the directory socket open without the page.
      await page.waitForTimeout(200);
      assert.equal(dir.sockets.size, 1);
      await page.screenshot({ path: `${SHOTS}voice-bar.png` });
      await page.click('[data-c="vbar-leave"]');
      await page.waitForSelector('[data-c="voice-bar"]', { state: 'detached' });
      await dir.waitFor(() => dir.sockets.size === 0, 'the socket to close');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('has-vbar')), false);
      assert.ok((await calls(page, 'voice_native_disconnect')).length >= 1);
    });
  });
});

describe('voice directory that never answers', () => {
  let silent;
  let slowBrowser;
  before(async () => {
    silent = await startDirectory({ hang: true });
    slowBrowser = await launch(silent.browserArgs);
  });
  after(async () => {
    await slowBrowser?.close();
    await silent?.close();
  });

  it('closes a socket still connecting after 6 s, shows the server as unavailable and retries 3 s later', async () => {
    const { page, context } = await openPage(slowBrowser, server, { query: '?screen=voice' });
    try {
      // The times are the directory's own, so a slow start of the page cannot shift them.
      await silent.waitFor(() => silent.upgrades === 1, 'the first upgrade');
      await page.waitForSelector('[data-c="ws-status"][data-state="offline"]', { timeout: 15000 });
      assert.equal(await txt(page, '[data-c="ws-text"]'), 'Voice server unavailable');
      assert.equal(await page.isDisabled('[data-c="create-toggle"]'), true);
      await silent.waitFor(() => silent.upgrades === 2 && silent.closeTimes.length >= 1, 'the retry', 10000);
      const [first, retry] = silent.upgradeTimes;
      const closed = silent.closeTimes[0];
      assert.ok(closed - first >= 5000, `closed after ${closed - first} ms`);
      assert.ok(retry - closed >= 2000, `retried after ${retry - closed} ms`);
      // The retry is connecting again, and says so.
      await page.waitForSelector('[data-c="ws-status"][data-state="connecting"]');
      assert.equal(await txt(page, '[data-c="ws-text"]'), 'Connecting…');
    } finally {
      await context.close();
    }
  });
});
