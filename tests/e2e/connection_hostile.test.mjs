// Hostile clients before admission, one table: texts that never end, crowds of silent phones
// from one address, phones that leave while they wait for approval. After each case the
// program's descriptors, threads, memory and children are back near where they started, and
// honest phones (the tunnel's, from loopback, and one from the network) are answered during the
// case and after it. Alongside the table runs the one case that needs time: connections that do
// not show the token within 30 seconds are closed, while an approval in progress is not cut.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import WebSocket from 'ws';
import { patient } from './lib/patience.mjs';
import { startHost, sleep, until, PORT } from './lib/program.mjs';
import { connectPhone, tokenOf, admittedPhone } from './lib/phone.mjs';
import { Crowd, UNADMITTED_PER_ADDRESS, rssBytes } from './lib/crowd.mjs';
import { childPids } from './lib/faults.mjs';

const MiB = 1024 * 1024;
const PEER_IP = process.env.QUILLON_PEER_IP;
// Prints a figure under the running case.
let report = () => {};

function resources(pid) {
  return {
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    rss: rssBytes(pid),
    children: childPids(pid).length,
  };
}

// Descriptors and threads back to the baseline (the timed case may still hold a few sockets),
// no child left, and no more than `rssSlack` of memory kept.
async function assertBackNear(host, base, what, { fdSlack = 6, rssSlack = 32 * MiB } = {}) {
  const pid = host.child.pid;
  await until(() => resources(pid).fds <= base.fds + fdSlack, { what: `${what}: descriptors`, timeoutMs: 15000 });
  const now = resources(pid);
  report(`${what}: fds ${base.fds} -> ${now.fds}, threads ${base.threads} -> ${now.threads}, ` +
    `RSS ${(base.rss / MiB).toFixed(1)} -> ${(now.rss / MiB).toFixed(1)} MiB, children ${now.children}`);
  assert.ok(now.threads <= base.threads + 2, `${what}: threads ${base.threads} -> ${now.threads}`);
  assert.equal(now.children, base.children, `${what}: child processes`);
  assert.ok(now.rss - base.rss < rssSlack, `${what}: RSS ${base.rss} -> ${now.rss}`);
}

function connectionRequest(host, device, from) {
  return host
    .waitFor(new RegExp(`^@@EVENT connection_request .*"device_name":"${device}"`), { from })
    .then((line) => JSON.parse(line.slice('@@EVENT connection_request '.length)));
}

let honestCount = 0;
// The tunnel's phone (external, from loopback) is admitted and a phone on the network gets its
// approval request offered; both are admitted and leave. How long each took is reported; how
// fast newcomers are answered beside a crowd is measured by bench/connection_load.mjs.
async function assertHonestPhonesServed(host, token, what) {
  const n = ++honestCount;
  let started = Date.now();
  const tunnel = await admittedPhone(host, { device: `Tunnel ${n}` });
  const tunnelMs = Date.now() - started;

  started = Date.now();
  const mark = host.mark();
  const desk = await connectPhone({ from: 'peer' });
  desk.send({ type: 'auth', token, device_name: `Desk ${n}` });
  const request = await connectionRequest(host, `Desk ${n}`, mark);
  const deskMs = Date.now() - started;
  assert.equal(await host.invoke('respond_to_connection', { requestId: request.request_id, approved: true }), null);
  assert.equal((await desk.next('auth_response')).success, true, what);

  report(`${what}: tunnel phone admitted in ${tunnelMs} ms, network phone offered in ${deskMs} ms`);
  tunnel.close();
  desk.close();
}

const closedWs = (ws) => ws.readyState === WebSocket.CLOSING || ws.readyState === WebSocket.CLOSED;

// Opens a WebSocket from `from` and keeps sending one text message in 16 KiB fragments, never
// its last one, until 15 MiB are out or the program closes the socket; resolves with the close
// code.
function neverEndingText(from) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${PORT}`, { localAddress: from, perMessageDeflate: false });
    const fragment = Buffer.alloc(16 * 1024, 'x');
    let sent = 0;
    ws.on('error', () => {});
    ws.once('close', (code) => resolve(code));
    ws.once('open', () => {
      const more = () => {
        if (ws.readyState !== WebSocket.OPEN || sent >= 15 * MiB) return;
        sent += fragment.length;
        ws.send(fragment, { fin: false }, (err) => (err ? undefined : more()));
      };
      more();
    });
    setTimeout(() => reject(new Error(`${from}: not closed after ${sent} bytes`)), patient(30000)).unref();
  });
}

// A crowd of 100 silent phones from `address`, opened one after another: the program keeps the
// newest 64 and closes the oldest first, also to make room for each honest newcomer from there.
function crowdFromOneAddress(address, label) {
  return {
    name: `100 silent phones from ${label}`,
    async run(host, token, during) {
      const crowd = new Crowd();
      try {
        await crowd.addIdleFrom(address, 100);
        const over = 100 - UNADMITTED_PER_ADDRESS;
        await until(() => crowd.idle.filter(closedWs).length >= over, { what: 'the oldest turned away' });
        await during();
        // Each honest phone took one more place from its own address (the crowd's, here).
        const closed = crowd.idle.map((ws, i) => (closedWs(ws) ? i : -1)).filter((i) => i >= 0);
        assert.deepEqual(closed, Array.from({ length: over + 1 }, (_, i) => i), 'the oldest closed first');
        for (const ws of crowd.idle.slice(0, over + 1)) await host.waitFor(`Connection closed: ${address}:${ws.port}`);
      } finally {
        crowd.close();
      }
    },
  };
}

// A phone on the network asks for approval and leaves before the desktop user answers: its
// request is withdrawn, and approving it afterwards finds nothing to approve.
function leavesWhileWaiting(how, leave) {
  return {
    name: `a phone that leaves while it waits for approval (${how})`,
    async run(host, token, during) {
      const device = `Leaver ${how}`;
      const mark = host.mark();
      const phone = await connectPhone({ from: 'peer' });
      const port = phone.ws._socket.localPort;
      phone.send({ type: 'auth', token, device_name: device });
      const request = await connectionRequest(host, device, mark);
      assert.equal((await host.invoke('get_pending_request')).request_id, request.request_id);
      await during();
      leave(phone);
      await host.waitFor(`Connection closed: ${PEER_IP}:${port}`, { from: mark, timeoutMs: 10000 });
      // The page's next look: the timed case may have its own request pending, never this one.
      const pending = await host.invoke('get_pending_request');
      assert.notEqual(pending?.request_id, request.request_id);
      await assert.rejects(
        host.invoke('respond_to_connection', { requestId: request.request_id, approved: true }),
        /Connection request not found/,
      );
      await sleep(200);
      const since = host.lines.slice(mark).map((l) => l.text);
      assert.ok(!since.includes(`@@EVENT device_connected "${device}"`));
      assert.ok(!since.includes('Starting screen share...'));
      await host.waitFor('Connection approval result: false', { from: mark });
    },
  };
}

const CASES = [
  {
    name: '40 texts that never end, before any auth',
    async run(host, token, during) {
      const base = rssBytes(host.child.pid);
      let peak = base;
      const sampler = setInterval(() => (peak = Math.max(peak, rssBytes(host.child.pid))), 20);
      try {
        const mark = host.mark();
        const flood = Promise.all(Array.from({ length: 40 }, (_, k) => neverEndingText(`127.0.2.${k + 1}`)));
        await during();
        const codes = await flood;
        // 1009 when the close frame arrives; a reset may take it with it while fragments are in flight.
        for (const code of codes) assert.ok([1009, 1006].includes(code), `close code ${code}`);
        await until(() => host.lines.slice(mark).filter((l) => l.text.startsWith('Error reading message: ')).length >= 40, {
          what: 'a read error per flooding socket',
        });
      } finally {
        clearInterval(sampler);
      }
      // Held in full, 40 texts of 15 MiB would be 600 MiB.
      report(`RSS peak under the flood: +${((peak - base) / MiB).toFixed(1)} MiB`);
      assert.ok(peak - base < 48 * MiB, `RSS grew by ${((peak - base) / MiB).toFixed(1)} MiB under the flood`);
    },
  },
  crowdFromOneAddress('127.0.0.1', "loopback, the tunnel's address"),
  crowdFromOneAddress(PEER_IP, 'the network phone\'s address'),
  leavesWhileWaiting('close frame', (phone) => phone.close()),
  leavesWhileWaiting('socket dropped', (phone) => phone.ws._socket.destroy()),
  leavesWhileWaiting('a message, then close', (phone) => {
    phone.send({ type: 'start_screen_share' });
    phone.close();
  }),
];

// Connections that have not shown the token are closed 30 seconds after their handshake, also
// one that keeps sending wrong tokens; a phone that showed it in time is not cut off while the
// desktop user takes longer than that to approve it.
async function admissionTimeLimit(host, token) {
  const handshaken = Date.now();
  const [silent, wrong, approving] = await Promise.all(['127.0.3.1', '127.0.3.2', '127.0.3.3'].map((from) => connectPhone({ from })));
  const closedAfter = (phone) =>
    new Promise((resolve) => {
      const never = setTimeout(() => resolve(Infinity), 45000);
      phone.ws.once('close', () => {
        clearTimeout(never);
        resolve(Date.now() - handshaken);
      });
    });
  const silentClosed = closedAfter(silent);
  const wrongClosed = closedAfter(wrong);
  const retries = setInterval(() => wrong.send({ type: 'auth', token: 'wrong', device_name: 'Wrong' }), 5000);
  try {
    await sleep(24000);
    const mark = host.mark();
    approving.send({ type: 'auth', token, device_name: 'Patient' });
    const request = await connectionRequest(host, 'Patient', mark);
    await sleep(Math.max(0, 36000 - (Date.now() - handshaken)));
    assert.equal(approving.closed, false, 'the approval in progress was cut');
    await host.invoke('respond_to_connection', { requestId: request.request_id, approved: true });
    assert.equal((await approving.next('auth_response', { from: 0 })).success, true);

    for (const [what, closed] of [['silent', silentClosed], ['wrong tokens', wrongClosed]]) {
      const ms = await closed;
      report(`${what}: closed ${ms} ms after its handshake`);
      assert.ok(ms >= 29000 && ms < 40000, `${what}: closed after ${ms} ms`);
    }
    assert.ok(wrong.messages.filter((m) => m.type === 'auth_response' && !m.success).length >= 4);
    await host.waitFor('Connection closed: 127.0.3.1:');
    approving.close();
  } finally {
    clearInterval(retries);
  }
}

test('hostile clients before admission leave honest phones served and nothing behind', async (t) => {
  const host = await startHost();
  try {
    const token = await tokenOf(host);
    await assertHonestPhonesServed(host, token, 'warm-up');
    await sleep(500);
    const base = resources(host.child.pid);

    const timed = admissionTimeLimit(host, token).then(() => null, (e) => e);
    for (const c of CASES) {
      await t.test(c.name, async (sub) => {
        report = (m) => sub.diagnostic(m);
        await c.run(host, token, () => assertHonestPhonesServed(host, token, `${c.name}, during`));
        await assertHonestPhonesServed(host, token, `${c.name}, after`);
        await assertBackNear(host, base, c.name);
      });
    }
    await t.test('connections that do not show the token in 30 s', async (sub) => {
      report = (m) => sub.diagnostic(m);
      const failure = await timed;
      if (failure) throw failure;
      await assertBackNear(host, base, 'the time limit', { fdSlack: 0 });
    });
  } finally {
    await host.stop();
  }
});
