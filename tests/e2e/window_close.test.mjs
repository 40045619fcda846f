// The window closed by the window manager (Alt+F4) while phones are busy: a terminal streams, a
// phone shares the screen, one watches over WebRTC, another has just asked for a WebRTC session
// that is still being made, a shell command runs and the tunnel is up. Each round the program
// must end with status 0 and leave behind none of its children but what a phone started on
// purpose in the background.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startListening, until, sleep } from './lib/program.mjs';
import { tokenOnScreen, programWindow, startJourneyClient, moveUntil } from './lib/journey_phone.mjs';
import { descendants, commandOf } from './lib/faults.mjs';
import { launchChromium, webrtcThroughPhone } from './lib/phone_core.mjs';
import { tunnelStandIn, tunnelPhone, running, processesRunning, startTunnel, closeWithAltF4 } from './lib/ending.mjs';

const ROUNDS = Number(process.env.QUILLON_CLOSE_ROUNDS ?? 8);
// How long after the last phone's start_webrtc the window closes, in turn.
const CLOSE_DELAYS_MS = [0, 150, 300, 500, 700, 1000, 1300, 1600];
let browser;
let tunnelEnv;

before(async () => {
  tunnelEnv = tunnelStandIn(path.join(process.env.HOME, 'close-test'), 'https://close-test.trycloudflare.com');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

for (let round = 1; round <= ROUNDS; round++) {
  test(`round ${round}: closing the window while phones are busy ends the program cleanly`, async (t) => {
    // Looked up by these arguments among the sandbox's processes, which are this file's alone.
    const [command, background] = ['7000', `${7000 + round}`];
    const program = await startListening({ env: tunnelEnv });
    const phones = [];
    const pages = [];
    let pad;
    try {
      const { token } = await tokenOnScreen();
      await startTunnel(program);

      const terminal = await tunnelPhone(token, 'Terminal');
      phones.push(terminal);
      terminal.send({ type: 'pty_start' });
      terminal.send({ type: 'pty_input', input: 'while :; do echo tick-$((i=i+1)); sleep 0.01; done\n' });
      await terminal.next((m) => m.type === 'pty_output' && /tick-\d+/.test(m.output), { timeoutMs: 30000 });

      // The stream sends frames only for changes of the screen, and the watcher's session below
      // pauses it for every phone: the pointer paints in an application of the test's own until
      // the viewer has a frame.
      const shown = await until(() => programWindow(), { what: 'the program\'s window', timeoutMs: 30000 });
      const x = shown.x + shown.width + 650 <= 1920 ? shown.x + shown.width + 40 : 20;
      pad = await startJourneyClient({ x, y: 300, width: 600, height: 400, paint: true });
      const viewer = await tunnelPhone(token, 'Viewer');
      phones.push(viewer);
      viewer.send({ type: 'start_screen_share' });
      await moveUntil(viewer, pad.rect, () => viewer.binary.length > 0);

      const watcher = await tunnelPhone(token, 'Watcher');
      phones.push(watcher);
      const mark = program.mark();
      const rtc = await webrtcThroughPhone(browser, watcher);
      pages.push(rtc);
      await program.waitFor('[WebRTC] Data channel opened!', { from: mark, timeoutMs: 60000 });

      const shell = await tunnelPhone(token, 'Shell');
      phones.push(shell);
      shell.send({ type: 'shell_execute', command: `sleep ${command}` });
      await shell.request({ type: 'shell_execute', command: `nohup sleep ${background} >/dev/null 2>&1 &` }, 'shell_execute_result');
      await until(() => processesRunning(command).length === 1, { what: 'the phone\'s command running' });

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
      await closeWithAltF4(win.id, () => program.exited !== null);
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
      await pad?.stop();
      for (const pid of [...processesRunning(background), ...processesRunning(command)]) process.kill(pid, 'SIGKILL');
    }
  });
}
