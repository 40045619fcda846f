// scripts/run as a user starts it on a machine without a display or session bus: it returns the
// program's status as soon as the program ends (it cannot open its display, its window is
// closed, a Ctrl-C or a SIGTERM ends it), and what it started for the program is gone by then:
// the private Xvfb display, the window manager, the session bus and what the bus started. A
// Ctrl-C or a SIGTERM ends the program as its window's close does: the tunnel and the phones'
// commands end with it.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { patient } from './lib/patience.mjs';
import { Program, until } from './lib/program.mjs';
import { tokenOnScreen } from './lib/journey_phone.mjs';
import { tunnelStandIn, startTunnel, keepCommandsRunning, processesRunning, closeWithAltF4 } from './lib/ending.mjs';

const RUN = path.join(process.env.QUILLON_SOURCE_DIR, 'scripts', 'run');
// Each run's processes carry this in their environment, whichever parent they have by now.
const MARK = 'QUILLON_RUN_TEST_MARK';
// What scripts/run starts besides the program on a machine without a display or session bus,
// and, where the machine has the accessibility bus, what the session bus starts for the window.
const SERVICES = ['Xvfb', 'openbox', 'dbus-daemon'];
if (fs.existsSync('/usr/share/dbus-1/services/org.a11y.Bus.service')) SERVICES.push('at-spi-bus-launcher');

let runs = 0;
const live = [];

// A run that a failed test left behind ends as a SIGTERM ends it.
afterEach(async () => {
  for (const run of live.splice(0)) {
    if (run.exited) continue;
    process.kill(-run.child.pid, 'SIGTERM');
    await once(run.child, 'exit');
  }
});

// Starts scripts/run (or another command) with what a terminal on such a machine has: none of the
// sandbox's display, bus or quieting settings.
function startRun(env = {}, command = [RUN]) {
  const tag = `${process.pid}.${++runs}`;
  const base = { ...process.env };
  for (const name of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'NO_AT_BRIDGE', 'GTK_A11Y', 'WEBKIT_DISABLE_COMPOSITING_MODE']) {
    delete base[name];
  }
  const child = spawn(command[0], command.slice(1),
    { env: { ...base, ...env, [MARK]: tag }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = new Program(child);
  run.tag = tag;
  live.push(run);
  return run;
}

// The live processes of a run, with the name they were started by.
function processesOf(run) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      // A process that has ended (a zombie) has no environment left.
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`${MARK}=${run.tag}`)) continue;
      const argv0 = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      found.push({ pid: Number(pid), name: path.basename(argv0) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const servicesOf = (run) => processesOf(run).filter((p) => SERVICES.includes(p.name));

// Resolves with how scripts/run ended once it has returned and its own output has all been read.
async function returned(run, { timeoutMs = 60000 } = {}) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`scripts/run did not return\n${run.dump()}`)), patient(timeoutMs));
  });
  const exit = run.exited ? null : once(run.child, 'exit');
  const end = run.child.stdout.readableEnded ? null : once(run.child.stdout, 'end');
  try {
    await Promise.race([Promise.all([exit, end]), timeout]);
  } finally {
    clearTimeout(timer);
  }
  return run.exited;
}

// Starts scripts/run and waits until the program listens and every service has started (the
// bus starts the accessibility bus once the window asks for it); returns the run and its display.
// The first test has waited for a build that scripts/run may have had to make; from then on the
// program starts within seconds, and a service that does not come fails the test in a minute or
// two.
async function startListening(env = {}) {
  const run = startRun(env);
  const found = await run.waitFor(/^No display found: Quillon runs on a private Xvfb display :\d+ /, { timeoutMs: 30000 });
  const display = /(:\d+)/.exec(found)[1];
  await run.waitFor('WebSocket server listening on ', { timeoutMs: 30000 });
  await until(() => {
    const now = servicesOf(run);
    return SERVICES.every((name) => now.some((p) => p.name === name));
  }, { timeoutMs: 15000, what: `every one of ${SERVICES.join(', ')}` });
  return { run, display };
}

// The services are gone when scripts/run returns; the program's own helper processes (the web
// view's) end by themselves once it has gone. `spared`: what a phone put in the background.
async function assertNothingLeft(run, spared = []) {
  assert.deepEqual(servicesOf(run), [], 'services still running after scripts/run returned');
  const left = () => processesOf(run).filter((p) => !spared.includes(p.pid));
  await until(() => left().length === 0, { timeoutMs: 30000, what: 'the run\'s processes to end' })
    .catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(left())}`);
    });
}

test('on a display that does not exist, scripts/run returns the program\'s failure and leaves nothing running', async () => {
  const run = startRun({ DISPLAY: ':97' });
  assert.deepEqual(await returned(run), { code: 101, signal: null }, run.dump());
  if (!run.child.stderr.readableEnded) await once(run.child.stderr, 'end');
  assert.equal(run.linesMatching('error while running the application: cannot open display: :97', 'stderr').length, 1,
    run.dump());
  assert.deepEqual(processesOf(run), []);
});

test('closing the window as a user would ends scripts/run with the program\'s status and ends what it started', async () => {
  const { run, display } = await startListening();
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const window = await until(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', '^Quillon$').split('\n').find(Boolean);
    } catch {
      return null; // not mapped yet
    }
  }, { what: 'the Quillon window' });
  await closeWithAltF4(window, () => run.exited !== null, { env: { ...process.env, DISPLAY: display } });
  assert.deepEqual(await returned(run), { code: 0, signal: null }, run.dump());
  await assertNothingLeft(run);
});

test('a process that the program leaves holding its output does not keep the launcher from returning', async () => {
  const program = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'program-')), 'program');
  fs.writeFileSync(program, '#!/bin/sh\necho "WebSocket server listening on 10.77.0.1:9876"\n' +
    'sleep 600 &\necho "holder $!"\nexit 3\n', { mode: 0o755 });
  const run = startRun({ DISPLAY: ':97' }, [path.join(process.env.QUILLON_SOURCE_DIR, 'scripts', 'launch'), program]);
  assert.deepEqual(await returned(run), { code: 3, signal: null }, run.dump());
  const holder = Number(/^holder (\d+)$/.exec(run.lines.at(-1).text)?.[1]);
  const left = processesOf(run);
  for (const p of left) process.kill(p.pid);
  assert.deepEqual(left, [{ pid: holder, name: 'sleep' }]);
  assert.deepEqual(run.lines.map((l) => l.text), ['WebSocket server listening on 10.77.0.1:9876',
    'The window is on display :97.', `holder ${holder}`]);
});

// While phones keep a shell command and a saved command running, the tunnel is up and a phone
// has put a sleeper in the background on purpose.
for (const [i, { what, send, code }] of [
  { what: 'a Ctrl-C (SIGINT to the process group)', send: (run) => process.kill(-run.child.pid, 'SIGINT'), code: 130 },
  { what: 'a SIGTERM to scripts/run', send: (run) => process.kill(run.child.pid, 'SIGTERM'), code: 143 },
].entries()) {
  test(`${what} ends the program with the tunnel and the phones' commands, then what scripts/run started`, async () => {
    const tunnel = tunnelStandIn(fs.mkdtempSync(path.join(os.tmpdir(), 'tunnel-')), 'https://run-test.trycloudflare.com');
    const { run, display } = await startListening(tunnel);
    const displayBefore = process.env.DISPLAY;
    process.env.DISPLAY = display; // for the looks at the window and the presses on it
    let busy = null;
    try {
      const { token } = await tokenOnScreen();
      await startTunnel(run);
      busy = await keepCommandsRunning(token, 4000 + 10 * i);
      const spared = processesRunning(busy.background);
      const mark = run.mark();
      send(run);
      assert.deepEqual(await returned(run), { code, signal: null }, run.dump());
      assert.ok(run.lines.slice(mark).some((l) => l.text === 'Tunnel stopped'), run.dump());
      await until(() => busy.hungUp.flatMap(processesRunning).length === 0,
        { what: 'the phones\' commands to be hung up', timeoutMs: 5000 });
      await assertNothingLeft(run, spared);
      assert.deepEqual(processesRunning(busy.background), spared, 'what the phone put in the background lives on');
    } finally {
      if (displayBefore === undefined) delete process.env.DISPLAY;
      else process.env.DISPLAY = displayBefore;
      busy?.close();
      busy?.kill();
    }
  });
}
