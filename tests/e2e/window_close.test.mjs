// The window closed by the window manager (Alt+F4) while phones are busy: a terminal streams, a
// phone shares the screen, one watches over WebRTC, another has just asked for a WebRTC session
// that is still being made, a shell command runs and the tunnel is up. Each round the program
// must end with status 0 and leave behind none of its children but what a phone started on
// purpose in the background.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { startListening, until, sleep } from './lib/program.mjs';
import { connectPhone } from './lib/phone.mjs';
import { programWindow, tokenOnScreen } from './lib/journey_phone.mjs';
import { settled, press, windowView } from './lib/window_page.mjs';
import { descendants, commandOf } from './lib/faults.mjs';
import { launchChromium, webrtcThroughPhone } from './lib/phone_core.mjs';

const ROUNDS = Number(process.env.QUILLON_CLOSE_ROUNDS ?? 8);
// How long after the last phone's start_webrtc the window closes, in turn.
const CLOSE_DELAYS_MS = [0, 150, 300, 500, 700, 1000, 1300, 1600];
const TUNNEL = 'https://close-test.trycloudflare.com';
const work = path.join(process.env.HOME, 'close-test');
let browser;

before(async () => {
  fs.mkdirSync(path.join(work, 'bin'), { recursive: true });
  fs.copyFileSync(path.join(process.env.QUILLON_SOURCE_DIR, 'tests/support/cloudflared'), path.join(work, 'bin/cloudflared'));
  fs.chmodSync(path.join(work, 'bin/cloudflared'), 0o755);
  fs.writeFileSync(path.join(work, 'lines'), `INF |  ${TUNNEL}  |\n`);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

// A phone through the tunnel's door: from loopback, admitted on the token alone.
async function tunnelPhone(token, device) {
  const phone = await connectPhone({ from: 'loopback' });
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: device, is_external: true });
  const r = await phone.next('auth_response', { from });
  assert.ok(r.success, `${device} let in`);
  return phone;
}

// Whether the process still runs (a zombie has ended).
function running(pid) {
  try {
    return !/^\S+ \S+ Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/\(.*\)/, 'x'));
  } catch {
    return false;
  }
}

function processesRunning(argument) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return running(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(argument);
    } catch {
      return false;
    }
  });
}

async function startTunnel(program) {
  const tabs = await settled((v) => v.tabs?.external, { what: 'the tabs' });
  press(tabs.tabs.external);
  await until(() => windowView().tabs?.selected === 'external', { what: 'the External tab selected' });
  const view = await settled((v) => !v.notInstalled && v.action, { what: '"🚀 Start Tunnel"' });
  const mark = program.mark();
  press(view.action);
  await program.waitFor('tunnel_started event emitted successfully', { from: mark });
}

for (let round = 1; round <= ROUNDS; round++) {
  test(`round ${round}: closing the window while phones are busy ends the program cleanly`, async (t) => {
    const background = `${1000 + round}`;
    const program = await startListening({
      env: {
        PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
        CLOUDFLARED_STDERR_FILE: path.join(work, 'lines'), CLOUDFLARED_STAY: '1',
      },
    });
    const phones = [];
    const pages = [];
    try {
      const { token } = await tokenOnScreen();
      await startTunnel(program);

      const terminal = await tunnelPhone(token, 'Terminal');
      phones.push(terminal);
      terminal.send({ type: 'pty_start' });
      terminal.send({ type: 'pty_input', input: 'while :; do echo tick-$((i=i+1)); sleep 0.01; done\n' });
      await terminal.next((m) => m.type === 'pty_output' && /tick-\d+/.test(m.output), { timeoutMs: 30000 });

      const viewer = await tunnelPhone(token, 'Viewer');
      phones.push(viewer);
      viewer.send({ type: 'start_screen_share' });

      const watcher = await tunnelPhone(token, 'Watcher');
      phones.push(watcher);
      const mark = program.mark();
      const rtc = await webrtcThroughPhone(browser, watcher);
      pages.push(rtc);
      await program.waitFor('[WebRTC] Data channel opened!', { from: mark, timeoutMs: 60000 });

      const shell = await tunnelPhone(token, 'Shell');
      phones.push(shell);
      shell.send({ type: 'shell_execute', command: 'sleep 1000' });
      await shell.request({ type: 'shell_execute', command: `nohup sleep ${background} >/dev/null 2>&1 &` }, 'shell_execute_result');
      await until(() => viewer.binary.length > 0, { what: 'the viewer\'s frames', timeoutMs: 30000 });
      await until(() => processesRunning('1000').length === 1, { what: 'the phone\'s command running' });

      // Sessions that are still being made when the window closes: their offers, certificates
      // and transports may be anywhere between started and done.
      for (const k of [1, 2, 3]) {
        const late = await tunnelPhone(token, `Late ${k}`);
        phones.push(late);
        late.send({ type: 'start_webrtc' });
        await sleep(CLOSE_DELAYS_MS[(round + k) % CLOSE_DELAYS_MS.length] / 3);
      }
      const children = descendants(program.child.pid).map((pid) => ({ pid, comm: commandOf(pid) }));
      t.diagnostic(`children at the close: ${children.map((c) => c.comm).join(' ')}`);
      assert.ok(children.some((c) => c.comm === 'zsh'), 'the terminal\'s shell runs');
      assert.ok(children.some((c) => c.comm === 'sleep'), 'the tunnel client and the command run');

      const win = programWindow();
      assert.ok(win, 'the window is on the screen');
      execFileSync('xdotool', ['windowactivate', '--sync', String(win.id), 'key', '--clearmodifiers', 'alt+F4']);
      if (!program.exited) await once(program.child, 'exit');
      assert.deepEqual(program.exited, { code: 0, signal: null }, program.dump());
      await program.stop(); // no critical line

      await until(() => children.every((c) => !running(c.pid)),
        { what: `the program's children to end: ${children.filter((c) => running(c.pid)).map((c) => c.comm)}`, timeoutMs: 30000 });
      assert.equal(processesRunning(background).length, 1, 'what the phone started in the background lives on');
    } finally {
      for (const p of phones) p.close();
      for (const r of pages) {
        r.stop();
        await r.page.close().catch(() => {});
      }
      await program.stop().catch(() => {});
      for (const pid of [...processesRunning(background), ...processesRunning('1000')]) process.kill(pid, 'SIGKILL');
    }
  });
}
