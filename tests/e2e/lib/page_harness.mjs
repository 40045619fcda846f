// Opens the desktop page (src/ui) in headless Chromium with a scripted stand-in for the shell's
// bridge: the test decides what each command answers, raises events and reads back every call,
// console line and notification sound.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { patient } from './patience.mjs';
import { outDir } from './program.mjs';
import { launchChromium } from './phone_core.mjs';

const UI_DIR = path.join(process.env.QUILLON_SOURCE_DIR ?? fileURLToPath(new URL('../../..', import.meta.url)), 'src/ui');
// Never resolved: every request to it is answered by the route below, in the browser itself.
const ORIGIN = 'http://quillon.page.invalid';
const MIME = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml' };

export const launchBrowser = () => launchChromium({ peer: false });

// Runs in the page before its scripts. Answers are set per command as {value}, {error} or
// {hold: true} (kept pending until the test releases it); a queue of one-off answers goes first.
function installStub() {
  const answers = new Map();
  const onceAnswers = new Map();
  const held = [];
  const listeners = new Map();
  const stub = {
    calls: [],
    sounds: [],
    audioFails: false,
    set(command, spec) { answers.set(command, spec); },
    once(command, spec) {
      if (!onceAnswers.has(command)) onceAnswers.set(command, []);
      onceAnswers.get(command).push(spec);
    },
    release(command, spec) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      if ('error' in spec) h.reject(spec.error); else h.resolve(spec.value);
      return true;
    },
    heldCount(command) { return held.filter((h) => h.command === command).length; },
    emit(event, payload) {
      for (const handler of Array.from((listeners.get(event) ?? new Map()).values())) handler({ event, payload });
    },
    listenerCount(event) { return (listeners.get(event) ?? new Map()).size; },
  };
  let nextId = 1;
  window.__stub = stub;
  window.__QUILLON__ = Object.freeze({
    invoke(command, args) {
      stub.calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: performance.now() });
      const queue = onceAnswers.get(command);
      const spec = queue && queue.length ? queue.shift() : answers.get(command);
      if (!spec) return Promise.reject(`command ${command} not found`);
      if (spec.hold) return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
      if ('error' in spec) return Promise.reject(spec.error);
      return Promise.resolve(JSON.parse(JSON.stringify(spec.value)));
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
  });

  // Counts notification sounds and records how each was shaped.
  class FakeParam {
    constructor(log) { this.log = log; this.value = 0; }
    setValueAtTime(v, t) { this.log.push(['set', v, t]); }
    exponentialRampToValueAtTime(v, t) { this.log.push(['ramp', v, t]); }
  }
  class FakeAudioContext {
    constructor() {
      if (stub.audioFails) throw new Error('no audio device');
      this.currentTime = 12.5;
      this.destination = { kind: 'destination' };
      this.sound = { oscillator: null, gain: [], start: null, stop: null, wiring: [] };
      stub.sounds.push(this.sound);
    }
    createOscillator() {
      const sound = this.sound;
      const node = {
        type: 'square',
        frequency: new FakeParam([]),
        connect(to) { sound.wiring.push(['oscillator', to.kind]); },
        start(t) { sound.start = t; },
        stop(t) { sound.stop = t; sound.oscillator = { type: node.type, frequency: node.frequency.value }; },
      };
      return node;
    }
    createGain() {
      const sound = this.sound;
      return { kind: 'gain', gain: new FakeParam(sound.gain), connect(to) { sound.wiring.push(['gain', to.kind]); } };
    }
    close() { return Promise.resolve(); }
  }
  window.AudioContext = FakeAudioContext;
  window.webkitAudioContext = FakeAudioContext;
}

export class PageUnderTest {
  constructor(page) {
    this.page = page;
    this.console = []; // {type, text, args}
    page.on('console', async (msg) => {
      // Recorded once its values are read back, so a test never sees a half-filled line.
      const args = await Promise.all(msg.args().map((a) => a.jsonValue().catch(() => undefined)));
      this.console.push({ type: msg.type(), text: msg.text(), args });
    });
    page.on('pageerror', (e) => this.console.push({ type: 'pageerror', text: String(e), args: [] }));
  }

  // Sets the answers (command -> spec), then loads the page.
  static async open(browser, answers = {}) {
    const page = await browser.newPage({ viewport: { width: 500, height: 700 } });
    const p = new PageUnderTest(page);
    await page.addInitScript(installStub);
    const setup = Object.entries(answers).map(([c, s]) => `window.__stub.set(${JSON.stringify(c)}, ${JSON.stringify(s)});`);
    await page.addInitScript({ content: setup.join('\n') });
    await page.route(`${ORIGIN}/**`, (route) => {
      const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
      const file = path.join(UI_DIR, path.basename(name));
      if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
      return route.fulfill({ status: 200, contentType: MIME[path.extname(file)], body: fs.readFileSync(file) });
    });
    await page.goto(`${ORIGIN}/index.html`);
    return p;
  }

  set(command, spec) { return this.page.evaluate(([c, s]) => window.__stub.set(c, s), [command, spec]); }
  once(command, spec) { return this.page.evaluate(([c, s]) => window.__stub.once(c, s), [command, spec]); }
  emit(event, payload) { return this.page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]); }
  calls(command) {
    return this.page.evaluate((c) => window.__stub.calls.filter((x) => !c || x.command === c), command);
  }
  sounds() { return this.page.evaluate(() => window.__stub.sounds); }

  // Waits for a held call of `command`, then answers it.
  async release(command, spec) {
    await this.page.waitForFunction((c) => window.__stub.heldCount(c) > 0, command);
    await this.page.evaluate(([c, s]) => window.__stub.release(c, s), [command, spec]);
  }

  text() { return this.page.innerText('#root'); }

  // Waits until the page shows every text of `present` and none of `absent`.
  async shows(present, absent = [], timeout = 5000) {
    try {
      await this.page.waitForFunction(([yes, no]) => {
        const t = document.getElementById('root').innerText;
        return yes.every((s) => t.includes(s)) && no.every((s) => !t.includes(s));
      }, [[].concat(present), [].concat(absent)], { timeout });
    } catch (e) {
      throw new Error(`page does not show ${JSON.stringify(present)} without ${JSON.stringify(absent)}:\n${await this.text()}`);
    }
  }

  // The field value next to a label ("Token:"), as the user sees it.
  fieldValue(label) {
    return this.page.locator('.field', { has: this.page.locator('.field-label', { hasText: label }) })
      .locator('.field-value').innerText();
  }

  qrSource() { return this.page.locator('.qr-image img').getAttribute('src'); }
  qrAlt() { return this.page.locator('.qr-image img').getAttribute('alt'); }
  clickButton(name) { return this.page.getByRole('button', { name, exact: true }).click(); }

  consoleLines(start) { return this.console.filter((l) => l.text.startsWith(start)); }

  // Waits until `count` console lines begin with `start`; resolves with them.
  async logged(start, count = 1) {
    const deadline = Date.now() + patient(5000);
    while (this.consoleLines(start).length < count) {
      if (Date.now() > deadline) throw new Error(`no console line ${JSON.stringify(start)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    return this.consoleLines(start);
  }

  async screenshot(name) {
    const file = path.join(outDir(), `page-${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }
}

// A greyscale PNG with a pattern picked by `seed`, as base64 text like the program's QR codes.
export function patternPng(seed, side = 29, scale = 6) {
  const size = side * scale;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(size + 1);
    for (let x = 0; x < size; x++) {
      const mx = Math.floor(x / scale);
      const my = Math.floor(y / scale);
      row[x + 1] = ((mx * 7 + my * 13 + seed) * 2654435761 >>> 0) % 3 === 0 ? 0 : 255;
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]).toString('base64');
}

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}
