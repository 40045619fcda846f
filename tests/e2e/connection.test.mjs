// Phones connecting to the program: handshake, authentication, approval, admission, close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, sleep, until } from './lib/program.mjs';
import { connectPhone, tokenOf, admittedPhone } from './lib/phone.mjs';

let host;
let token;
before(async () => {
  host = await startHost();
  token = await tokenOf(host);
});
after(async () => host.stop());

const otherToken = (t) => (t[0] === 'a' ? 'b' : 'a') + t.slice(1);

async function waitForRequest(from) {
  return host.waitEvent('connection_request', { from });
}

test('a wrong token is refused and the phone may try again; the desktop user admits it', async () => {
  const phone = await connectPhone();
  for (const bad of [otherToken(token), token.toUpperCase(), token + 'x', '']) {
    const r = await phone.request({ type: 'auth', token: bad, device_name: 'Pixel' }, 'auth_response');
    assert.deepEqual(r, { type: 'auth_response', success: false, screen_info: null });
  }
  await host.waitFor('Auth request: device=Pixel, is_external=false, token_valid=false');
  const mark = host.mark();
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: 'Pixel "7"' });
  const request = await waitForRequest(mark);
  assert.equal(request.device_name, 'Pixel "7"');
  assert.equal(request.ip_address, process.env.QUILLON_PEER_IP);
  assert.match(request.request_id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(await host.invoke('get_pending_request'), request);
  assert.equal(await host.invoke('respond_to_connection', { requestId: request.request_id, approved: true }), null);
  const auth = await phone.next('auth_response', { from });
  assert.deepEqual(auth, { type: 'auth_response', success: true, screen_info: { width: 1920, height: 1080 } });
  const list = await phone.next('command_list', { from });
  assert.deepEqual(list.commands.map((c) => [c.name, c.command, c.icon]), [
    ['ビルド', 'npm run build', 'build'],
    ['テスト', 'npm test', 'test'],
  ]);
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Pixel "7"' });
  assert.equal(await host.invoke('get_pending_request'), null);
  await assert.rejects(host.invoke('respond_to_connection', { requestId: request.request_id, approved: true }), /Connection request not found/);
  await host.waitFor(`Added to pending_requests: ConnectionRequest { request_id: "${request.request_id}", device_name: "Pixel \\"7\\"", ip_address: "${request.ip_address}" }`);
  await host.waitFor('Connection approval result: true');
  phone.close();
  await host.waitEvent('device_disconnected', { from: mark });
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: false, device: null });
});

test('a refusal answers success false, and a later auth asks again with a new id', async () => {
  const phone = await connectPhone();
  let mark = host.mark();
  let from = phone.mark();
  phone.send({ type: 'auth', token, device_name: 'A' });
  const first = await waitForRequest(mark);
  await host.invoke('respond_to_connection', { requestId: first.request_id, approved: false });
  assert.equal((await phone.next('auth_response', { from })).success, false);
  mark = host.mark();
  phone.send({ type: 'auth', token, device_name: 'A' });
  const second = await waitForRequest(mark);
  assert.notEqual(second.request_id, first.request_id);
  await host.invoke('respond_to_connection', { requestId: second.request_id, approved: true });
  assert.equal((await phone.next((m) => m.type === 'auth_response' && m.success, { from })).success, true);
  phone.close();
});

test('two waiting phones are offered oldest first; bad arguments change nothing', async () => {
  const a = await connectPhone();
  const b = await connectPhone();
  let mark = host.mark();
  a.send({ type: 'auth', token, device_name: 'first' });
  const ra = await waitForRequest(mark);
  mark = host.mark();
  b.send({ type: 'auth', token, device_name: 'second' });
  const rb = await waitForRequest(mark);
  assert.equal((await host.invoke('get_pending_request')).request_id, ra.request_id);
  await assert.rejects(host.invoke('respond_to_connection', { requestId: ra.request_id }));
  await assert.rejects(host.invoke('respond_to_connection', { requestId: 5, approved: true }));
  assert.equal((await host.invoke('get_pending_request')).request_id, ra.request_id);
  await host.invoke('respond_to_connection', { requestId: ra.request_id, approved: false });
  assert.equal((await host.invoke('get_pending_request')).request_id, rb.request_id);
  await host.invoke('respond_to_connection', { requestId: rb.request_id, approved: false });
  assert.equal(await host.invoke('get_pending_request'), null);
  a.close();
  b.close();
});

test('external phones are admitted at once only from loopback', async () => {
  const mark = host.mark();
  const loop = await admittedPhone(host, { device: 'Tunnel phone' });
  await host.waitFor('External connection - auto approving', { from: mark });
  assert.equal(host.events('connection_request').length, host.linesMatching('Local connection - requesting user approval').length);
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Tunnel phone' });
  const remote = await connectPhone();
  remote.send({ type: 'auth', token, device_name: 'Claims external', is_external: true });
  const req = await waitForRequest(mark);
  assert.equal(req.device_name, 'Claims external');
  await host.invoke('respond_to_connection', { requestId: req.request_id, approved: false });
  remote.close();
  loop.close();
});

test('a phone that never authenticated leaves without clearing the admitted device', async () => {
  const a = await admittedPhone(host, { device: 'Phone A' });
  const b = await connectPhone();
  const mark = host.mark();
  b.close();
  await host.waitEvent('device_disconnected', { from: mark });
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Phone A' });
  a.close();
});

test('unauthenticated messages are dropped, binary and pings change nothing', async () => {
  const phone = await connectPhone();
  phone.send({ type: 'add_command', name: 'x', command: 'true' });
  phone.send('not json');
  phone.ws.send(Buffer.from([1, 2, 3]));
  phone.ws.ping();
  await sleep(300);
  assert.equal(phone.messages.length, 0);
  const r = await phone.request({ type: 'auth', token: 'nope', device_name: 'p' }, 'auth_response');
  assert.equal(r.success, false);
  phone.close();
});

test('the log never shows the token and cuts received text at a character boundary', async () => {
  const phone = await admittedPhone(host);
  const mark = host.mark();
  // 200th and 201st bytes inside one three-byte character.
  const prefix = '{"type":"execute","command_id":"';
  const filler = 'x'.repeat(199 - prefix.length);
  const text = prefix + filler + 'あ' + '"}';
  phone.send(text);
  const line = await host.waitFor(`Received text message: ${prefix}${filler}`, { from: mark });
  assert.equal(line, `Received text message: ${prefix}${filler}`);
  const exact = prefix + 'y'.repeat(200 - prefix.length - 2) + '"}';
  assert.equal(Buffer.byteLength(exact), 200);
  phone.send(exact);
  await host.waitFor(`Received text message: ${exact}`);
  phone.send({ type: 'auth', token: token.slice(0, 10) + token + token.slice(10), device_name: 'sneaky', is_external: true });
  await host.waitFor(/Auth request: device=sneaky/);
  assert.equal(host.lines.filter((l) => !l.text.startsWith('@@') && l.text.includes(token)).length, 0);
  phone.close();
});

test('a socket that breaks closes the connection', async () => {
  const phone = await admittedPhone(host);
  const mark = host.mark();
  phone.ws._socket.destroy();
  await host.waitFor(/^Connection closed: 127\.0\.0\.1:\d+$/, { from: mark });
  await host.waitEvent('device_disconnected', { from: mark });
});
