// What the program's children get from it: their standard streams (the terminal for the shell)
// and nothing else, no socket of the program, no terminal that the program was started from,
// every signal at its default and none blocked, and from the file opener no line in the
// program's output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHost, startListening, until } from './lib/program.mjs';
import { admittedPhone } from './lib/phone.mjs';
import { tokenOnScreen } from './lib/journey_phone.mjs';
import { tunnelPhone } from './lib/ending.mjs';

// The windowed program's libraries ignore SIGPIPE; the host starts with it ignored as well, so
// that a child's inheritance of it shows here too.
const sigpipeIgnoringHost = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'host-')), 'host');
fs.writeFileSync(sigpipeIgnoringHost, `#!/bin/sh\ntrap '' PIPE\nexec ${process.env.QUILLON_TEST_HOST}\n`, { mode: 0o755 });
process.env.QUILLON_TEST_HOST = sigpipeIgnoringHost;

// Runs `fn(host, phone)` with a program of its own and an admitted phone, and stops both.
async function withHost(fn, { env } = {}) {
  const host = await startHost({ env });
  const phone = await admittedPhone(host);
  try {
    await fn(host, phone);
  } finally {
    phone.close();
    await host.stop();
  }
}

async function shell(phone, command) {
  return phone.request({ type: 'shell_execute', command }, 'shell_execute_result');
}

// The open descriptors in the output of `ls -l /proc/PID/fd`: number and target.
function descriptors(listing) {
  return [...listing.matchAll(/ (\d+) -> (\S+)/g)]
    .map(([, fd, target]) => ({ fd: Number(fd), target }))
    .sort((a, b) => a.fd - b.fd);
}

// Starts the phone's terminal and waits for the shell's first output.
async function startTerminal(phone) {
  // An empty start-up file keeps zsh from offering its first-run set-up.
  fs.writeFileSync(path.join(process.env.HOME, '.zshrc'), '');
  const from = phone.mark();
  phone.send({ type: 'pty_start' });
  await until(() => terminalOutput(phone, from).length > 0, { what: 'the shell to start' });
}

function terminalOutput(phone, from) {
  return phone.messages.slice(from).filter((m) => m.type === 'pty_output').map((m) => m.output).join('');
}

// Types `command` into the terminal; answers what it printed. The quotes keep the terminal's
// echo of the end marker from matching.
async function typed(phone, command) {
  const from = phone.mark();
  phone.send({ type: 'pty_input', input: `${command}; echo "E""ND"\n` });
  const out = await until(() => {
    const text = terminalOutput(phone, from);
    return /\bEND\b/.test(text) && text;
  }, { what: `the terminal's answer to ${command}` });
  return out.replace(/\r/g, '');
}

function kill(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // it ended already
  }
}

test('commands a phone left running do not keep a restarted program from listening', async () => {
  const left = [];
  try {
    const first = await startHost();
    const phone = await admittedPhone(first);
    try {
      for (const command of ['nohup sleep 600 >/dev/null 2>&1 & echo $!', 'setsid sleep 600 >/dev/null 2>&1 & echo $!']) {
        const r = await shell(phone, command);
        assert.equal(r.success, true, r.output);
        left.push(Number(r.output));
      }
    } finally {
      await first.stop();
    }
    // The phone's socket went with the program: no leftover command holds it open.
    await until(() => phone.closed, { what: "the phone's connection to end with the program" });
    for (const pid of left) assert.doesNotThrow(() => process.kill(pid, 0), 'the command outlives the program');

    await withHost(async (host, again) => {
      assert.equal((await shell(again, 'echo again')).output, 'again\n');
    });
  } finally {
    left.forEach(kill);
  }
});

test('a command and the terminal\'s shell hold no descriptor of the program', () => withHost(async (host, phone) => {
  // "; true" keeps sh from handing its process over to ls, so $$ stays the shell.
  const r = await shell(phone, 'ls -l /proc/$$/fd; true');
  assert.equal(r.success, true, r.output);
  const fds = descriptors(r.output);
  assert.deepEqual(fds.map((d) => d.fd), [0, 1, 2], r.output);
  assert.equal(fds[0].target, '/dev/null');
  assert.doesNotMatch(r.output, /socket:/);

  await startTerminal(phone);
  const listing = await typed(phone, 'ls -l /proc/$$/fd');
  const shellFds = descriptors(listing);
  assert.deepEqual(shellFds.slice(0, 3).map((d) => d.fd), [0, 1, 2], listing);
  // zsh keeps a copy of its terminal for itself; the terminal is all there is.
  const terminal = shellFds[0].target;
  assert.match(terminal, /^\/dev\/pts\/\d+$/);
  assert.deepEqual(shellFds.filter((d) => d.target !== terminal), [], listing);
}));

test('children start with every signal at its default and none blocked', () => withHost(async (host, phone) => {
  // A pipeline whose reader leaves early ends its writer by SIGPIPE, silently.
  assert.deepEqual(await shell(phone, 'seq 1 100000 | head -n 1'), { type: 'shell_execute_result', output: '1\n', success: true });
  const none = 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n';
  assert.equal((await shell(phone, 'grep -E "^Sig(Blk|Ign)" /proc/self/status')).output, none);

  await startTerminal(phone);
  const status = await typed(phone, 'grep -E "^Sig(Blk|Ign)" /proc/self/status');
  assert.match(status, /^SigBlk:\t0{16}$/m, status);
  assert.match(status, /^SigIgn:\t0{16}$/m, status);
}));

test('open_file of a missing path leaves nothing of the opener in the program\'s output', async () => {
  // The real opener, through a wrapper that notes its exit code once it has ended.
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'opener-'));
  const ended = path.join(dir, 'ended');
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\n/usr/bin/xdg-open "$@"\necho $? > ${ended}\n`, { mode: 0o755 });
  await withHost(async (host, phone) => {
    const mark = host.mark();
    phone.send({ type: 'open_file', path: '/no/such/children-test-file' });
    const code = await until(() => fs.existsSync(ended) && fs.readFileSync(ended, 'utf8'), { what: 'the opener to end' });
    assert.notEqual(code.trim(), '0', 'the opener failed on the missing file');
    // A round trip after the opener's end: whatever it wrote has been read by now.
    await host.invoke('get_connection_info');
    assert.deepEqual(host.lines.slice(mark).filter((l) => /xdg-open/.test(l.text)), []);
  }, { env: { PATH: `${dir}:${process.env.PATH}` } });
});

// Started from a terminal, the program is that terminal's; a phone's commands are not: what they
// start that opens /dev/tty (a password prompt, stty, a pager) fails at once instead of reading
// the desktop user's terminal or being stopped by it, and the phone gets its answer.
test('a command that opens the terminal of a program started from one fails at once and is answered', async () => {
  const program = await startListening({ terminal: true });
  let phone = null;
  try {
    const { token } = await tokenOnScreen();
    phone = await tunnelPhone(token, 'Phone');
    for (const command of ['head -c 1 /dev/tty', 'stty -g </dev/tty']) {
      const r = await shell(phone, command);
      assert.equal(r.success, false, r.output);
      assert.match(r.output, /No such device or address/, command);
    }
    assert.deepEqual(await shell(phone, 'echo after'), { type: 'shell_execute_result', output: 'after\n', success: true });
  } finally {
    phone?.close();
    await program.stop();
  }
});
