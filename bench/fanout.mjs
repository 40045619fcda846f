// What each WebSocket viewer costs the program per frame: 1, 10 and 100 admitted phones share the
// screen of the running program (quillon_test_host) while the root window changes every 40 ms.
// The capture region (REGION, 640x360 by default) keeps the capture and encoding of a frame small
// beside a whole screen's, so that the fan-out is what grows with the viewers. Run it as
// bench/README.md says (inside the test sandbox, with an X display).
import path from 'node:path';

const build = process.env.QUILLON_BUILD_DIR;
if (!build) throw new Error('set QUILLON_BUILD_DIR to the build folder');
process.env.QUILLON_TEST_HOST ??= path.join(build, 'tests', 'quillon_test_host');
const { startHost, until, sleep } = await import('../tests/e2e/lib/program.mjs');
const { admittedPhone } = await import('../tests/e2e/lib/phone.mjs');
const { animateRoot, cpuSeconds } = await import('../tests/e2e/lib/faults.mjs');

const COUNTS = (process.env.VIEWERS ?? '1,10,100').split(',').map(Number);
const WINDOW_MS = Number(process.env.WINDOW_MS ?? 10000);
const [REGION_W, REGION_H] = (process.env.REGION ?? '640x360').split('x').map(Number);

const host = await startHost();
const screen = animateRoot();
const phones = [];
const rows = [];
try {
  const first = await admittedPhone(host, { device: 'Viewer 0' });
  phones.push(first);
  first.send({ type: 'set_capture_region', x: 0, y: 0, width: REGION_W, height: REGION_H });
  for (const count of COUNTS) {
    // In groups: the program gives one address 64 places for connections yet to show the token.
    while (phones.length < count) {
      const group = Array.from({ length: Math.min(32, count - phones.length) }, (_, k) =>
        admittedPhone(host, { device: `Viewer ${phones.length + k}` }));
      phones.push(...(await Promise.all(group)));
    }
    for (const p of phones.slice(0, count)) if (!p.watching) {
      p.send({ type: 'start_screen_share' });
      p.watching = true;
    }
    await until(() => phones.slice(0, count).every((p) => p.binary.length >= 3), { what: 'frames for every viewer', timeoutMs: 30000 });
    await sleep(1000);
    const cpu = cpuSeconds(host.child.pid);
    const frames = first.binary.length;
    const bytes = first.binary.slice(frames - 3).reduce((a, b) => a + b.length, 0) / 3;
    await sleep(WINDOW_MS);
    const got = first.binary.length - frames;
    rows.push({ count, frames: got, cpuPerFrameMs: ((cpuSeconds(host.child.pid) - cpu) * 1000) / got, bytes });
  }
} finally {
  await screen.stop();
  for (const p of phones) p.close();
  await host.stop();
}

const one = rows.find((r) => r.count === 1);
for (const r of rows) {
  const extra = one && r.count > 1 ? ((r.cpuPerFrameMs - one.cpuPerFrameMs) / (r.count - 1)).toFixed(3) : '';
  console.log(`${r.count} viewers: ${r.frames} frames in ${WINDOW_MS / 1000} s, ${r.cpuPerFrameMs.toFixed(3)} ms CPU per frame` +
    (extra ? `, ${extra} ms per extra viewer` : '') + ` (frames of ${r.bytes.toFixed(0)} bytes)`);
}
