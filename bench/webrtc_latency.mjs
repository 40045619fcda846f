// Glass-to-phone latency of the WebRTC screen session: from a change of the X display to the
// frame decoded in headless Chromium, for the JPEG and the H.264 paths at full screen, with the
// desktop side's CPU time per frame. Run it as bench/README.md says (inside the test sandbox).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { Probe, launchChromium, connect } from '../tests/e2e/lib/webrtc_phone.mjs';

const CHANGES = Number(process.env.CHANGES ?? 200);
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page side: decodes every frame as it arrives and notes when and what colour its centre is.
function decodeSide() {
  window.decoded = [];
  const canvas = new OffscreenCanvas(16, 16);
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const arrivals = [];
  const note = (src, w, h, arrived) => {
    canvas.width = w;
    canvas.height = h;
    g.drawImage(src, 0, 0);
    const px = g.getImageData(w >> 1, h >> 1, 1, 1).data;
    window.decoded.push({ at: performance.timeOrigin + performance.now(), arrived: performance.timeOrigin + arrived, c: [px[0], px[1], px[2]] });
  };
  const decoder = new VideoDecoder({
    output: (frame) => { note(frame, frame.displayWidth, frame.displayHeight, arrivals[frame.timestamp]); frame.close(); },
    error: (e) => { window.decodeError = String(e); },
  });
  decoder.configure({ codec: 'avc1.42E01F', optimizeForLatency: true });
  const parts = new Map();
  let ts = 0;
  const h264 = (au, arrived) => {
    arrivals[ts] = arrived;
    let key = false;
    for (let i = 0; i + 3 < au.length; i++) {
      if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && (au[i + 3] & 0x1f) === 5) key = true;
    }
    decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ts++, data: au }));
  };
  window.onPacket = async (d, arrived) => {
    if (d[0] === 0x00) {
      const bmp = await createImageBitmap(new Blob([d.subarray(1)], { type: 'image/jpeg' }));
      note(bmp, bmp.width, bmp.height, arrived);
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
  // Frames from now on go to the decoder instead of the list.
  const push = window.received.push.bind(window.received);
  window.received.push = (m) => { window.onPacket(m.data, m.at); return push({ at: m.at, data: new Uint8Array(0) }); };
}

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100; // utime + stime in clock ticks
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function run(mode) {
  execFileSync('xsetroot', ['-solid', '#000000']);
  const probe = new Probe();
  const browser = await launchChromium();
  try {
    const link = await connect(browser, probe);
    await probe.call({ mode });
    await link.page.waitForFunction(() => window.channels.length && window.channels[0].open, null, { timeout: 20000 });
    await probe.waitFor('[WebRTC] Starting capture', { timeoutMs: 20000 });
    await link.page.evaluate(decodeSide);
    await sleep(500);
    const latencies = [];
    const arrivalsMs = [];
    const cpu0 = cpuSeconds(probe.child.pid);
    const frames0 = await link.page.evaluate(() => window.decoded.length);
    for (let i = 0; i < CHANGES; i++) {
      const want = [40 + ((i * 53) % 180), 40 + ((i * 97) % 180), 40 + ((i * 31) % 180)];
      const hex = `#${want.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
      const from = await link.page.evaluate(() => window.decoded.length);
      const t0 = now();
      execFileSync('xsetroot', ['-solid', hex]);
      const at = await link.page.waitForFunction(([f, w]) => {
        const hit = window.decoded.slice(f).find((d) => d.c.every((v, k) => Math.abs(v - w[k]) <= 24));
        return hit ? [hit.at, hit.arrived] : null;
      }, [from, want], { timeout: 10000, polling: 1 }).then((h) => h.jsonValue());
      latencies.push(at[0] - t0);
      arrivalsMs.push(at[1] - t0);
      await sleep(10 + Math.random() * 33);
    }
    const frames = (await link.page.evaluate(() => window.decoded.length)) - frames0;
    const cpu = cpuSeconds(probe.child.pid) - cpu0;
    link.stop();
    if (process.env.BENCH_LOG) fs.writeFileSync(`${process.env.BENCH_LOG}.${mode}.log`, probe.dump());
    latencies.sort((a, b) => a - b);
    arrivalsMs.sort((a, b) => a - b);
    return { mode, changes: CHANGES, arrivalP50: pct(arrivalsMs, 50), p50: pct(latencies, 50), p95: pct(latencies, 95), max: latencies.at(-1), frames, cpuMsPerFrame: (cpu * 1000) / frames };
  } finally {
    await browser.close();
    await probe.stop();
  }
}

const results = [];
for (const mode of ['jpeg', 'h264']) results.push(await run(mode));
for (const r of results) {
  console.log(`${r.mode.padEnd(5)} changes=${r.changes} arrival p50=${r.arrivalP50.toFixed(1)}ms decoded p50=${r.p50.toFixed(1)}ms p95=${r.p95.toFixed(1)}ms ` +
    `max=${r.max.toFixed(1)}ms frames=${r.frames} desktop CPU=${r.cpuMsPerFrame.toFixed(2)}ms/frame`);
}
