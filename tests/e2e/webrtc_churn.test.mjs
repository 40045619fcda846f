// WebRTC sessions come and go through the running program: each one a Chromium phone answers
// until its channel opens, then ended in each of the three ways a session ends (stop_webrtc, a
// new start_webrtc on the same socket, the socket cut). Each time the phone sees its DTLS and
// SCTP transports close, rather than waiting for its ICE consent to run out. Afterwards the
// program is back at the descriptors and threads it had before them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startHost, outDir, until } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { launchChromium, watchTransports, transportsEnd, TRANSPORTS_CLOSED, webrtcThroughPhone } from './lib/phone_core.mjs';
import { rssBytes } from './lib/crowd.mjs';

const ROUNDS = 5; // three sessions each

// The program's open descriptors, by kind ("socket", "anon_inode:[eventfd]", ...).
function descriptors(pid) {
  const kinds = {};
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed meanwhile
    }
    const kind = target.replace(/:\[\d+\]$/, '').replace(/^\/.*/, 'file');
    kinds[kind] = (kinds[kind] ?? 0) + 1;
  }
  return kinds;
}
const count = (kinds) => Object.values(kinds).reduce((a, b) => a + b, 0);
const threads = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;

test('sessions closed, replaced and dropped leave no descriptor or thread behind', async (t) => {
  execFileSync('xsetroot', ['-solid', '#406080']);
  const host = await startHost();
  const browser = await launchChromium();
  const pid = host.child.pid;
  const pages = [];
  // One session through `phone`, up to its open channel.
  const session = async (phone) => {
    const mark = host.mark();
    const link = await webrtcThroughPhone(browser, phone);
    pages.push(link);
    await watchTransports(link.page);
    await host.waitFor('[WebRTC] Data channel opened!', { from: mark, timeoutMs: 30000 });
    return link;
  };
  const closeLinks = async () => {
    for (const link of pages.splice(0)) {
      link.stop();
      await link.page.close();
    }
  };
  // Every capture loop started has ended and the WebSocket stream holds the display again.
  const quiet = async (from, loops) => {
    await until(() => host.linesMatching('[WebRTC] Capture loop ended').length >= loops, { what: 'the capture loops to end', timeoutMs: 30000 });
    await host.waitFor('Capturer dimensions: ', { from, timeoutMs: 30000 });
  };
  try {
    // One session first, so that what lives for the whole process (the WebRTC stack's plugins,
    // its clock and main loop) is part of the baseline.
    const warm = await admittedPhone(host, { device: 'Warm-up' });
    await session(warm);
    let mark = host.mark();
    warm.send({ type: 'stop_webrtc' });
    await host.waitFor('[WebRTC] Connection closed', { from: mark });
    await closeLinks();
    warm.close();
    await quiet(mark, 1);
    const base = { fds: descriptors(pid), threads: threads(pid), rss: rssBytes(pid) };

    mark = host.mark();
    for (let round = 0; round < ROUNDS; round++) {
      const phone = await admittedPhone(host, { device: `Churn ${round}` });
      const replaced = await session(phone);
      const stopped = await session(phone); // replaces the first
      let from = host.mark();
      phone.send({ type: 'stop_webrtc' });
      await host.waitFor('[WebRTC] Connection closed', { from });
      const dropped = await session(phone);
      from = host.mark();
      phone.ws._socket.destroy(); // dropped with the socket
      await host.waitFor('[WebRTC] Connection closed', { from });
      for (const [how, link] of [['replaced', replaced], ['stopped', stopped], ['dropped', dropped]]) {
        assert.deepEqual(await transportsEnd(link.page), TRANSPORTS_CLOSED, `round ${round}: the ${how} session`);
      }
      await closeLinks();
    }
    assert.equal(host.linesMatching('[WebRTC] Connection closed').length, 1 + 3 * ROUNDS);
    await quiet(mark, 1 + 3 * ROUNDS);

    // Pool threads that the sessions woke end after a few idle seconds.
    let now;
    const back = await until(() => {
      now = { fds: descriptors(pid), threads: threads(pid), rss: rssBytes(pid) };
      return count(now.fds) <= count(base.fds) && now.threads <= base.threads;
    }, { timeoutMs: 40000, intervalMs: 250, what: 'descriptors and threads back at the baseline' }).catch(() => false);
    const figure = `${3 * ROUNDS} sessions: descriptors ${count(base.fds)} -> ${count(now.fds)}, threads ${base.threads} -> ${now.threads}, RSS ${(base.rss / 2 ** 20).toFixed(1)} -> ${(now.rss / 2 ** 20).toFixed(1)} MiB`;
    t.diagnostic(figure);
    assert.ok(back, `${figure}\nbefore ${JSON.stringify(base.fds)}\nafter  ${JSON.stringify(now.fds)}`);
    // No leak per session: what grows is the allocator's high-water mark, not a session's worth
    // of memory each time.
    assert.ok(now.rss - base.rss < 64 * 2 ** 20, figure);
  } finally {
    await closeLinks().catch(() => {});
    await browser.close();
    await host.stop();
    await fs.promises.writeFile(path.join(outDir(), 'webrtc-churn.log'), host.dump());
  }
  assert.equal(host.linesMatching('[WebRTC] Capture task error').length, 0);
  assert.equal(host.linesMatching('[WebRTC] Failed to').length, 0);
});
