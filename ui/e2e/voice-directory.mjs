// A fake voice directory on 127.0.0.1: the HTTPS paths and the WebSocket at
// "/ws" that the page speaks, with a throwaway certificate. The browser reaches
// it under the page's own voice host through a host-resolver rule, so the page
// runs with its real addresses and content-security policy.
import { createServer } from 'node:https';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const VOICE_HOST = 'voice.kelo.invalid';

function certificate() {
  const dir = mkdtempSync(join(tmpdir(), 'kelo-voice-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
      '-subj', `/CN=${VOICE_HOST}`, '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-allow-headers': 'content-type',
};

// One text frame from the server (never masked).
function frame(text) {
  const payload = Buffer.from(text);
  let head;
  if (payload.length < 126) head = Buffer.from([0x81, payload.length]);
  else {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 126;
    head.writeUInt16BE(payload.length, 2);
  }
  return Buffer.concat([head, payload]);
}

// Reads the client's masked frames; calls back with each text message.
function reader(onText, onClose) {
  let buf = Buffer.alloc(0);
  return (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      if (buf.length < 2) return;
      const op = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (buf.length < 4) return;
        len = buf.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (buf.length < 10) return;
        len = Number(buf.readBigUInt64BE(2));
        at = 10;
      }
      if (buf.length < at + 4 + len) return;
      const mask = buf.subarray(at, at + 4);
      const data = Buffer.from(buf.subarray(at + 4, at + 4 + len));
      for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
      buf = buf.subarray(at + 4 + len);
      if (op === 0x1) onText(data.toString());
      else if (op === 0x8) onClose();
    }
  };
}

/**
 * Starts the directory. `options.host`: the voice host the browser sends to it
 * (the default build's one unless given); `options.channels`: the starting list; `options.hang`:
 * accept connections but never answer a WebSocket upgrade. Everything the page
 * sends is recorded in `requests` (HTTP) and `messages` (socket).
 */
export async function startDirectory(options = {}) {
  const dir = {
    channels: options.channels ?? [],
    requests: [],
    messages: [],
    sockets: new Set(),
    upgrades: 0,
    upgradeHosts: [],
    // When each upgrade came and each unanswered one was closed, as this side saw it.
    upgradeTimes: [],
    closeTimes: [],
    refused: [],
    held: [],
    holdList: false,
    nextRequest: 1,
    /** Answers the next join of a channel with this reply instead of the default. */
    joinReply: null,
    send(message) {
      for (const s of dir.sockets) s.write(frame(JSON.stringify(message)));
    },
    releaseList(channels) {
      for (const res of dir.held.splice(0)) answer(res, 200, { channels });
    },
    async waitFor(predicate, what, ms = 8000) {
      const until = Date.now() + ms;
      while (Date.now() < until) {
        if (predicate()) return;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error(`voice directory: timed out waiting for ${what}`);
    },
  };

  function answer(res, status, body) {
    res.writeHead(status, { 'content-type': 'application/json', ...CORS });
    res.end(JSON.stringify(body));
  }

  const token = (channel) => ({ token: `tok-${channel.id}`, livekitUrl: `wss://${VOICE_HOST}/rtc`, channel });

  const server = createServer(certificate(), (req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS);
        res.end();
        return;
      }
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const path = req.url;
      dir.requests.push({ method: req.method, path, body, contentType: req.headers['content-type'] ?? null, host: req.headers.host });
      if (req.method === 'GET' && path === '/api/channels') {
        if (dir.holdList) dir.held.push(res);
        else answer(res, 200, { channels: dir.channels });
        return;
      }
      if (req.method !== 'POST') return answer(res, 404, {});
      if (path === '/api/channels') {
        const channel = {
          id: `c${dir.channels.length + 1}`, name: body.name, mode: body.mode, ownerId: body.clientId, system: false,
          maxParticipants: body.maxParticipants, participants: [{ id: body.clientId, callsign: body.callsign }],
        };
        dir.channels.push(channel);
        return answer(res, 200, token(channel));
      }
      let m = path.match(/^\/api\/channels\/([^/]+)\/join$/);
      if (m) {
        const channel = dir.channels.find((c) => c.id === decodeURIComponent(m[1]));
        if (dir.joinReply) {
          const [status, reply] = dir.joinReply;
          dir.joinReply = null;
          return answer(res, status, reply);
        }
        if (!channel) return answer(res, 404, { error: 'channel_not_found' });
        if (channel.mode === 'request' && channel.ownerId !== body.clientId) {
          return answer(res, 200, { status: 'pending', requestId: `r${dir.nextRequest++}` });
        }
        if (channel.mode === 'password' && channel.ownerId !== body.clientId && body.password !== channel.password) {
          return answer(res, 403, { error: 'wrong_password' });
        }
        return answer(res, 200, token(channel));
      }
      m = path.match(/^\/api\/channels\/([^/]+)\/delete$/);
      if (m) {
        dir.channels = dir.channels.filter((c) => c.id !== decodeURIComponent(m[1]));
        return answer(res, 200, {});
      }
      if (/^\/api\/requests\/[^/]+\/(cancel|approve|reject)$/.test(path)) return answer(res, 200, {});
      return answer(res, 404, {});
    });
  });

  server.on('upgrade', (req, socket) => {
    dir.upgrades += 1;
    dir.upgradeHosts.push(req.headers.host);
    dir.upgradeTimes.push(Date.now());
    if (options.hang) {
      // Never answered: the page's socket stays connecting until the page gives up on it.
      socket.on('close', () => dir.closeTimes.push(Date.now()));
      return;
    }
    if (req.url !== '/ws') {
      dir.refused.push(req.url);
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    dir.sockets.add(socket);
    const drop = () => {
      dir.sockets.delete(socket);
      socket.destroy();
    };
    socket.on('data', reader((text) => dir.messages.push(JSON.parse(text)), drop));
    socket.on('close', () => dir.sockets.delete(socket));
    socket.on('error', () => dir.sockets.delete(socket));
  });

  const open = new Set();
  server.on('connection', (s) => {
    open.add(s);
    s.on('close', () => open.delete(s));
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  dir.port = server.address().port;
  /** Chromium switches that send the voice host (whatever port the page asks for) to this directory. */
  dir.argsFor = (host) => [`--host-resolver-rules=MAP ${host} 127.0.0.1:${dir.port}`, '--ignore-certificate-errors'];
  dir.browserArgs = dir.argsFor(options.host ?? VOICE_HOST);
  dir.close = () =>
    new Promise((resolve) => {
      for (const s of open) s.destroy();
      server.close(resolve);
    });
  return dir;
}
