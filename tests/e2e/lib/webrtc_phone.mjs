// A WebRTC phone for the tests: headless Chromium answering the desktop's offer, and the
// webrtc_probe process that holds the desktop's WebRtcSession.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { chromium } from 'playwright-core';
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
