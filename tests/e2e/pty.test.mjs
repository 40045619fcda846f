// The terminal session of an admitted phone: zsh in a pseudo-terminal, its output streamed as
// pty_output, its history on request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHost, sleep, until } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { childPids, commandOf } from './lib/faults.mjs';

let host;
before(async () => {
  // An empty start-up file keeps zsh from offering its first-run set-up to a user without one.
  fs.writeFileSync(path.join(process.env.HOME, '.zshrc'), '');
  host = await startHost();
});
after(async () => {
  await host.stop();
});

// Everything the terminal sent to `phone` from message index `from` on, joined.
function output(phone, from = 0) {
  return phone.messages.slice(from).filter((m) => m.type === 'pty_output').map((m) => m.output).join('');
}

// Waits until the terminal's output since `from` matches `re`; answers the match.
function outputMatching(phone, re, { from = 0, what = String(re) } = {}) {
  return until(() => re.exec(output(phone, from)), { what: `terminal output ${what}`, timeoutMs: 10000, intervalMs: 20 });
}

// Starts a session and waits for the shell's first output.
async function startTerminal(phone) {
  const from = phone.mark();
  const mark = host.mark();
  phone.send({ type: 'pty_start' });
  await host.waitFor('[PTY] Session started with output streaming', { from: mark });
  await outputMatching(phone, /./, { from, what: 'from the new shell' });
  return from;
}

// The shell's process id; the quotes keep the terminal's echo of the command from matching.
async function shellPid(phone) {
  const from = phone.mark();
  phone.send({ type: 'pty_input', input: 'echo "P=$$."\n' });
  return Number((await outputMatching(phone, /P=(\d+)\./, { from }))[1]);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A request that is always answered, to show that the connection still serves its phone and
// that nothing else was sent before that answer.
async function roundTrip(phone) {
  return phone.request({ type: 'get_messages_chats' }, 'messages_chats');
}

// Runs `fn` with a newly admitted phone, closed afterwards.
async function withPhone(fn) {
  const phone = await admittedPhone(host);
  try {
    await fn(phone);
  } finally {
    phone.close();
  }
}

test('without a session: history gets no reply, input only a line', () => withPhone(async (phone) => {
  const from = phone.mark();
  const mark = host.mark();
  phone.send({ type: 'pty_get_history' });
  phone.send({ type: 'pty_input', input: 'echo hello\n' });
  await roundTrip(phone);
  assert.deepEqual(phone.messages.slice(from).filter((m) => m.type.startsWith('pty')), []);
  await host.waitFor('[PTY] No active session for input', { from: mark, stream: 'stdout' });
  assert.equal(host.linesMatching('[PTY] Starting PTY session...').length, 0);
}));

test('a 120x50 xterm answers input, its output streams and the history holds all of it', () => withPhone(async (phone) => {
  const from = await startTerminal(phone);
  phone.send({ type: 'pty_input', input: 'echo hello\n' });
  await outputMatching(phone, /\nhello\r\n/, { from });

  // Two inputs in a row both reach the shell.
  phone.send({ type: 'pty_input', input: 'echo "S=$(stty size)."\n' });
  phone.send({ type: 'pty_input', input: 'echo "T=$TERM."\n' });
  assert.equal((await outputMatching(phone, /S=([0-9 ]+)\./, { from }))[1], '50 120');
  assert.equal((await outputMatching(phone, /T=([^.$]+)\./, { from }))[1], 'xterm-256color');

  // Every chunk is in the history, in order; the reply may overtake chunks still on their way.
  const reply = await phone.request({ type: 'pty_get_history' }, 'pty_history');
  assert.match(reply.history, /\nhello\r\n[\s\S]*S=50 120\.[\s\S]*T=xterm-256color\./);
  await until(() => output(phone, from).length >= reply.history.length, { what: 'the rest of the output' });
  assert.ok(output(phone, from).startsWith(reply.history));
}));

test('a second pty_start replaces the first: output comes from the second shell only', () => withPhone(async (phone) => {
  await startTerminal(phone);
  const first = await shellPid(phone);
  phone.send({ type: 'pty_input', input: 'sleep 1; echo "FIRST""-LATE"\n' });
  const from = await startTerminal(phone);
  const second = await shellPid(phone);
  assert.notEqual(second, first);

  // The first shell is hung up at once, before its late output.
  await until(() => !alive(first), { what: 'the first shell to end', timeoutMs: 10000 });
  assert.ok(!output(phone).includes('FIRST-LATE'));
  assert.ok(alive(second));
  const history = (await phone.request({ type: 'pty_get_history' }, 'pty_history')).history;
  assert.ok(!history.includes(`P=${first}.`));
  assert.ok(history.includes(`P=${second}.`));
  assert.ok(output(phone, from).includes(`P=${second}.`));
}));

test('"exit" ends the output, and the connection goes on serving its phone', () => withPhone(async (phone) => {
  const from = await startTerminal(phone);
  const pid = await shellPid(phone);
  phone.send({ type: 'pty_input', input: 'exit\n' });
  await until(() => !alive(pid), { what: 'the shell to end' });

  // The session stays: its history answers, and once everything read has arrived, input goes
  // nowhere without an error.
  const mark = host.mark();
  const history = await until(async () => {
    const h = (await phone.request({ type: 'pty_get_history' }, 'pty_history')).history;
    return output(phone, from) === h ? h : null;
  }, { what: 'the output to settle' });
  assert.ok(history.includes(`P=${pid}.`));
  phone.send({ type: 'pty_input', input: 'echo gone\n' });
  await roundTrip(phone);
  await sleep(200);
  assert.equal(output(phone, from), history);

  // The connection waits without spinning once the terminal's source has ended.
  const cpu = () => {
    const f = fs.readFileSync(`/proc/${host.child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]); // utime + stime, in clock ticks
  };
  const t0 = cpu();
  await sleep(1000);
  assert.ok(cpu() - t0 < 50, `the program used ${cpu() - t0} ticks in one idle second`);
  assert.equal(host.lines.slice(mark).filter((l) => l.stream === 'stderr' && l.text.includes('PTY')).length, 0);

  // A new session works on the same connection.
  const again = await startTerminal(phone);
  phone.send({ type: 'pty_input', input: 'echo "again""-ok"\n' });
  await outputMatching(phone, /again-ok/, { from: again });
}));

test('8 MB of input into cat comes back whole and in order while the connection goes on answering', () => withPhone(async (phone) => {
  let from = await startTerminal(phone);
  // Raw mode passes every byte through unchanged, both ways; the quotes keep the terminal's echo
  // of the command from matching.
  phone.send({ type: 'pty_input', input: 'stty raw -echo; echo "CAT""-READY"; cat\n' });
  const ready = await outputMatching(phone, /CAT-READY\r?\n/, { from });
  const start = ready.index + ready[0].length;

  // Numbered lines, so that a lost, repeated or reordered piece shows where it went wrong.
  const line = (n) => `${String(n).padStart(8, '0')} ${'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(2)}\n`;
  const lines = (first, count) => Array.from({ length: count }, (_, k) => line(first + k)).join('');
  const perLine = line(0).length;
  const big = lines(0, Math.floor((4 << 20) / perLine)); // one message of 4 MiB
  const pieces = [big];
  let next = Math.floor((4 << 20) / perLine);
  for (let k = 0; k < 16; k++) {
    const count = Math.floor((256 << 10) / perLine);
    pieces.push(lines(next, count));
    next += count;
  }
  const sent = pieces.join('');
  assert.ok(sent.length >= 8e6);
  for (const input of pieces) phone.send({ type: 'pty_input', input });

  // Before, the connection never answered again.
  await roundTrip(phone);

  await until(() => output(phone, from).length >= start + sent.length, { what: 'the whole echo', timeoutMs: 60000, intervalMs: 200 });
  const echoed = output(phone, from).slice(start, start + sent.length);
  if (echoed !== sent) {
    let k = 0;
    while (echoed[k] === sent[k]) k++;
    assert.fail(`the echo differs at byte ${k}: ${JSON.stringify(echoed.slice(k, k + 40))}`);
  }

  // A new session on the same connection still works.
  from = await startTerminal(phone);
  phone.send({ type: 'pty_input', input: 'echo "after""-paste"\n' });
  await outputMatching(phone, /after-paste/, { from });
}));

// What the program holds: threads, open descriptors and child processes.
function holdings() {
  const pid = host.child.pid;
  const children = childPids(pid);
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    children: children.length,
    shells: children.filter((c) => commandOf(c) === 'zsh').length,
  };
}

test('terminals left by 100 phones leave no shell, thread or open file behind', async () => {
  const round = async () => {
    const phone = await admittedPhone(host);
    await startTerminal(phone); // the shell waits at its prompt and writes nothing more
    phone.close();
  };
  await round(); // the first round may start what the program keeps for good (pool threads)
  await until(() => holdings().shells === 0, { what: 'the first shell to end', timeoutMs: 10000 });
  const before = holdings();
  assert.equal(before.children, 0);
  for (let k = 0; k < 100; k++) await round();

  let now;
  await until(() => {
    now = holdings();
    return now.children === 0 && now.threads <= before.threads && now.fds <= before.fds;
  }, { what: 'everything to be released', timeoutMs: 10000 }).catch(() => {
    assert.fail(`before ${JSON.stringify(before)}, after ${JSON.stringify(now)}`);
  });
});
