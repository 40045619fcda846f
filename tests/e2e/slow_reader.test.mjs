// A phone that stops reading what it is sent: the program stops reading that phone once its
// replies back up, so its memory stays bounded; its frames lag instead of piling up; another
// phone is served meanwhile; and once the phone reads again it gets every reply, in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, until, sleep } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { animateRoot } from './lib/faults.mjs';
import { rssBytes } from './lib/crowd.mjs';

const MiB = 1 << 20;
const SAVED = 60; // commands of 16,000 bytes: every command_list is then about 1 MB
const PAIRS = 60; // requests sent while the phone does not read: 60 MB of replies

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  await host.stop();
});

test('a phone that stops reading stops being read, and later gets every reply in order', async (t) => {
  const screen = animateRoot();
  // Another phone makes the list: the slow phone has read little, so the system's socket buffers
  // on its way have not grown to hold tens of megabytes.
  const other = await admittedPhone(host, { device: 'Other Phone' });
  let list;
  for (let i = 0; i < SAVED; i++) {
    list = await other.request({ type: 'add_command', name: `c${i}`, command: 'x'.repeat(16000) }, 'command_list');
  }
  const slow = await admittedPhone(host, { device: 'Slow Phone' });
  try {
    slow.send({ type: 'start_screen_share' });
    await until(() => slow.binary.length >= 3, { what: 'frames before the pause' });

    slow.ws._socket.pause();
    const base = rssBytes(host.child.pid);
    const mark = host.mark();
    const from = slow.mark();
    const modes = Array.from({ length: PAIRS }, (_, i) => (i % 2 ? 'jpeg' : 'h264'));
    for (const mode of modes) {
      slow.send({ type: 'add_command', name: 'one more', command: 'y'.repeat(16000) });
      slow.send({ type: 'set_encoding_mode', mode });
    }
    const handled = () => host.lines.slice(mark).filter((l) => l.text.startsWith('[SetEncodingMode] Requested: ')).length;
    await until(() => handled() >= 1, { what: 'the first requests to be handled' });
    await sleep(2000);
    const whilePaused = handled();
    assert.ok(whilePaused < PAIRS / 2, `${whilePaused} of ${PAIRS} handled while the phone did not read`);
    const grown = rssBytes(host.child.pid) - base;
    t.diagnostic(`${whilePaused} of ${PAIRS} pairs handled while the phone did not read; RSS +${(grown / MiB).toFixed(1)} MiB`);
    assert.ok(grown < 48 * MiB, `RSS grew by ${(grown / MiB).toFixed(1)} MiB`);
    // A liveness check with slack: the other phone is not held up.
    assert.deepEqual((await other.request({ type: 'get_messages_chats' }, 'messages_chats', { timeoutMs: 5000 })).chats, []);

    const frames = slow.binary.length;
    slow.ws._socket.resume();
    await until(() => slow.messages.slice(from).filter((m) => m.type === 'encoding_mode').length >= PAIRS,
      { what: 'every reply', timeoutMs: 60000 });
    const replies = slow.messages.slice(from);
    assert.deepEqual(replies.map((m) => m.type), modes.flatMap(() => ['command_list', 'encoding_mode']));
    assert.deepEqual(replies.filter((m) => m.type === 'encoding_mode').map((m) => m.mode), modes);
    // Each add_command answers the list as it grew (up to its bound of 100).
    const lengths = replies.filter((m) => m.type === 'command_list').map((m) => m.commands.length);
    assert.deepEqual(lengths, modes.map((_, i) => Math.min(list.commands.length + 1 + i, 100)));
    await until(() => slow.binary.length >= frames + 3, { what: 'frames after the pause' });
  } finally {
    await screen.stop();
    slow.close();
    other.close();
  }
});
