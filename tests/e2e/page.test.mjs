// The desktop page in headless Chromium, against a scripted stand-in for the shell's bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, PageUnderTest, patternPng } from './lib/page_harness.mjs';
import { sleep, until } from './lib/program.mjs';

const TOKEN = '3f2b8c1e-9d4a-4f6b-a7c2-5e8d1b0f9a3c';
const INFO = { ip: '192.168.1.23', port: 9876, qr_code: patternPng(1), auth_token: TOKEN };
const NOT_CONNECTED = { connected: false, device: null };
const NOT_INSTALLED = { installed: false, is_system: false, is_local: false, path: null };
const INSTALLED = { installed: true, is_system: true, is_local: false, path: 'cloudflared' };
const TUNNEL = { url: 'https://quiet-river-5e21.trycloudflare.com', qr_code: patternPng(2) };

// A program with its server up and nothing else going on.
const READY = {
  check_accessibility: { value: true },
  get_cloudflared_status: { value: INSTALLED },
  get_connection_info: { value: INFO },
  get_connection_status: { value: NOT_CONNECTED },
  get_pending_request: { value: null },
  get_tunnel_info: { value: null },
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(answers) {
  return PageUnderTest.open(browser, { ...READY, ...answers });
}

function assertTokenNeverLogged(p, ...secrets) {
  for (const line of p.console) {
    for (const s of secrets) assert.ok(!line.text.includes(s), `console line shows the token: ${line.text}`);
  }
}

test('before the server is up, then the Local tab, the status and a new token', async () => {
  const p = await open({ get_connection_info: { value: null } });
  try {
    await p.shows(['Quillon', 'Waiting for connection...', '✓ Permission OK', 'Connected Devices',
      'No devices connected. Scan QR code with mobile app.'], ['Scan QR Code to Connect', 'Accessibility Permission Required']);
    assert.equal(await p.page.title(), 'Quillon');
    assert.equal(await p.page.locator('html').getAttribute('lang'), 'ja');
    await p.logged('Connection request listener registered');
    await p.screenshot('before-connection-info');

    await p.set('get_connection_info', { value: INFO });
    await p.shows(['Scan QR Code to Connect', '🏠 Local', '🌐 External', 'Connect within same WiFi/network',
      'Manual Connection:', 'IP Address:', 'Port:', 'Token:']);
    assert.equal(await p.qrSource(), `data:image/png;base64,${INFO.qr_code}`);
    assert.equal(await p.qrAlt(), 'QR Code');
    assert.equal(await p.fieldValue('IP Address:'), '192.168.1.23');
    assert.equal(await p.fieldValue('Port:'), '9876');
    assert.equal(await p.fieldValue('Token:'), TOKEN);
    assert.match(await p.page.locator('.tab.active').innerText(), /Local/);
    const box = await p.page.locator('.qr-image').boundingBox();
    assert.deepEqual([box.width, box.height], [200, 200]);

    // One click selects the whole value, ready to copy.
    await p.page.locator('.field-value', { hasText: TOKEN }).click();
    assert.equal(await p.page.evaluate(() => window.getSelection().toString()), TOKEN);

    // The same token again changes nothing; the log line carries no value.
    await sleep(1200);
    const updated = p.consoleLines('[App] Connection info updated, new token:');
    assert.equal(updated.length, 1);
    assert.deepEqual(updated[0].args, ['[App] Connection info updated, new token:']);

    await p.set('get_connection_status', { value: { connected: true, device: 'Pixel 8' } });
    await p.shows(['Connected: Pixel 8', '📱', 'Pixel 8', '● Connected'], ['Waiting for connection...', 'No devices connected.']);
    const colour = await p.page.locator('.status-indicator').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(colour, 'rgb(76, 175, 80)');
    // The indicator pulses every 2 s in held steps, so the window repaints once a second for it
    // instead of every frame (each repaint costs the screen stream a capture and an encode).
    const pulse = await p.page.locator('.status-indicator').evaluate((e) => {
      const c = getComputedStyle(e);
      return [c.animationName, c.animationDuration, c.animationIterationCount, c.animationTimingFunction];
    });
    assert.deepEqual(pulse.slice(0, 3), ['pulse', '2s', 'infinite']);
    assert.match(pulse[3], /^(step-end|steps\(1(, (jump-)?end)?\))$/);
    await p.screenshot('local-connected');

    // A restarted program behind the same page: its new token and QR code replace the old ones.
    const token2 = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
    await p.set('get_connection_info', { value: { ...INFO, qr_code: patternPng(3), auth_token: token2 } });
    await p.shows([token2], [TOKEN]);
    assert.equal(await p.qrSource(), `data:image/png;base64,${patternPng(3)}`);
    assertTokenNeverLogged(p, TOKEN, token2);
    assert.deepEqual(p.console.filter((l) => l.type === 'pageerror'), []);
  } finally {
    await p.page.close();
  }
});

test('start-up failures and the accessibility warning', async () => {
  // Both start-up checks fail: permission counts as given, cloudflared as not installed.
  const p = await open({ check_accessibility: { error: 'bridge down' }, get_cloudflared_status: { error: 'no which' } });
  try {
    await p.shows(['✓ Permission OK'], ['Accessibility Permission Required']);
    await p.logged('Failed to check cloudflared:');
    const [acc] = await p.logged('Failed to check accessibility:');
    assert.equal(acc.type, 'error');
    assert.deepEqual(acc.args, ['Failed to check accessibility:', 'bridge down']);
    await p.clickButton('🌐 External');
    await p.shows(['cloudflared is not installed', '📥 Auto Install']);
  } finally {
    await p.page.close();
  }

  // A check that answers false shows the warning; polling rechecks until it answers true.
  const q = await open({ check_accessibility: { hold: true } });
  try {
    await sleep(700);
    await q.shows(['Waiting for connection...'], ['Accessibility Permission Required', '✓ Permission OK']);
    await q.release('check_accessibility', { value: false });
    await q.set('check_accessibility', { value: false });
    await q.shows(['⚠️', 'Accessibility Permission Required',
      'Keyboard and mouse control requires accessibility permission. Please enable it in System Settings.',
      'Steps:', 'System Settings → Privacy & Security', 'Select "Accessibility"',
      'Enable "Quillon" or "Terminal"'], ['✓ Permission OK']);
    await q.set('open_accessibility_settings', { value: false });
    await q.clickButton('Open System Settings');
    await until(async () => (await q.calls('open_accessibility_settings')).length === 1, { what: 'settings call' });
    await q.screenshot('accessibility-warning');
    const before = (await q.calls('check_accessibility')).length;
    await until(async () => (await q.calls('check_accessibility')).length >= before + 2, { what: 'polled rechecks' });
    await q.set('check_accessibility', { value: true });
    await q.shows(['✓ Permission OK'], ['Accessibility Permission Required']);
    // Once true, the ticks stop asking.
    const settled = (await q.calls('check_accessibility')).length;
    await sleep(1200);
    assert.equal((await q.calls('check_accessibility')).length, settled);
  } finally {
    await q.page.close();
  }
});

test('connection requests: sound once per id, replacement by events only, allow and deny', async () => {
  const p = await open({});
  try {
    await p.logged('Connection request listener registered');
    const a = { request_id: 'req-a', device_name: 'Pixel 8', ip_address: '10.77.0.2' };
    await p.emit('connection_request', a);
    await p.emit('connection_request', a);
    await p.shows(['📱', 'Connection Request', 'Pixel 8', 'IP: 10.77.0.2', 'Allow connection from this device?',
      '✓ Allow', '✕ Deny', 'Auto-denied after 30 seconds']);
    assert.equal((await p.sounds()).length, 1);
    const [sound] = await p.sounds();
    assert.deepEqual(sound.oscillator, { type: 'sine', frequency: 523.25 });
    assert.deepEqual(sound.gain, [['set', 0.3, 12.5], ['ramp', 0.01, 12.8]]);
    assert.equal(sound.start, 12.5);
    assert.equal(sound.stop, 12.8);
    assert.deepEqual(sound.wiring, [['oscillator', 'gain'], ['gain', 'destination']]);
    assert.equal((await p.logged('[Audio] Notification sound played')).length, 1);
    assert.deepEqual((await p.logged('Event payload:', 2))[0].args, ['Event payload:', a]);
    assert.equal((await p.logged('===== CONNECTION REQUEST RECEIVED =====', 2)).length, 2);
    assert.equal((await p.logged('Setting pendingRequest...', 2)).length, 2);
    await sleep(400); // let the entrance animation finish for the picture
    await p.screenshot('connection-request');

    // Allow and Deny are stacked, each as tall as the layout asks.
    const allow = await p.page.getByRole('button', { name: '✓ Allow' }).boundingBox();
    const deny = await p.page.getByRole('button', { name: '✕ Deny' }).boundingBox();
    assert.ok(allow.height >= 56 && deny.height >= 48 && deny.y > allow.y + allow.height - 1);

    // A second phone's event replaces the shown request; polling never does.
    const b = { request_id: 'req-b', device_name: 'Galaxy Tab', ip_address: '10.77.0.3' };
    await p.emit('connection_request', b);
    await p.shows(['Galaxy Tab', 'IP: 10.77.0.3'], ['Pixel 8']);
    assert.equal((await p.sounds()).length, 2);
    const c = { request_id: 'req-c', device_name: 'iPhone', ip_address: '10.77.0.4' };
    await p.set('get_pending_request', { value: c });
    await sleep(1200);
    await p.shows(['Galaxy Tab'], ['iPhone']);
    assert.equal(p.consoleLines('Pending request found via polling:').length, 0);

    // Deny answers false and closes the dialog even though the program says the wait is over.
    await p.set('respond_to_connection', { error: 'Connection request not found' });
    await p.clickButton('✕ Deny');
    await p.logged('Failed to respond to connection:');
    const [failed] = p.consoleLines('Failed to respond to connection:');
    assert.equal(failed.type, 'error');
    assert.deepEqual(failed.args, ['Failed to respond to connection:', 'Connection request not found']);
    assert.deepEqual((await p.calls('respond_to_connection')).map((x) => x.args), [{ requestId: 'req-b', approved: false }]);

    // Polling then shows the waiting request, without a sound.
    await p.shows(['iPhone', 'IP: 10.77.0.4'], ['Galaxy Tab']);
    assert.deepEqual((await p.logged('Pending request found via polling:'))[0].args, ['Pending request found via polling:', c]);
    assert.equal((await p.sounds()).length, 2);

    await p.set('get_pending_request', { value: null });
    await p.set('respond_to_connection', { value: null });
    await p.clickButton('✓ Allow');
    await p.shows(['Waiting for connection...'], ['Connection Request', 'iPhone']);
    assert.deepEqual((await p.calls('respond_to_connection')).map((x) => x.args)[1], { requestId: 'req-c', approved: true });
    assert.equal(await p.page.locator('.dialog-overlay').count(), 0);

    // A sound that cannot play is logged and the dialog still comes up.
    await p.page.evaluate(() => { window.__stub.audioFails = true; });
    await p.emit('connection_request', { request_id: 'req-d', device_name: 'Old Phone', ip_address: '10.77.0.5' });
    await p.shows(['Old Phone']);
    const [audio] = await p.logged('[Audio] Failed to play notification sound:');
    assert.equal(audio.type, 'error');
    assertTokenNeverLogged(p, TOKEN);
  } finally {
    await p.page.close();
  }
});

test('polling: a failed call ends its tick, the next tick tries again, ticks overlap', async () => {
  const p = await open({ get_connection_status: { error: 'status unavailable' } });
  try {
    await until(async () => (await p.calls('get_connection_status')).length >= 3, { what: 'three ticks' });
    assert.equal((await p.calls('get_pending_request')).length, 0);
    const bare = p.console.filter((l) => l.text === 'status unavailable');
    assert.ok(bare.length >= 2);
    assert.equal(bare[0].type, 'error');
    assert.deepEqual(bare[0].args, ['status unavailable']);

    await p.set('get_connection_status', { value: { connected: true, device: 'Pixel 8' } });
    await until(async () => (await p.calls('get_pending_request')).length >= 1, { what: 'a whole tick' });
    await p.shows(['Connected: Pixel 8']);

    // A call that never answers does not hold back the next tick.
    await p.set('get_connection_info', { hold: true });
    const from = (await p.calls('get_connection_info')).length;
    await sleep(1700);
    const held = await p.page.evaluate(() => window.__stub.heldCount('get_connection_info'));
    assert.ok(held >= 3, `only ${held} ticks while the first waited`);
    assert.ok((await p.calls('get_connection_info')).length - from >= 3);
  } finally {
    await p.page.close();
  }
});

test('External tab: start, tunnel shown by polling and by event, stop, failed start', async () => {
  const p = await open({ get_cloudflared_status: { hold: true }, start_tunnel: { hold: true } });
  try {
    await p.shows(['🏠 Local']);
    await p.clickButton('🌐 External');
    // With the status still unknown, the tab offers a start.
    await p.shows(['Enable connection from external network', '🚀 Start Tunnel'], ['Connect within same WiFi/network']);
    assert.match(await p.page.locator('.tab.active').innerText(), /External/);
    await p.screenshot('external-no-tunnel');

    await p.clickButton('🚀 Start Tunnel');
    await p.shows(['Starting tunnel...'], ['🚀 Start Tunnel']);
    assert.equal(await p.page.locator('.spinner').count(), 1);
    await until(async () => (await p.calls('get_tunnel_info')).length >= 2, { what: 'tunnel polling' });
    await p.screenshot('external-starting');

    await p.set('get_tunnel_info', { value: TUNNEL });
    await p.shows(['Connect via internet', 'URL:', 'Stop Tunnel'], ['Starting tunnel...']);
    assert.equal(await p.fieldValue('URL:'), 'quiet-river-5e21.trycloudflare.com');
    assert.equal(await p.fieldValue('Port:'), '443');
    assert.equal(await p.fieldValue('Token:'), TOKEN);
    assert.equal(await p.qrSource(), `data:image/png;base64,${TUNNEL.qr_code}`);
    assert.equal(await p.qrAlt(), 'External QR Code');
    assert.deepEqual((await p.logged('Tunnel info received via polling:'))[0].args, ['Tunnel info received via polling:', TUNNEL]);
    // The tunnel is known: the ticks stop asking for it.
    const asked = (await p.calls('get_tunnel_info')).length;
    await sleep(1100);
    assert.equal((await p.calls('get_tunnel_info')).length, asked);
    await p.screenshot('external-tunnel');

    // A failed stop changes nothing; a good one goes back to the Local tab.
    await p.once('stop_tunnel', { error: 'kill failed' });
    await p.clickButton('Stop Tunnel');
    await p.logged('Failed to stop tunnel:');
    await p.shows(['Connect via internet']);
    await p.set('stop_tunnel', { value: null });
    await p.clickButton('Stop Tunnel');
    await p.shows(['Connect within same WiFi/network'], ['Connect via internet']);
    assert.equal(await p.qrSource(), `data:image/png;base64,${INFO.qr_code}`);

    // "tunnel_started" selects the External tab by itself.
    await p.set('get_tunnel_info', { value: null });
    const https = { url: 'https://https-mirror.example.trycloudflare.com', qr_code: patternPng(4) };
    await p.emit('tunnel_started', https);
    await p.shows(['Connect via internet']);
    assert.equal(await p.fieldValue('URL:'), 'https-mirror.example.trycloudflare.com');
    assert.equal(await p.fieldValue('Port:'), '443');
    assert.deepEqual((await p.logged('Tunnel started:'))[0].args, ['Tunnel started:', https]);

    // A start that fails returns to the offer.
    await p.clickButton('Stop Tunnel');
    await p.shows(['🏠 Local']);
    await p.clickButton('🌐 External');
    await p.set('start_tunnel', { error: 'cloudflared exited' });
    await p.clickButton('🚀 Start Tunnel');
    await p.logged('Failed to start tunnel:');
    assert.deepEqual(p.consoleLines('Failed to start tunnel:')[0].args, ['Failed to start tunnel:', 'cloudflared exited']);
    await p.shows(['🚀 Start Tunnel'], ['Starting tunnel...']);
    assertTokenNeverLogged(p, TOKEN);
  } finally {
    await p.page.close();
  }
});

test('installer: progress texts, its error, then a good install offers the start', async () => {
  const p = await open({ get_cloudflared_status: { value: NOT_INSTALLED }, install_cloudflared: { hold: true } });
  try {
    await p.clickButton('🌐 External');
    await p.shows(['cloudflared is not installed', '📥 Auto Install', 'Or manual: brew install cloudflared'],
      ['🚀 Start Tunnel']);
    const warn = await p.page.getByText('cloudflared is not installed').evaluate((e) => getComputedStyle(e).color);
    assert.equal(warn, 'rgb(255, 193, 7)');
    await p.screenshot('external-not-installed');

    await p.clickButton('📥 Auto Install');
    await p.shows(['Preparing...'], ['📥 Auto Install']);
    await p.emit('cloudflared_install_progress', 'cloudflaredをダウンロード中...');
    await p.shows(['cloudflaredをダウンロード中...'], ['Preparing...']);
    assert.deepEqual((await p.logged('Install progress:'))[0].args, ['Install progress:', 'cloudflaredをダウンロード中...']);
    await p.screenshot('external-installing');
    await p.emit('cloudflared_install_progress', null);
    await p.shows(['Installing...']);

    await p.release('install_cloudflared', { error: 'ダウンロードに失敗しました: 404' });
    await p.shows(['cloudflared is not installed', 'Error: ダウンロードに失敗しました: 404', '📥 Auto Install']);
    assert.deepEqual((await p.logged('Failed to install cloudflared:'))[0].args,
      ['Failed to install cloudflared:', 'ダウンロードに失敗しました: 404']);

    await p.set('get_cloudflared_status', { value: { installed: true, is_system: false, is_local: true, path: '/home/u/.local/share/Lumora/cloudflared' } });
    await p.clickButton('📥 Auto Install');
    await p.shows(['Preparing...'], ['Error: ']);
    await p.emit('cloudflared_install_progress', 'インストール完了');
    await p.shows(['インストール完了']);
    await p.release('install_cloudflared', { value: null });
    await p.shows(['Enable connection from external network', '🚀 Start Tunnel'], ['インストール完了', 'cloudflared is not installed']);
    assert.equal((await p.calls('get_cloudflared_status')).length, 2);
  } finally {
    await p.page.close();
  }
});
