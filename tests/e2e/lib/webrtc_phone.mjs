// A WebRTC phone for the tests: headless Chromium answering the desktop's offer, and the
// webrtc_probe process that holds the desktop's WebRtcSession.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { patient } from './patience.mjs';
import { Program } from './program.mjs';

export const PROBE = path.join(process.env.QUILLON_BUILD_DIR ?? '', 'tests', 'webrtc_probe');

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
      // Raw host addresses instead of mDNS names, so the pair forms on the namespace's addresses.
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
}

// The probe, with its JSON lines kept apart from its log lines.
export class Probe extends Program {
  constructor(env = {}) {
    super(spawn(PROBE, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] }));
  }

  json(key, from = 0) {
    return this.lines
      .slice(from)
      .filter((l) => l.stream === 'stdout' && l.text.startsWith('{'))
      .map((l) => JSON.parse(l.text))
      .filter((o) => key in o);
  }

  async waitJson(key, { from = 0, timeoutMs = 20000 } = {}) {
    await this.waitFor(new RegExp(`^\\{"${key}":`), { stream: 'stdout', from, timeoutMs });
    return this.json(key, from)[0];
  }

  send(obj) {
    this.child.stdin.write(`${JSON.stringify(obj)}\n`);
  }

  // Sends and waits for the probe's {"done":...} answer to it.
  async call(obj) {
    const from = this.mark();
    this.send(obj);
    const key = Object.keys(obj)[0];
    await this.waitFor(new RegExp(`^\\{"done":"${key}"`), { stream: 'stdout', from });
    return this.json('done', from).find((d) => d.done === key);
  }

  async stop() {
    if (this.exited) return;
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await new Promise((r) => this.child.once('exit', r));
    clearTimeout(t);
  }
}

// Page side: answers the offer, keeps what arrives on the channel.
function pageSide() {
  window.received = [];
  window.channels = [];
  window.pc = new RTCPeerConnection({ iceServers: [] });
  pc.onicecandidate = (e) => {
    if (e.candidate) window.phoneCandidate(JSON.stringify(e.candidate.toJSON()));
  };
  pc.ondatachannel = (e) => {
    const ch = e.channel;
    ch.binaryType = 'arraybuffer';
    const info = {
      label: ch.label, ordered: ch.ordered, maxRetransmits: ch.maxRetransmits,
      maxPacketLifeTime: ch.maxPacketLifeTime, protocol: ch.protocol, negotiated: ch.negotiated,
      open: false, closed: false,
    };
    window.channels.push(info);
    ch.onopen = () => { info.open = true; info.openedAt = performance.now(); };
    ch.onclose = () => { info.closed = true; };
    ch.onmessage = (m) => { window.received.push({ at: performance.now(), data: new Uint8Array(m.data) }); };
  };
}

// A phone page of a secure origin with pageSide() in place; its ICE candidates (JSON text) go
// to `onCandidate`.
export async function openPhonePage(browser, onCandidate) {
  const page = await browser.newPage();
  await page.route('http://localhost/**', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>phone</title>' }));
  await page.goto('http://localhost/');
  await page.exposeFunction('phoneCandidate', onCandidate);
  await page.evaluate(pageSide);
  return page;
}

// The page's answer SDP to the desktop's offer.
export function answerOffer(page, offer) {
  return page.evaluate(async (sdp) => {
    await pc.setRemoteDescription({ type: 'offer', sdp });
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    return a.sdp;
  }, offer);
}

// Wires a Chromium page and the probe into one session; resolves once the answer is set.
export async function connect(browser, probe) {
  const page = await browser.newPage();
  // A page of a secure origin (served here, nothing goes out), so WebCodecs is available too.
  await page.route('http://localhost/**', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>phone</title>' }));
  await page.goto('http://localhost/');
  await page.exposeFunction('phoneCandidate', (c) => probe.send({ candidate: c }));
  await page.evaluate(pageSide);
  const offer = await probe.waitJson('offer');
  const answer = await page.evaluate(async (sdp) => {
    await pc.setRemoteDescription({ type: 'offer', sdp });
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    return a.sdp;
  }, offer.offer);
  const done = await probe.call({ answer });
  if (!done.ok) throw new Error(`answer refused: ${done.error}`);
  // Desktop candidates, now and later, go to the page.
  const forwarded = new Set();
  const forward = async () => {
    for (const c of probe.json('candidate')) {
      if (forwarded.has(c.candidate)) continue;
      forwarded.add(c.candidate);
      await page.evaluate((t) => pc.addIceCandidate(JSON.parse(t)).catch((e) => { window.addError = String(e); }), c.candidate).catch(() => {});
    }
  };
  await forward();
  const timer = setInterval(forward, 100);
  return { page, offer: offer.offer, stop: () => clearInterval(timer), forwarded };
}

// Keeps, from now on, how the page's transports end: the DTLS and SCTP transports' states once
// the DTLS transport reads "closed", or the peer connection's state if it goes "disconnected" or
// "failed" first (its ICE consent ran out: the desktop never said that it closed). The page's
// answer must be set.
export function watchTransports(page) {
  return page.evaluate(() => {
    const dtls = pc.sctp.transport;
    window.transportsEnded = new Promise((resolve) => {
      const check = () => {
        if (dtls.state === 'closed') resolve({ dtls: dtls.state, sctp: pc.sctp.state });
        else if (['disconnected', 'failed'].includes(pc.connectionState)) resolve({ dtls: dtls.state, pc: pc.connectionState });
      };
      dtls.addEventListener('statechange', check);
      pc.addEventListener('connectionstatechange', check);
      check();
    });
  });
}
// What watchTransports saw, once the transports have ended.
export function transportsEnd(page) {
  return page.evaluate(() => window.transportsEnded);
}
export const TRANSPORTS_CLOSED = { dtls: 'closed', sctp: 'closed' };

// The packets received so far, from index `from` on, as {at, data} with data a byte array.
export async function packets(page, from = 0) {
  return page.evaluate((f) => window.received.slice(f).map((p) => ({ at: p.at, data: Array.from(p.data) })), from);
}

// Reassembles 0x01 and 0x02 packets into access units, in arrival order of their completion.
export function accessUnits(list) {
  const units = [];
  const partial = new Map();
  for (const { data } of list) {
    const kind = data[0];
    if (kind === 0x01) {
      units.push(Buffer.from(data.slice(1)));
    } else if (kind === 0x02) {
      const [index, count, hi, lo] = data.slice(1, 5);
      const id = (hi << 8) | lo;
      if (!partial.has(id)) partial.set(id, { count, parts: new Map() });
      const p = partial.get(id);
      p.parts.set(index, Buffer.from(data.slice(5)));
      if (p.parts.size === p.count) {
        const ordered = [];
        for (let i = 0; i < p.count; i++) ordered.push(p.parts.get(i));
        units.push(Buffer.concat(ordered));
        partial.delete(id);
      }
    }
  }
  return units;
}

// NAL unit types of an Annex-B access unit.
export function nalTypes(au) {
  const types = [];
  for (let i = 0; i + 3 < au.length; i++) {
    if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1) {
      types.push(au[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

// Decodes the JPEG of a 0x00 packet in the page: its size, the colour at its centre and, for
// each [x, y] of `points`, the colour there.
export async function decodeJpeg(page, bytes, points = []) {
  return page.evaluate(async ([arr, pts]) => {
    const blob = new Blob([new Uint8Array(arr).slice(1)], { type: 'image/jpeg' });
    const bmp = await createImageBitmap(blob);
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    const at = ([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
    return { width: bmp.width, height: bmp.height, centre: at([bmp.width >> 1, bmp.height >> 1]), samples: pts.map(at) };
  }, [bytes, points]);
}

// ffmpeg's view of an H.264 stream (written to `file`): its size, its frame count, the centre
// colour of its last frame, that frame's colour at each [x, y] of `points` and `pixel(x, y)`.
export function decodeH264(units, file, points = []) {
  fs.writeFileSync(file, Buffer.concat(units));
  const [w, h] = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries',
    'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split(',').map(Number);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-f', 'h264', '-i', file, '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
  const frames = raw.length / (w * h * 3);
  const last = raw.subarray((frames - 1) * w * h * 3);
  const at = ([x, y]) => { const o = (y * w + x) * 3; return [last[o], last[o + 1], last[o + 2]]; };
  return { width: w, height: h, frames, centre: at([w >> 1, h >> 1]), samples: points.map(at), pixel: (x, y) => at([x, y]) };
}

// The X display as it is now: a function giving the colour at [x, y] of the full screen.
export function screenPixels() {
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 26 });
  const width = Number(execFileSync('xdpyinfo', { encoding: 'utf8' }).match(/dimensions:\s+(\d+)x/)[1]);
  return ([x, y]) => { const o = (y * width + x) * 3; return [raw[o], raw[o + 1], raw[o + 2]]; };
}

// Page side of a phone that signals through the program's WebSocket itself: it authenticates,
// answers the offer, adds the desktop's candidates and sends its own, one message at a time in
// arrival order. Messages are kept in window.messages (text, parsed) and window.wsBinary (count);
// a window.onBinary(bytes, arrivedAt) set later sees each binary message.
function socketSide([url, token, device]) {
  window.messages = [];
  window.rawCandidates = [];
  window.sentCandidates = [];
  window.addErrors = [];
  window.wsBinary = 0;
  const ws = new WebSocket(url);
  window.ws = ws;
  ws.binaryType = 'arraybuffer';
  window.wsSend = (obj) => ws.send(JSON.stringify(obj));
  window.phoneCandidate = (c) => {
    window.sentCandidates.push(c);
    window.wsSend({ type: 'webrtc_ice_candidate', candidate: c });
  };
  let chain = Promise.resolve();
  const handle = async (m) => {
    if (m.type === 'webrtc_offer') {
      await pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
      const a = await pc.createAnswer();
      await pc.setLocalDescription(a);
      window.answerSdp = a.sdp;
      window.wsSend({ type: 'webrtc_answer', sdp: a.sdp });
    } else if (m.type === 'webrtc_ice_candidate') {
      window.rawCandidates.push(m.candidate);
      await pc.addIceCandidate(JSON.parse(m.candidate)).catch((e) => { window.addErrors.push(String(e)); });
    }
  };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') {
      window.wsBinary++;
      window.onBinary?.(new Uint8Array(e.data), performance.now());
      return;
    }
    const m = JSON.parse(e.data);
    window.messages.push(m);
    chain = chain.then(() => handle(m));
  };
  ws.onclose = () => { window.wsClosed = true; };
  return new Promise((resolve, reject) => {
    ws.onopen = () => {
      window.wsSend({ type: 'auth', token, device_name: device, is_external: true });
      resolve();
    };
    ws.onerror = () => reject(new Error('WebSocket failed'));
  });
}

// The phone's page, served from loopback: Chromium lets a page open a WebSocket to a loopback
// or private address only when the page itself comes from one.
let phonePageUrl;
async function servePhonePage() {
  if (phonePageUrl) return phonePageUrl;
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>phone</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  phonePageUrl = `http://127.0.0.1:${server.address().port}/`;
  return phonePageUrl;
}

// A Chromium phone on the program's own WebSocket (`url`, say ws://127.0.0.1:9876), signed in
// with `token`; resolves with its page once auth_response has come.
export async function phoneThroughProgram(browser, { url, token, device = 'Chromium Phone' }) {
  const page = await browser.newPage();
  await page.goto(await servePhonePage());
  await page.evaluate(pageSide);
  await page.evaluate(socketSide, [url, token, device]);
  await page.waitForFunction(() => window.messages.some((m) => m.type === 'auth_response'), null, { timeout: patient(20000) });
  return page;
}

// The text messages the page has received, from index `from` on.
export function pageMessages(page, from = 0) {
  return page.evaluate((f) => window.messages.slice(f), from);
}
