// The program ended from outside while phones keep commands running and the tunnel is up: a
// Ctrl-C or a closed terminal (SIGINT, SIGHUP to its process group, as a terminal sends them) or
// a plain kill (SIGTERM to its process). It ends as the window's close ends it, and then as the
// signal ends a process: the tunnel client stopped with its line, the phones' commands and
// terminal hung up, what a phone put in the background on purpose left running.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startListening, until, CRITICAL_LINE } from './lib/program.mjs';
import { tokenOnScreen } from './lib/journey_phone.mjs';
import { descendants, commandOf } from './lib/faults.mjs';
import { tunnelStandIn, startTunnel, keepCommandsRunning, processesRunning, running } from './lib/ending.mjs';

let tunnelEnv;
before(() => {
  tunnelEnv = tunnelStandIn(path.join(process.env.HOME, 'signals-test'), 'https://signals-test.trycloudflare.com');
});

const CASES = [
  { signal: 'SIGINT', to: 'group' },
  { signal: 'SIGHUP', to: 'group' },
  { signal: 'SIGTERM', to: 'process' },
];

CASES.forEach(({ signal, to }, i) => {
  test(`${signal} to the program's ${to} ends it as the window's close does, then as ${signal} would`, async () => {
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
      process.kill(to === 'group' ? -program.child.pid : program.child.pid, signal);
      await until(() => program.exited, { what: 'the program to end', timeoutMs: 30000 });
      assert.deepEqual(program.exited, { code: null, signal }, program.dump());
      assert.equal(program.linesMatching('Tunnel stopped').length, 1, program.dump());
      assert.ok(program.lines.slice(mark).some((l) => l.text === 'Tunnel stopped'), 'stopped at the end');
      assert.deepEqual(program.linesMatching(CRITICAL_LINE), []);

      const left = () => children.filter(running);
      await until(() => busy.hungUp.flatMap(processesRunning).length === 0,
        { what: 'the phones\' commands to be hung up', timeoutMs: 5000 });
      await until(() => left().length === 0, { what: 'the program\'s children to end', timeoutMs: 30000 })
        .catch((e) => {
          throw new Error(`${e.message}: ${left().map(commandOf).join(', ')}`);
        });
      assert.equal(processesRunning(busy.background).length, 1, 'what the phone put in the background lives on');
    } finally {
      busy?.close();
      busy?.kill();
      if (!program.exited) program.child.kill('SIGKILL');
    }
  });
});
