// Glass-to-phone latency of the screen streams through the running program (quillon_test_host):
// from a change of the X display to the frame that shows it decoded in headless Chromium, for
// the WebRTC JPEG and H.264 paths and the WebSocket H.264 stream, at full screen, with the
// program's CPU time per frame. Run it as bench/README.md says (inside the test sandbox).
//
// A change is one solid colour painted on the root window by bench/x_painter (one X client for
// the whole run); its time is when the request left, and the server has drawn it once the
// painter's round trip returns. A frame "shows" a change when the colour at its centre is
// within 24 of the painted one on each channel.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { startHost } from '../tests/e2e/lib/program.mjs';
import { tokenOf } from '../tests/e2e/lib/phone.mjs';
import { cpuSeconds } from '../tests/e2e/lib/faults.mjs';
import { launchChromium } from '../tests/e2e/lib/phone_core.mjs';
import { phoneThroughProgram } from '../tests/e2e/lib/webrtc_phone.mjs';

const BUILD = process.env.QUILLON_BUILD_DIR ?? 'build/default';
process.env.QUILLON_TEST_HOST ??= path.join(BUILD, 'tests', 'quillon_test_host');
const CHANGES = Number(process.env.CHANGES ?? 200);
const MODES = (process.env.MODES ?? 'jpeg,h264,ws').split(',');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The painter: paint(hex) resolves with [sent, drawn] wall-clock milliseconds.
function startPainter() {
  const child = spawn(path.join(BUILD, 'bench', 'x_painter'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (l) => waiting.shift()(l.split(' ').map(Number)));
  return {
    paint: (hex) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(`${hex}\n`); }),
    stop: () => child.stdin.end(),
  };
}

// Page side: decodes every frame as it arrives and notes when, and what colour its centre is.
// WebRTC packets come through window.received (kept empty), WebSocket frames through onBinary.
function decodeSide() {
  window.decoded = [];
  const canvas = new OffscreenCanvas(16, 16);
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const arrivals = [];
  const note = (src, w, h, arrived) => {
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    g.drawImage(src, 0, 0);
    const px = g.getImageData(w >> 1, h >> 1, 1, 1).data;
    window.decoded.push({ at: performance.timeOrigin + performance.now(), arrived: performance.timeOrigin + arrived, c: [px[0], px[1], px[2]] });
  };
  const decoder = new VideoDecoder({
    output: (frame) => { note(frame, frame.displayWidth, frame.displayHeight, arrivals[frame.timestamp]); frame.close(); },
    error: (e) => { window.decodeError = String(e); },
  });
  decoder.configure({ codec: 'avc1.42E028', optimizeForLatency: true });
  const parts = new Map();
  let ts = 0;
  let keySeen = false;
  const h264 = (au, arrived) => {
    let key = false;
    for (let i = 0; i + 3 < au.length; i++) {
      if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && (au[i + 3] & 0x1f) === 5) key = true;
    }
    // A phone that joins the WebSocket stream between intra frames waits for the next one.
    keySeen ||= key;
    if (!keySeen) return;
    arrivals[ts] = arrived;
    decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ts++, data: au }));
  };
  const onPacket = async (d, arrived) => {
    if (d[0] === 0x00) {
      const bmp = await createImageBitmap(new Blob([d.subarray(1)], { type: 'image/jpeg' }));
      note(bmp, bmp.width, bmp.height, arrived);
      bmp.close();
    } else if (d[0] === 0x01) {
      h264(d.subarray(1), arrived);
    } else if (d[0] === 0x02) {
      const id = (d[3] << 8) | d[4];
      if (!parts.has(id)) parts.set(id, []);
      const p = parts.get(id);
      p[d[1]] = d.subarray(5);
      if (p.filter(Boolean).length === d[2]) {
        parts.delete(id);
        const au = new Uint8Array(p.reduce((n, x) => n + x.length, 0));
        let o = 0;
        for (const x of p) { au.set(x, o); o += x.length; }
        h264(au, arrived);
      }
    }
  };
  window.received.push = (m) => { onPacket(m.data, m.at); return 0; };
  window.onBinary = (au, arrived) => h264(au, arrived);
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function run(mode, painter) {
  await painter.paint('#000000');
  const host = await startHost();
  const browser = await launchChromium();
  try {
    const page = await phoneThroughProgram(browser, { url: 'ws://127.0.0.1:9876', token: await tokenOf(host) });
    const send = (o) => page.evaluate((x) => window.wsSend(x), o);
    if (mode === 'ws') {
      await send({ type: 'start_screen_share' });
    } else {
      await send({ type: 'set_encoding_mode', mode: mode === 'jpeg' ? 'jpeg' : 'h264' });
      await send({ type: 'start_webrtc' });
      await page.waitForFunction(() => window.channels.length && window.channels[0].open, null, { timeout: 20000 });
      await host.waitFor('[WebRTC] Starting capture', { timeoutMs: 20000 });
    }
    await page.evaluate(decodeSide);
    // The first frames (and the WebSocket stream's first intra frame) before measuring.
    for (let i = 0; i < 20; i++) { await painter.paint(i % 2 ? '#101010' : '#202020'); await sleep(50); }
    await sleep(500);
    const latencies = [];
    const arrivals = [];
    const drawn = [];
    const cpu0 = cpuSeconds(host.child.pid);
    const frames0 = await page.evaluate(() => window.decoded.length);
    for (let i = 0; i < CHANGES; i++) {
      const want = [40 + ((i * 53) % 180), 40 + ((i * 97) % 180), 40 + ((i * 31) % 180)];
      const hex = `#${want.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
      const from = await page.evaluate(() => window.decoded.length);
      const [sent, done] = await painter.paint(hex);
      const at = await page.waitForFunction(([f, w]) => {
        const hit = window.decoded.slice(f).find((d) => d.c.every((v, k) => Math.abs(v - w[k]) <= 24));
        return hit ? [hit.at, hit.arrived] : null;
      }, [from, want], { timeout: 10000, polling: 1 }).then((h) => h.jsonValue()).catch(async (e) => {
        const seen = await page.evaluate((f) => window.decoded.slice(f - 3).map((d) => d.c), from);
        throw new Error(`${mode}: change ${i} to ${want} not seen; frames since: ${JSON.stringify(seen)} (${e.message})`);
      });
      latencies.push(at[0] - sent);
      arrivals.push(at[1] - sent);
      drawn.push(done - sent);
      await sleep(10 + Math.random() * 33);
    }
    const frames = (await page.evaluate(() => window.decoded.length)) - frames0;
    const cpu = cpuSeconds(host.child.pid) - cpu0;
    const stalls = latencies.filter((l) => l > 900).length;
    for (const a of [latencies, arrivals, drawn]) a.sort((x, y) => x - y);
    return { mode, changes: CHANGES, drawnP50: pct(drawn, 50), arrivalP50: pct(arrivals, 50), arrivalP95: pct(arrivals, 95), p50: pct(latencies, 50), p95: pct(latencies, 95), max: latencies.at(-1), stalls, frames, cpuMsPerFrame: (cpu * 1000) / frames };
  } finally {
    await browser.close();
    await host.stop();
    if (process.env.BENCH_LOG) fs.writeFileSync(`${process.env.BENCH_LOG}.${mode}.log`, host.dump());
  }
}

const painter = startPainter();
const results = [];
for (const mode of MODES) results.push(await run(mode, painter));
painter.stop();
for (const r of results) {
  console.log(`${r.mode.padEnd(5)} changes=${r.changes} drawn p50=${r.drawnP50.toFixed(1)}ms arrival p50=${r.arrivalP50.toFixed(1)}ms p95=${r.arrivalP95.toFixed(1)}ms ` +
    `decoded p50=${r.p50.toFixed(1)}ms p95=${r.p95.toFixed(1)}ms max=${r.max.toFixed(1)}ms stalls>900ms=${r.stalls} ` +
    `frames=${r.frames} program CPU=${r.cpuMsPerFrame.toFixed(2)}ms/frame`);
}
