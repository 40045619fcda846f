// The External tab of the real window, pressed like a user would (runs under release_host: the
// release host is a local HTTPS server of the test's own). A failed and a slow "📥 Auto Install"
// (the page reloaded while the slow one downloads), a successful one, then "🚀 Start Tunnel"
// with a stand-in tunnel client on the PATH: the page shows the tunnel's QR code, and "Stop
// Tunnel" ends the client. The answers of the page's commands come at once or
// seconds later from the runtime's threads; the program must stay up through all of them and
// print no critical line (the shared stop() checks that).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startListening, until } from './lib/program.mjs';
import { tokenOnScreen } from './lib/journey_phone.mjs';
import { windowView, settled, press, scrollDown, reloadPage, qrCodesOnScreen } from './lib/window_page.mjs';
import { childrenOf } from './lib/faults.mjs';

const ASSET = `github.com/cloudflare/cloudflared/releases/latest/download/cloudflared-linux-${{ x64: 'amd64', arm64: 'arm64' }[process.arch]}`;
const TUNNEL = 'https://quick-test.trycloudflare.com';
const work = path.join(process.env.HOME, 'window-test');
const installed = path.join(process.env.XDG_DATA_HOME, 'Lumora', 'cloudflared');
let program;
let token;

// The release host's answer for this machine's client: none (404), or an executable of this
// machine (a copy of echo) after `delayMs`, or once the file `heldUntil` exists.
function serveRelease({ delayMs = 0, heldUntil = undefined } = {}) {
  const routes = {};
  if (delayMs !== null) routes[ASSET] = { status: 200, file: '/bin/echo', delay_ms: delayMs, hold_until: heldUntil };
  fs.writeFileSync(process.env.RELEASE_ROUTES, JSON.stringify(routes));
  fs.writeFileSync(process.env.RELEASE_REQUESTS, '');
}
const releaseRequests = () => fs.readFileSync(process.env.RELEASE_REQUESTS, 'utf8').split('\n').filter(Boolean).length;

const tunnelClients = () => childrenOf(program.child.pid).filter((c) => c.comm === 'sleep');

before(async () => {
  // The folder where the tunnel client will turn up on the PATH, empty until the tunnel test.
  fs.mkdirSync(path.join(work, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(work, 'lines'), `INF +---+\nINF |  ${TUNNEL}  |\n`);
  serveRelease({ delayMs: null });
  program = await startListening({
    env: {
      PATH: `${path.join(work, 'bin')}:${process.env.PATH}`, CLOUDFLARED_STDERR_FILE: path.join(work, 'lines'),
      CLOUDFLARED_STAY: '1', CLOUDFLARED_ARGS_FILE: path.join(work, 'args'),
    },
  });
  ({ token } = await tokenOnScreen());
});

after(async () => {
  await program?.stop();
});

async function openExternalTab() {
  const view = await settled((v) => v.tabs?.external, { what: 'the tabs' });
  press(view.tabs.external);
  await until(() => windowView().tabs?.selected === 'external', { what: 'the External tab selected' });
}

test('a failed install answers the page, which offers the install again', async () => {
  await openExternalTab();
  let view = await settled((v) => v.notInstalled && v.action, { what: '"📥 Auto Install"' });
  const mark = program.mark();
  press(view.action);
  await program.waitFor(`Downloading cloudflared from: https://${ASSET}`, { from: mark });
  // The spinner, then the button again once the error has come back.
  await until(() => releaseRequests() === 1, { what: 'the download request' });
  view = await settled((v) => v.notInstalled && v.action, { what: '"📥 Auto Install" after the failure' });
  assert.equal(fs.existsSync(installed), false);
  assert.equal(program.exited, null);
});

test('a late answer to a page that was reloaded meanwhile is dropped harmlessly', async () => {
  // The download's answer waits until the page has been reloaded.
  const reloaded = path.join(work, 'reloaded');
  serveRelease({ heldUntil: reloaded });
  const view = await settled((v) => v.notInstalled && v.action, { what: '"📥 Auto Install"' });
  const mark = program.mark();
  press(view.action);
  await until(() => releaseRequests() === 1, { what: 'the download request' });
  await reloadPage();
  // The new page starts on the Local tab; the install goes on behind it.
  await until(() => windowView().tabs?.selected === 'local', { what: 'the reloaded page', timeoutMs: 10000 });
  assert.equal(program.linesMatching('cloudflared installed to: ').length, 0);
  fs.writeFileSync(reloaded, '');
  await program.waitFor(`cloudflared installed to: "${installed}"`, { from: mark, timeoutMs: 20000 });
  // A second for the answer to reach the gone page, and the polling of the new one to go on.
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(program.exited, null);
  assert.deepEqual(qrCodesOnScreen('window-reloaded'), [`${process.env.QUILLON_LOCAL_IP}:9876:${token}`]);
});

test('a successful install answers the page, which then offers the tunnel', async () => {
  serveRelease({ delayMs: 1500 });
  await openExternalTab();
  // The reloaded page asked before the slow install had ended, so it still offers the install.
  const view = await settled((v) => v.notInstalled && v.action, { what: '"📥 Auto Install"' });
  const mark = program.mark();
  press(view.action);
  await program.waitFor('cloudflared installed to: ', { from: mark, timeoutMs: 20000 });
  await settled((v) => !v.notInstalled && v.action, { what: '"🚀 Start Tunnel"' });
  assert.equal(program.exited, null);
});

test('Start Tunnel shows the tunnel\'s QR code and Stop Tunnel ends the client', async () => {
  // The stand-in client, found on the PATH before the installed copy of echo.
  fs.copyFileSync(path.join(process.env.QUILLON_SOURCE_DIR, 'tests/support/cloudflared'), path.join(work, 'bin/cloudflared'));
  fs.chmodSync(path.join(work, 'bin/cloudflared'), 0o755);
  const view = await settled((v) => !v.notInstalled && v.action, { what: '"🚀 Start Tunnel"' });
  const mark = program.mark();
  press(view.action);
  await program.waitFor(`Tunnel URL found: ${TUNNEL}`, { from: mark });
  await program.waitFor('tunnel_started event emitted successfully', { from: mark });
  assert.equal(fs.readFileSync(path.join(work, 'args'), 'utf8'), 'tunnel\n--url\nhttp://localhost:9876\n');
  const external = `wss://quick-test.trycloudflare.com:${token}`;
  await until(() => qrCodesOnScreen('window-tunnel').includes(external), { what: 'the tunnel\'s QR code' });
  // The stand-in prints its address before it becomes the process that stays.
  await until(() => tunnelClients().length === 1, { what: 'one tunnel client' });
  // Well past the moment the window used to fall.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(program.exited, null);

  await scrollDown();
  const shown = await settled((v) => v.stop, { what: '"Stop Tunnel"' });
  const stopMark = program.mark();
  press(shown.stop);
  await program.waitFor('Tunnel stopped', { from: stopMark });
  await until(() => tunnelClients().length === 0, { what: 'the tunnel client gone', timeoutMs: 10000 });
  // Back on the Local tab, with the local QR code.
  await until(() => windowView().tabs?.selected === 'local', { what: 'the Local tab after the stop' });
  assert.deepEqual(qrCodesOnScreen('window-stopped'), [`${process.env.QUILLON_LOCAL_IP}:9876:${token}`]);
  assert.equal(program.exited, null);
});
