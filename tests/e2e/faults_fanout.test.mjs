// 100 phones share the screen at once: each gets frames, all in one order, every one ends on the
// newest frame, and a phone held up by its own saved command loses the oldest frames only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHost, until, sleep } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { FrameLog, animateRoot, childPids, commandOf, commonOrder, cpuSeconds, distinctFrames } from './lib/faults.mjs';

const VIEWERS = 100;
const LAGGING = 5;
const WINDOW_MS = 5000;
// Frames that the steady phones see while the others are held: far more than the 2 the
// broadcast keeps for a phone.
const HELD_FRAMES = 8;

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  await host.stop();
});

async function watcher(device) {
  const phone = await admittedPhone(host, { device });
  phone.binary = new FrameLog(() => phone.messages.length);
  return phone;
}

// CPU seconds of the program and frames received by `phone` over `ms`.
async function measure(phone, ms) {
  const cpu = cpuSeconds(host.child.pid);
  const frames = phone.binary.length;
  await sleep(ms);
  return { cpu: cpuSeconds(host.child.pid) - cpu, frames: phone.binary.length - frames };
}

test(`${VIEWERS} phones share the screen; a lagging phone loses the oldest frames only`, async (t) => {
  const screen = animateRoot();
  const phones = [];
  try {
    const first = await watcher('Viewer 0');
    phones.push(first);
    first.send({ type: 'start_screen_share' });
    await until(() => first.binary.length >= 3, { what: 'the first viewer\'s frames' });
    const one = await measure(first, WINDOW_MS);

    // In groups: the program gives one address 64 places for connections yet to show the token.
    for (let i = 1; i < VIEWERS; i += 33) {
      const group = Array.from({ length: Math.min(33, VIEWERS - i) }, (_, k) => watcher(`Viewer ${i + k}`));
      phones.push(...(await Promise.all(group)));
    }
    for (const p of phones.slice(1)) p.send({ type: 'start_screen_share' });
    await until(() => phones.every((p) => p.binary.length >= 1), { what: 'frames for every viewer', timeoutMs: 30000 });
    const all = await measure(first, WINDOW_MS);
    t.diagnostic(`1 viewer: ${one.frames} frames, ${(one.cpu * 1000 / WINDOW_MS * 1000).toFixed(0)} ms CPU per s`);
    t.diagnostic(`${VIEWERS} viewers: ${all.frames} frames, ${(all.cpu * 1000 / WINDOW_MS * 1000).toFixed(0)} ms CPU per s`);
    if (all.frames > 0) {
      const perSend = ((all.cpu / all.frames - one.cpu / Math.max(one.frames, 1)) / (VIEWERS - 1)) * 1e6;
      const sizes = first.binary.frames.map((f) => f.size);
      const kb = sizes.reduce((a, b) => a + b, 0) / sizes.length / 1024;
      t.diagnostic(`fan-out: ${perSend.toFixed(1)} us CPU per frame per extra viewer (frames of ${kb.toFixed(1)} KB on average)`);
    }

    // Some phones hold up their own connection with a saved command that ends only when the test
    // says so: once the steady phones have seen enough new frames that the held ones must have
    // lost some, however slowly this machine makes them.
    const release = path.join(process.env.TMPDIR ?? '/tmp', `release-${process.pid}`);
    const list = await first.request({ type: 'add_command', name: 'hold', command: `while [ ! -e ${release} ]; do sleep 0.05; done` }, 'command_list');
    const hold = list.commands.at(-1).id;
    const lagging = phones.slice(VIEWERS - LAGGING);
    const held = lagging.map((p) => {
      const from = p.mark();
      p.send({ type: 'execute', command_id: hold });
      return { phone: p, result: p.next('execute_result', { from, timeoutMs: 120000 }) };
    });
    await until(() => childPids(host.child.pid).filter((c) => commandOf(c) === 'sh').length === LAGGING,
      { what: 'the held phones\' commands running', timeoutMs: 60000 });
    const seenAtHold = first.binary.length;
    await until(() => first.binary.length >= seenAtHold + HELD_FRAMES,
      { what: `${HELD_FRAMES} frames while the phones are held`, timeoutMs: 120000 });
    const releasedAt = Date.now();
    fs.writeFileSync(release, '');
    for (const h of held) h.resultAt = h.phone.messages.indexOf(await h.result);
    await until(() => held.every((h) => h.phone.binary.frames.some((f) => f.texts > h.resultAt)),
      { what: 'frames for the held phones after the hold', timeoutMs: 60000 });
    await screen.stop();
    // The screen stands still now, so the frames stop and every phone ends on the same one.
    const lastOf = (log) => log.frames.at(-1)?.hash;
    await until(() => new Set(phones.map((p) => lastOf(p.binary))).size === 1,
      { what: 'every viewer on the same last frame', timeoutMs: 60000 });
    fs.rmSync(release, { force: true });

    const logs = phones.map((p) => p.binary);
    for (const [i, log] of logs.entries()) assert.ok(log.length >= 3, `viewer ${i} got ${log.length} frames`);
    const newest = logs[0].frames.at(-1).hash;
    for (const [i, log] of logs.entries()) assert.equal(log.frames.at(-1).hash, newest, `viewer ${i} ends on the newest frame`);
    const distinct = distinctFrames(logs);
    t.diagnostic(`${distinct.repeated.length} frame contents came more than once and are left out of the order`);
    // The screen may show a picture again, and the encoder then writes the same bytes at the same
    // place of its cycle; but a frame delivered twice to one phone would come again within the
    // 2 frames that the channel holds.
    for (const [i, log] of logs.entries()) {
      const last = new Map();
      log.frames.forEach((f, k) => {
        if (last.has(f.hash)) assert.ok(k - last.get(f.hash) > 2, `viewer ${i} got frame ${k} again ${k - last.get(f.hash)} frames later`);
        last.set(f.hash, k);
      });
    }
    assert.ok(distinct.logs[0].frames.length >= logs[0].length / 2, 'most frames are distinct');
    const order = commonOrder(distinct.logs); // no frame twice, no two phones in disagreement
    const position = new Map(order.map((h, i) => [h, i]));

    // The newest frame that a steady phone had when the hold was lifted: a held phone's
    // broadcast kept only the newest two, so it resumed no earlier than the one before it.
    const steady = distinct.logs.slice(0, VIEWERS - LAGGING);
    const newestAtRelease = Math.max(...steady.flatMap((l) => l.frames.filter((f) => f.at <= releasedAt).map((f) => position.get(f.hash))));
    for (const [k, h] of held.entries()) {
      const frames = distinct.logs[VIEWERS - LAGGING + k].frames;
      const resumed = frames.findIndex((f) => f.texts > h.resultAt);
      assert.ok(resumed > 0, 'frames after the hold');
      // Frames were lost while the connection was held...
      const lastBefore = position.get(frames[resumed - 1].hash);
      const firstAfter = position.get(frames[resumed].hash);
      assert.ok(firstAfter - lastBefore > 1, `a gap of ${firstAfter - lastBefore - 1} frames`);
      // ...and they were the oldest.
      assert.ok(firstAfter >= newestAtRelease - 1,
        `resumed ${newestAtRelease - firstAfter} frames before the newest one at the release`);
    }
  } finally {
    await screen.stop();
    for (const p of phones) p.close();
  }
});
