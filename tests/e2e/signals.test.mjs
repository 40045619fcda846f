// The program ended from outside while phones keep commands running and the tunnel is up: a
// Ctrl-C or a closed terminal (SIGINT, SIGHUP to its process group, as a terminal sends them) or
// a plain kill (SIGTERM to its process). It ends as the window's close ends it, and then as the
// signal ends a process: the tunnel client stopped with its line, the phones' commands and
// terminal hung up, what a phone put in the background on purpose left running. And so with an
// output that nobody reads: the line then never goes out, and a second request ends it.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startListening, startProgram, until, CRITICAL_LINE, LOCAL_IP, PORT } from './lib/program.mjs';
import { tokenOnScreen } from './lib/journey_phone.mjs';
import { descendants, commandOf } from './lib/faults.mjs';
import { tunnelStandIn, startTunnel, keepCommandsRunning, processesRunning, running } from './lib/ending.mjs';

let tunnelEnv;
before(() => {
  tunnelEnv = tunnelStandIn(path.join(process.env.HOME, 'signals-test'), 'https://signals-test.trycloudflare.com');
});

// Once the program has ended: the phones' commands hung up, and every one of its `children` gone,
// but what a phone put in the background on purpose lives on.
async function checkWhatTheEndLeft(children, busy) {
  const left = () => children.filter(running);
  await until(() => busy.hungUp.flatMap(processesRunning).length === 0,
    { what: 'the phones\' commands to be hung up', timeoutMs: 5000 });
  await until(() => left().length === 0, { what: 'the program\'s children to end', timeoutMs: 30000 })
    .catch((e) => {
      throw new Error(`${e.message}: ${left().map(commandOf).join(', ')}`);
    });
  assert.equal(processesRunning(busy.background).length, 1, 'what the phone put in the background lives on');
}

// `times`: a Ctrl-C under scripts/run reaches the program from the terminal and again from the
// launcher, which passes it on; the second must not cost the tunnel's line.
const CASES = [
  { signal: 'SIGINT', to: 'group', times: 1 },
  { signal: 'SIGHUP', to: 'group', times: 1 },
  { signal: 'SIGTERM', to: 'process', times: 1 },
  { signal: 'SIGINT', to: 'group', times: 2 },
];

CASES.forEach(({ signal, to, times }, i) => {
  test(`${signal} to the program's ${to}${times > 1 ? `, ${times} times at once,` : ''} ends it as the window's close does, then as ${signal} would`, async () => {
    const program = await startListening({ env: tunnelEnv, detached: true });
    let busy = null;
    try {
      const { token } = await tokenOnScreen();
      await startTunnel(program);
      busy = await keepCommandsRunning(token, 3000 + 10 * i);
      // Everything the program started: the tunnel client, the commands, the terminal's shell and
      // the web view's helpers; only what a phone put in the background on purpose has left it.
      const children = descendants(program.child.pid);
      assert.ok(children.some((pid) => commandOf(pid) === 'zsh'), 'the terminal\'s shell runs');
      // The stand-in tunnel client stays as `sleep 600`.
      assert.equal(processesRunning('600').filter((pid) => children.includes(pid)).length, 1, 'the tunnel client runs');

      const mark = program.mark();
      for (let k = 0; k < times; k++) process.kill(to === 'group' ? -program.child.pid : program.child.pid, signal);
      await until(() => program.exited, { what: 'the program to end', timeoutMs: 30000 });
      assert.deepEqual(program.exited, { code: null, signal }, program.dump());
      assert.equal(program.linesMatching('Tunnel stopped').length, 1, program.dump());
      assert.ok(program.lines.slice(mark).some((l) => l.text === 'Tunnel stopped'), 'stopped at the end');
      assert.deepEqual(program.linesMatching(CRITICAL_LINE), []);
      await checkWhatTheEndLeft(children, busy);
    } finally {
      busy?.close();
      busy?.kill();
      if (!program.exited) program.child.kill('SIGKILL');
    }
  });
});

// Writes to `fd` (non-blocking) until not even one more byte fits.
function fill(fd) {
  const chunk = Buffer.alloc(65536, 'x');
  for (let size = chunk.length; size > 0;) {
    try {
      fs.writeSync(fd, chunk, 0, size);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
      size >>= 1;
    }
  }
}

test('a second SIGTERM ends the program whose output nobody reads, once its end has begun', async () => {
  // The program's output is a FIFO: read while it starts, then left full, as a stalled pager leaves
  // it. The test's own descriptor reads and writes, so no open waits and no write finds no reader.
  const fifo = path.join(process.env.HOME, 'signals-stdout');
  fs.rmSync(fifo, { force: true });
  execFileSync('mkfifo', [fifo]);
  const { O_RDONLY, O_WRONLY, O_RDWR, O_NONBLOCK } = fs.constants;
  const filler = fs.openSync(fifo, O_RDWR | O_NONBLOCK);
  const lines = new net.Socket({ fd: fs.openSync(fifo, O_RDONLY | O_NONBLOCK), readable: true, writable: false });
  // An open of its own, since the blocking mode belongs to the open: the program's writes wait
  // while the FIFO is full, as they would on a pipe.
  const out = fs.openSync(fifo, O_WRONLY);
  const program = startProgram({ env: tunnelEnv, detached: true, stdout: { fd: out, lines } });
  fs.closeSync(out);
  let busy = null;
  try {
    await program.waitFor(`WebSocket server listening on ${LOCAL_IP}:${PORT}`, { timeoutMs: 30000 });
    const { token } = await tokenOnScreen();
    await startTunnel(program);
    busy = await keepCommandsRunning(token, 3100);
    const children = descendants(program.child.pid);
    const tunnelClient = processesRunning('600').filter((pid) => children.includes(pid));
    assert.equal(tunnelClient.length, 1, 'the tunnel client runs');

    lines.destroy();
    await once(lines, 'close');
    fill(filler);
    process.kill(program.child.pid, 'SIGTERM');
    // The end kills the client before it prints anything.
    await until(() => !running(tunnelClient[0]), { what: 'the tunnel client to be killed', timeoutMs: 30000 });
    assert.equal(program.exited, null, 'the end waits on its line');
    process.kill(program.child.pid, 'SIGTERM');
    await until(() => program.exited, { what: 'the program to end on the second SIGTERM', timeoutMs: 30000 });
    assert.deepEqual(program.exited, { code: null, signal: 'SIGTERM' }, program.dump());
    await checkWhatTheEndLeft(children, busy);
  } finally {
    busy?.close();
    busy?.kill();
    if (!program.exited) program.child.kill('SIGKILL');
    lines.destroy();
    fs.closeSync(filler);
  }
});
