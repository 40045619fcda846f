// Two WebRTC phones built on phone_core.mjs: the webrtc_probe process, which holds a desktop
// WebRtcSession without the program, with a Chromium page answering it; and a Chromium phone that
// signs in and signals over the program's own WebSocket from inside its page.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { patient } from './patience.mjs';
import { Program } from './program.mjs';
import { answerOffer, openPhonePage, relayCandidates } from './phone_core.mjs';

export const PROBE = path.join(process.env.QUILLON_BUILD_DIR ?? '', 'tests', 'webrtc_probe');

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

// Wires a Chromium page and the probe into one session; resolves once the answer is set.
export async function connect(browser, probe) {
  const page = await openPhonePage(browser, { onCandidate: (c) => probe.send({ candidate: c }) });
  const offer = await probe.waitJson('offer');
  const done = await probe.call({ answer: await answerOffer(page, offer.offer) });
  if (!done.ok) throw new Error(`answer refused: ${done.error}`);
  // Desktop candidates, now and later, go to the page.
  let next = 0;
  const stop = await relayCandidates(page, () => {
    const all = probe.json('candidate');
    const fresh = all.slice(next);
    next = all.length;
    return fresh.map((c) => c.candidate);
  });
  return { page, offer: offer.offer, stop };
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
  const page = await openPhonePage(browser, { url: await servePhonePage() });
  await page.evaluate(socketSide, [url, token, device]);
  await page.waitForFunction(() => window.messages.some((m) => m.type === 'auth_response'), null, { timeout: patient(20000) });
  return page;
}

// The text messages the page has received, from index `from` on.
export function pageMessages(page, from = 0) {
  return page.evaluate((f) => window.messages.slice(f), from);
}
