// Connection load: memory per held connection and the admitted phone's round trip while 1,000
// connections that have not shown the token are held open (spread over 32 addresses, within the
// program's 64 per address) and newcomers keep arriving; then 1,000 idle phones from one address,
// of which the program keeps the newest 64, and the newcomers' times meanwhile. Not part of the
// test suite; run inside the sandbox (see bench/README.md):
//
//   QUILLON_BUILD_DIR=$PWD/build/default tests/support/sandbox --x11 -- node bench/connection_load.mjs
//
// CONNECTIONS (1000) and ROUNDS (2000) change the sizes.
import os from 'node:os';
import path from 'node:path';
import { sleep, until } from '../tests/e2e/lib/program.mjs';

process.env.QUILLON_TEST_HOST ??= path.join(process.env.QUILLON_BUILD_DIR ?? 'build/default', 'tests/quillon_test_host');
const { startHost } = await import('../tests/e2e/lib/program.mjs');
const { connectPhone, admittedPhone } = await import('../tests/e2e/lib/phone.mjs');
const { Crowd, rssBytes, percentile, openFileLimit, UNADMITTED_PER_ADDRESS } = await import('../tests/e2e/lib/crowd.mjs');

const CONNECTIONS = Number(process.env.CONNECTIONS ?? 1000);
if (openFileLimit() < CONNECTIONS + 200) {
  console.error(`need ${CONNECTIONS + 200} open files, the limit is ${openFileLimit()} (raise the hard limit)`);
  process.exit(1);
}
const ROUNDS = Number(process.env.ROUNDS ?? 2000);

// One request answered by the connection loop itself, timed from send to reply.
async function roundTrips(phone, n) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = process.hrtime.bigint();
    await phone.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode');
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  return times.sort((a, b) => a - b);
}

// A fresh program warmed up by 200 idle phones that came and went (the first connections size
// the allocator's arenas and the workers' stacks).
async function warmHost() {
  const host = await startHost();
  const warm = new Crowd();
  await warm.addIdle(200);
  warm.close();
  await sleep(1000);
  return host;
}

// A newcomer's connect, handshake and answer to a wrong token, in ms; it leaves at once.
async function newcomerMs(from) {
  const t = process.hrtime.bigint();
  const p = await connectPhone({ from });
  await p.request({ type: 'auth', token: 'wrong', device_name: 'newcomer' }, 'auth_response');
  p.close();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

async function settledRss(host) {
  await sleep(500);
  return rssBytes(host.child.pid);
}

// RSS before, with CONNECTIONS of one kind held, and with a second crowd of the same size held
// after the first has gone (growth there would be memory the first crowd left behind).
async function memoryPer(kind, add) {
  const host = await warmHost();
  const handshakes = () => host.linesMatching('New connection from: ').length;
  const held = async () => {
    const crowd = new Crowd();
    const shaken = handshakes();
    await add(crowd);
    if (kind === 'idle') await until(() => handshakes() - shaken >= CONNECTIONS, { what: 'handshakes' });
    const rss = await settledRss(host);
    crowd.close();
    await sleep(1500);
    return rss;
  };
  const before = await settledRss(host);
  const first = await held();
  const second = await held();
  await host.stop();
  return { kind, before, first, second, per: (first - before) / CONNECTIONS, regrowth: (second - first) / CONNECTIONS };
}

const fmtMs = (v) => `${v.toFixed(2)} ms`;
const fmtKb = (v) => `${(v / 1024).toFixed(1)} KiB`;

const memory = [
  await memoryPer('idle', (c) => c.addIdle(CONNECTIONS)),
  await memoryPer('silent', (c) => c.addSilent(CONNECTIONS)),
];

const host = await warmHost();
const phone = await admittedPhone(host);
const quiet = await roundTrips(phone, ROUNDS);

// Under load: a mixed crowd held open while newcomers connect, are refused and leave, and the
// slow handshakes drip in.
const crowd = new Crowd();
await crowd.addSilent(CONNECTIONS / 4);
await crowd.addSlow(CONNECTIONS / 4);
await crowd.addIdle(CONNECTIONS / 2);
let churning = true;
const newcomerTimes = [];
const churn = (async () => {
  while (churning) newcomerTimes.push(await newcomerMs(newcomerTimes.length % 2 ? 'peer' : 'loopback'));
})();
const loaded = await roundTrips(phone, ROUNDS);
churning = false;
await churn;
const dropped = crowd.dropped;
crowd.close();
newcomerTimes.sort((a, b) => a - b);
phone.close();
await host.stop();

// One address: its crowd of idle phones arrives one after another and the oldest are turned away
// as it grows; newcomers from the network and from the crowd's own address (the tunnel's) keep
// connecting and being answered meanwhile.
const one = await warmHost();
const oneBefore = await settledRss(one);
const flock = new Crowd();
let flocking = true;
const flockNewcomers = { peer: [], loopback: [] };
const flockChurn = (async () => {
  for (let i = 0; flocking; i++) {
    const from = i % 2 ? 'peer' : 'loopback';
    flockNewcomers[from].push(await newcomerMs(from));
  }
})();
const flockStarted = Date.now();
await flock.addIdleFrom('127.0.0.1', CONNECTIONS);
const flockMs = Date.now() - flockStarted;
await until(() => flock.idle.length - flock.dropped <= UNADMITTED_PER_ADDRESS + 2, { what: 'the crowd trimmed' });
const oneHeld = await settledRss(one);
const flockOpen = flock.idle.length - flock.dropped;
flocking = false;
await flockChurn;
flock.close();
await one.stop();
for (const t of Object.values(flockNewcomers)) t.sort((a, b) => a - b);

console.log(`machine: ${os.cpus().length} x ${os.cpus()[0].model}, load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
for (const m of memory)
  console.log(`${m.kind}: RSS ${fmtKb(m.before)} -> ${fmtKb(m.first)} with ${CONNECTIONS} held, ${fmtKb(m.second)} with the next ${CONNECTIONS}; ${fmtKb(m.per)} per connection, ${fmtKb(m.regrowth)} regrowth`);
const line = (name, t) => console.log(`${name}: n=${t.length} p50 ${fmtMs(percentile(t, 0.5))} p99 ${fmtMs(percentile(t, 0.99))} max ${fmtMs(t[t.length - 1])}`);
line('round trip, no crowd', quiet);
line(`round trip, ${crowd.size} held + newcomers`, loaded);
line('newcomer connect + handshake + auth reply', newcomerTimes);
console.log(`held connections dropped by the program: ${dropped}`);
console.log(`one address: ${CONNECTIONS} idle phones from 127.0.0.1 in ${flockMs} ms, ${flockOpen} still open; RSS ${fmtKb(oneBefore)} -> ${fmtKb(oneHeld)}`);
line('  newcomer from the network meanwhile', flockNewcomers.peer);
line('  newcomer from 127.0.0.1 meanwhile', flockNewcomers.loopback);
