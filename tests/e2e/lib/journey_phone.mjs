// What the whole-program journeys and the soak need around the phone: the desktop application
// the phone works in (tests/support/journey_client.cpp), the desktop window's Allow button and
// status found on the screen and clicked like a user would, a WebRTC view of the screen through
// headless Chromium with the phone's WebSocket as its signalling path, and a follower of the
// H.264 frames the phone receives.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { patient } from './patience.mjs';
import { Program, outDir, screenshot, readQrCodes, until, sleep } from './program.mjs';
import { decodeH264 as decodeH264File, decodeJpeg, nalUnits, packets, screenPixels, webrtcThroughPhone } from './phone_core.mjs';

export const JOURNEY_CLIENT = path.join(process.env.QUILLON_BUILD_DIR ?? '', 'tests', 'journey_client');

// ---- the desktop -------------------------------------------------------------------------

// A window's place on the screen: {x, y, width, height} of its inside, in root coordinates.
export function windowRect(id) {
  const out = execFileSync('xwininfo', ['-id', String(id)], { encoding: 'utf8' });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function activeWindow() {
  try {
    return Number(execFileSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim());
  } catch {
    return 0;
  }
}

// The program's own window (500x700), or null while it is not mapped.
export function programWindow() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillon$'], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch {
    return null;
  }
  for (const id of ids) {
    let r;
    try {
      r = windowRect(id);
    } catch {
      continue; // gone in between
    }
    if (r.width === 500 && r.height === 700) return { id: Number(id), ...r };
  }
  return null;
}

// Starts the journey's application and waits until its window is on the screen.
export async function startJourneyClient({ title = 'Journey Pad', x = 900, y = 300, width = 600, height = 400,
  colour = '3366cc', colour2 = 'cc6633', paint = false } = {}) {
  const args = ['--title', title, '--x', x, '--y', y, '--width', width, '--height', height,
    '--colour', colour, '--colour2', colour2].map(String);
  if (paint) args.push('--paint');
  const client = new Program(spawn(JOURNEY_CLIENT, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
  const ready = await client.waitFor(/^ready \d+$/);
  client.window = Number(ready.split(' ')[1]);
  client.rect = windowRect(client.window);
  return client;
}

// Bounding boxes, in root coordinates, of the 4-connected areas whose pixels satisfy
// `match(r, g, b)`.
export function colourBoxes(pixels, match) {
  const { width: w, height: h } = pixels;
  const seen = new Uint8Array(w * h);
  const hit = (i) => match(pixels.raw[i * 3], pixels.raw[i * 3 + 1], pixels.raw[i * 3 + 2]);
  const boxes = [];
  for (let start = 0; start < w * h; start++) {
    if (seen[start] || !hit(start)) continue;
    const box = { x0: w, y0: h, x1: -1, y1: -1, count: 0 };
    const stack = [start];
    seen[start] = 1;
    while (stack.length) {
      const i = stack.pop();
      const x = i % w, y = Math.floor(i / w);
      box.count++;
      box.x0 = Math.min(box.x0, x); box.x1 = Math.max(box.x1, x);
      box.y0 = Math.min(box.y0, y); box.y1 = Math.max(box.y1, y);
      for (const [nx, ny] of [[x - 1, y], [x + 1, y], [x, y - 1], [x, y + 1]]) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const n = ny * w + nx;
        if (!seen[n] && hit(n)) { seen[n] = 1; stack.push(n); }
      }
    }
    boxes.push({ x0: box.x0 + pixels.x, y0: box.y0 + pixels.y, x1: box.x1 + pixels.x, y1: box.y1 + pixels.y, count: box.count });
  }
  return boxes;
}

// The Allow button's solid green; the status indicator's green or yellow, also at the half
// opacity of its pulse over the card (so by hue rather than by value).
const allowGreen = (r, g, b) => g > 140 && r < 110 && b < 110;
const greenish = (r, g, b) => g > 90 && g > r + 40 && g > b + 20;
const yellowish = (r, g, b) => r > 100 && r >= g && r > b + 80 && g > b + 60;
const side = (b) => [b.x1 - b.x0 + 1, b.y1 - b.y0 + 1];
// A filled round spot (the indicator, with its glow), not a letter of the green badge text.
const dot = (b) => {
  const [w, h] = side(b);
  return w >= 8 && w <= 40 && Math.abs(w - h) <= 4 && b.count >= 0.6 * w * h;
};

let shownWindow = null;

const windowPixels = () => {
  shownWindow ??= programWindow();
  return shownWindow ? screenPixels(shownWindow) : null;
};

const allowBox = (pixels) =>
  colourBoxes(pixels, allowGreen).find((b) => side(b)[0] >= 150 && side(b)[1] >= 50) ?? null;

// What the desktop window shows: the Allow button's box (root coordinates) or null, and the
// status indicator, 'green', 'yellow' or null.
export function pageView() {
  const pixels = windowPixels();
  if (!pixels) return { allow: null, indicator: null };
  let indicator = null;
  if (colourBoxes(pixels, greenish).some(dot)) indicator = 'green';
  else if (colourBoxes(pixels, yellowish).some(dot)) indicator = 'yellow';
  return { allow: allowBox(pixels), indicator };
}

// The token, read from the local QR code on the screen as a phone's camera would.
export async function tokenOnScreen() {
  const [text] = await until(() => {
    const found = readQrCodes(screenshot('journey-qr'));
    return found.length ? found : null;
  }, { what: 'the local QR code on the screen', timeoutMs: 30000 });
  const m = /^(\d+\.\d+\.\d+\.\d+):9876:([0-9a-f-]{36})$/.exec(text);
  if (!m) throw new Error(`unexpected QR text ${text}`);
  return { ip: m[1], token: m[2] };
}

// Presses "✓ Allow" in the program's window for the approval asked after log index `from`, and
// resolves with its "Connection approval result: " line and whether a press was made. The button
// is pressed once it stands still on two looks in a row (the dialog slides in); a press that the
// page did not take is repeated while the button is still there.
async function pressAllow(program, from, timeoutMs) {
  const end = Date.now() + patient(timeoutMs);
  const result = () => program.lines.slice(from).find((l) => l.text.startsWith('Connection approval result: '));
  let last = null;
  let pressed = false;
  for (;;) {
    if (result()) return { result: result().text, pressed };
    if (Date.now() > end) throw new Error(`no approval through the Allow button\n${program.dump()}`);
    const pixels = windowPixels();
    const allow = pixels && allowBox(pixels);
    if (allow && last && ['x0', 'y0', 'x1', 'y1'].every((k) => allow[k] === last[k])) {
      const x = Math.round((allow.x0 + allow.x1) / 2), y = Math.round((allow.y0 + allow.y1) / 2);
      execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
      pressed = true;
      await program.waitFor('Connection approval result: ', { from, timeoutMs: 3000 }).catch(() => {});
      last = null;
      continue;
    }
    last = allow;
    await sleep(100);
  }
}

export async function allowOnScreen(program, { from = 0, timeoutMs = 30000 } = {}) {
  return (await pressAllow(program, from, timeoutMs)).result;
}

// Lets a phone in through the Allow button: `ask` sends its auth. The program answers "false"
// by itself 30 seconds after it asked; on a busy machine the page can show the dialog too late to
// be pressed within them. When that answer came before any press, the phone asks again, as its
// user would, up to three times in all.
export async function admitThroughAllow(program, ask) {
  for (let attempt = 1; ; attempt++) {
    const from = program.mark();
    ask();
    await program.waitFor('Local connection - requesting user approval', { from });
    const { result, pressed } = await pressAllow(program, from, 30000);
    if (result.endsWith('true') || pressed || attempt === 3) return result;
    process.stderr.write(`the program answered before the Allow button could be pressed (ask ${attempt}); asking again\n`);
    screenshot(`journey-allow-late-${attempt}`);
  }
}

// ---- H.264 that the phone receives -------------------------------------------------------

// ffmpeg's view of an H.264 stream: its size, its frame count and `at(x, y)`, the colour of a
// pixel of its last frame.
export function decodeH264(units, name) {
  const decoded = decodeH264File(units, path.join(outDir(), `${name}.h264`));
  return { width: decoded.width, height: decoded.height, frames: decoded.frames, at: decoded.pixel };
}

export const rgbOf = (hex) => [0, 2, 4].map((i) => parseInt(hex.replace('#', '').slice(i, i + 2), 16));
export const near = (got, want, tol = 16) => got.every((v, i) => Math.abs(v - want[i]) <= tol);

export const isIdr = (au) => nalUnits(au).some((n) => (n[0] & 0x1f) === 5);

// Reads bits of a NAL unit's payload, emulation-prevention bytes removed.
class Bits {
  constructor(nal) {
    const out = [];
    for (let i = 1, zeros = 0; i < nal.length; i++) {
      if (zeros >= 2 && nal[i] === 3) { zeros = 0; continue; }
      zeros = nal[i] === 0 ? zeros + 1 : 0;
      out.push(nal[i]);
    }
    this.bytes = out;
    this.pos = 0;
  }

  bit() {
    const b = (this.bytes[this.pos >> 3] >> (7 - (this.pos & 7))) & 1;
    this.pos++;
    return b;
  }

  bits(n) {
    let v = 0;
    for (let i = 0; i < n; i++) v = v * 2 + this.bit();
    return v;
  }

  ue() {
    let zeros = 0;
    while (this.bit() === 0 && zeros < 32) zeros++;
    return 2 ** zeros - 1 + this.bits(zeros);
  }
}

// Follows the frames of one H.264 stream as they arrive and counts the frames missing from it.
// Every coded frame of our encoder is a reference frame, so frame_num goes up by one from each
// intra frame (0) to the next: a jump tells how many frames never arrived. An intra frame may come
// early (the encoder codes nothing for a picture that did not change, and its intra schedule
// counts those too), so a lost intra frame shows only in the frames after it, and the count is
// the least number that explains the jumps.
export class H264FrameCounter {
  constructor() {
    this.frameNumBits = null;
    this.frames = 0;
    this.intra = 0;
    this.lost = 0;
    this.gaps = [];
    this.frameNum = null; // frame_num of the last frame
  }

  push(au) {
    let slice = null;
    for (const nal of nalUnits(au)) {
      const type = nal[0] & 0x1f;
      if (type === 7) {
        const b = new Bits(nal);
        const profile = b.bits(8);
        b.bits(16);
        b.ue();
        if ([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135].includes(profile)) {
          if (b.ue() === 3) b.bit();
          b.ue(); b.ue(); b.bit();
          if (b.bit()) throw new Error('scaling matrices are not read here');
        }
        this.frameNumBits = b.ue() + 4;
      } else if ((type === 1 || type === 5) && slice === null) {
        const b = new Bits(nal);
        if (b.ue() !== 0) continue; // not the picture's first slice
        b.ue(); b.ue();
        // Before the first sequence parameter set (a phone that came in mid-group) the width of
        // frame_num is not known yet.
        slice = { idr: type === 5, frameNum: this.frameNumBits === null ? null : b.bits(this.frameNumBits) };
      }
    }
    if (!slice) return;
    this.frames++;
    if (slice.idr) {
      this.intra++;
    } else if (this.frameNum !== null && slice.frameNum !== null
      && slice.frameNum !== (this.frameNum + 1) % 2 ** this.frameNumBits) {
      // Frames of this group were lost, or its intra frame and the frames up to this one.
      const missing = slice.frameNum > this.frameNum ? slice.frameNum - this.frameNum - 1 : slice.frameNum;
      this.lost += missing;
      this.gaps.push({ at: this.frames, missing });
    }
    this.frameNum = slice.idr ? 0 : slice.frameNum;
  }
}

// ---- WebRTC through headless Chromium ----------------------------------------------------

// One WebRTC screen session of a phone: `start_webrtc` over the phone's WebSocket, the offer
// answered in a Chromium page, and ICE candidates relayed both ways.
export class WebRtcView {
  static async open(browser, phone, { keep = true } = {}) {
    return new WebRtcView(await webrtcThroughPhone(browser, phone, { keep }));
  }

  constructor({ page, offer, stop }) {
    this.page = page;
    this.offer = offer;
    this.stop = stop;
  }

  // The "screen" channel as the page sees it, or null before it has come.
  channel() {
    return this.page.evaluate(() => {
      const c = window.channels.at(-1);
      return c ? { label: c.label, ordered: c.ordered, open: c.open, closed: c.closed } : null;
    });
  }

  counts() {
    return this.page.evaluate(() => window.counts);
  }

  // The kept packets from index `from` on, as {at, data} with data a byte array.
  packets(from = 0) {
    return packets(this.page, from);
  }

  // The size of the last kept JPEG and the colour of one of its pixels, decoded in the page.
  async lastJpeg(x, y) {
    const last = await this.page.evaluate(() => {
      const p = window.received.findLast((r) => r.data[0] === 0x00);
      return p ? Array.from(p.data) : null;
    });
    if (!last) return null;
    const { width, height, samples } = await decodeJpeg(this.page, last, [[x, y]]);
    return { width, height, colour: samples[0] };
  }

  // Drops what the page has kept so far (a long watch keeps counting only).
  forget() {
    return this.page.evaluate(() => { window.received = []; });
  }

  async close() {
    this.stop();
    await this.page.close().catch(() => {});
  }
}

// ---- the phone's input -------------------------------------------------------------------

// Sends pointer moves along a line inside `rect` (a band near its top, away from its centre)
// every `intervalMs` until `done()` is true; resolves with the number sent.
export async function moveUntil(phone, rect, done, { intervalMs = 20, timeoutMs = 60000, band = 20 } = {}) {
  const end = Date.now() + patient(timeoutMs);
  let sent = 0;
  for (;;) {
    if (await done()) return sent;
    if (Date.now() > end) throw new Error('the screen did not bring what was awaited');
    const x = rect.x + 20 + ((sent * 9) % (rect.width - 40));
    phone.send({ type: 'input', action: 'mouse_move', x, y: rect.y + band });
    sent++;
    await sleep(intervalMs);
  }
}
