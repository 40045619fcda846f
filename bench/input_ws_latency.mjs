// Input latency through the whole program: from a `mouse_move` written by a WebSocket client to
// the motion event that a full-screen X client receives (tests/support/x_event_log.cpp), one move
// at a time. Run it as bench/README.md says (inside the test sandbox, with an X display).
import path from 'node:path';

const build = process.env.QUILLON_BUILD_DIR;
if (!build) throw new Error('set QUILLON_BUILD_DIR to the build folder');
process.env.QUILLON_TEST_HOST ??= path.join(build, "tests", "quillon_test_host");
const { startHost } = await import('../tests/e2e/lib/program.mjs');
const { admittedPhone } = await import('../tests/e2e/lib/phone.mjs');
const { startXEventLog } = await import('../tests/e2e/lib/x_events.mjs');

const MOVES = Number(process.env.MOVES ?? 1000);
const WARMUP = 50;

const xlog = await startXEventLog();
const host = await startHost();
const phone = await admittedPhone(host);

const times = [];
for (let i = 0; i < WARMUP + MOVES; i++) {
  // A new position every time: a move to where the pointer is gives no event.
  const x = 100 + (i % 1000);
  const y = 100 + (i % 2) * 500;
  const from = xlog.mark();
  const start = performance.now();
  phone.send({ type: 'input', action: 'mouse_move', x, y });
  await xlog.waitFor(`motion ${x},${y}`, { from, timeoutMs: 5000 });
  if (i >= WARMUP) times.push(performance.now() - start);
}

phone.close();
await host.stop();
await xlog.stop();

times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const ms = (v) => `${v.toFixed(3)} ms`;
console.log(`moves ${times.length}: p50 ${ms(at(0.5))}, p99 ${ms(at(0.99))}, max ${ms(times.at(-1))}, ` +
  `mean ${ms(times.reduce((a, b) => a + b, 0) / times.length)}`);
