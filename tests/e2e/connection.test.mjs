// Phones connecting to the program: handshake, authentication, approval, admission, close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { execFileSync } from 'node:child_process';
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

test('what the phone sends during the approval wait is handled once it is admitted', async () => {
  const phone = await connectPhone();
  const mark = host.mark();
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: 'Eager' });
  const req = await waitForRequest(mark);
  phone.send({ type: 'set_encoding_mode', mode: 'jpeg' });
  phone.send({ type: 'start_screen_share' });
  await sleep(200);
  assert.equal(host.lines.slice(mark).filter((l) => l.text === 'Starting screen share...').length, 0); // nothing read meanwhile
  await host.invoke('respond_to_connection', { requestId: req.request_id, approved: true });
  await host.waitFor('Screen sharing started', { from: mark });
  await phone.next('encoding_mode', { from });
  assert.deepEqual(phone.messages.slice(from).map((m) => m.type), ['auth_response', 'command_list', 'encoding_mode']);
  const order = host.lines.slice(mark).map((l) => l.text).filter((t) => /approval result|Starting screen share|SetEncodingMode/.test(t));
  assert.deepEqual(order, ['Connection approval result: true', '[SetEncodingMode] Requested: jpeg', 'Starting screen share...']);
  phone.close();
  await host.waitEvent('device_disconnected', { from: mark });
});

// The answer and the phone's next message come at the same moment: neither may be lost.
test('a message that comes as the desktop user answers is handled, and the answer counts', async () => {
  for (let round = 0; round < 40; round++) {
    const phone = await connectPhone();
    const mark = host.mark();
    const from = phone.mark();
    phone.send({ type: 'auth', token, device_name: `Round ${round}` });
    const req = await waitForRequest(mark);
    const answer = () => host.invoke('respond_to_connection', { requestId: req.request_id, approved: true });
    if (round % 2 === 0) {
      phone.send({ type: 'get_messages_chats' });
      await answer();
    } else {
      const answered = answer();
      phone.send({ type: 'get_messages_chats' });
      await answered;
    }
    const auth = await phone.next('auth_response', { from, timeoutMs: 10000 });
    assert.equal(auth.success, true, `round ${round}`);
    await phone.next('messages_chats', { from, timeoutMs: 10000 });
    phone.close();
    await host.waitEvent('device_disconnected', { from: mark });
  }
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
  phone.send('');
  await host.waitFor(/^Received text message: $/, { from: mark });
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

test('binary, ping and pong from an admitted phone change nothing', async () => {
  const phone = await admittedPhone(host);
  const mark = host.mark();
  const from = phone.mark();
  const pong = new Promise((resolve) => phone.ws.once('pong', resolve));
  phone.ws.send(Buffer.from('{"type":"stop_screen_share"}'));
  phone.ws.ping('are you there');
  phone.ws.pong('unasked');
  assert.equal(String(await pong), 'are you there'); // the library answers pings, the loop does not
  const r = await phone.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode');
  assert.equal(r.mode, 'jpeg');
  assert.deepEqual(phone.messages.slice(from).map((m) => m.type), ['encoding_mode']);
  await host.waitFor('[SetEncodingMode] Requested: jpeg', { from: mark });
  const loopLines = host.lines.slice(mark).filter((l) => /Received text|Stopping screen share|Connection closed|Error reading/.test(l.text));
  assert.deepEqual(loopLines.map((l) => l.text), ['Received text message: {"type":"set_encoding_mode","mode":"jpeg"}']);
  phone.close();
});

test('a socket that breaks while frames stream closes the connection', async () => {
  const phone = await admittedPhone(host);
  phone.send({ type: 'start_screen_share' });
  await host.waitFor('Screen sharing started');
  // Frames follow changes of the screen.
  let shade = 0;
  await until(() => {
    execFileSync('xsetroot', ['-solid', `#2040${(++shade % 256).toString(16).padStart(2, '0')}`]);
    return phone.binary.length > 0;
  }, { what: 'a frame', intervalMs: 200 });
  const mark = host.mark();
  phone.ws._socket.destroy();
  execFileSync('xsetroot', ['-solid', '#345678']); // a new frame to send into the broken socket
  await host.waitFor(/^Connection closed: 127\.0\.0\.1:\d+$/, { from: mark });
  await host.waitEvent('device_disconnected', { from: mark });
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: false, device: null });
});

// Connects a raw TCP client, lets `write` speak to the program, and resolves with everything
// the program sent once the socket has closed. The client reads (resume) so that the program's
// end of stream is seen: a paused socket never emits 'end', and so never 'close'.
function rawClient(write) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ port: 9876, host: process.env.QUILLON_LOCAL_IP, localAddress: process.env.QUILLON_PEER_IP });
    let received = '';
    const timer = setTimeout(() => {
      s.destroy();
      reject(new Error(`the program did not close the socket; received ${JSON.stringify(received)}`));
    }, 10000);
    s.setEncoding('latin1');
    s.on('data', (d) => (received += d));
    s.on('error', () => {}); // a reset after our own destroy or the program's close: 'close' follows
    s.on('close', () => {
      clearTimeout(timer);
      resolve(received);
    });
    s.once('connect', () => write(s));
  });
}

test('a failed handshake is logged, its socket closed, and other phones go on', async () => {
  const admitted = await admittedPhone(host, { device: 'Steady' });
  const upgradeStart = 'GET / HTTP/1.1\r\nHost: q\r\nUpgrade: websocket\r\n';
  const cases = [
    // [what the client does, what the program answers before it closes]
    ['plain HTTP request', (s) => s.write('GET / HTTP/1.1\r\nHost: q\r\n\r\n'), /^HTTP\/1\.1 400 /],
    ['garbage', (s) => s.write(Buffer.from([0x16, 0x03, 0x01, 0, 0xff, 13, 10, 13, 10])), /.*/],
    ['request cut off by the client', (s) => s.write(upgradeStart, () => s.end()), /^$/],
    ['connection reset mid-handshake', (s) => s.write(upgradeStart, () => setTimeout(() => s.resetAndDestroy(), 50)), /^$/],
  ];
  for (const [what, write, answer] of cases) {
    const mark = host.mark();
    const received = await rawClient(write);
    assert.match(received, answer, what);
    await host.waitFor(/^WebSocket handshake failed: ./, { from: mark, stream: 'stderr' });
    const r = await admitted.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode');
    assert.equal(r.mode, 'jpeg', what);
    assert.equal(host.lines.slice(mark).filter((l) => /New connection from|Connection closed|@@EVENT device_disconnected/.test(l.text)).length, 0, what);
  }
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Steady' });
  const next = await admittedPhone(host, { device: 'Next' });
  next.close();
  admitted.close();
});

test('a message over 16 MiB closes that connection only', async () => {
  // The 16 MiB limit is an admitted phone's; before that a connection may send far less.
  const big = await connectPhone();
  let mark = host.mark();
  big.send({ type: 'auth', token, device_name: 'Big' });
  const request = await waitForRequest(mark);
  await host.invoke('respond_to_connection', { requestId: request.request_id, approved: true });
  await big.next('command_list');
  const other = await admittedPhone(host, { device: 'Other' }); // named last: Big's close keeps it
  mark = host.mark();
  const limit = 16 * 1024 * 1024;
  big.send('x'.repeat(limit)); // read whole, logged cut, dropped as not JSON
  await host.waitFor(/^Received text message: x{200}$/, { from: mark });
  const closed = new Promise((resolve) => big.ws.once('close', resolve));
  big.send('y'.repeat(limit + 1));
  // 1009 when the close frame arrives; the program may close the socket while the rest of the
  // message is still in flight, and the reset then takes the close frame with it (1006).
  assert.ok([1009, 1006].includes(await closed));
  await host.waitFor(/^Error reading message: ./, { from: mark, stream: 'stderr' });
  await host.waitFor(`Connection closed: ${process.env.QUILLON_PEER_IP}:`, { from: mark });
  assert.equal((await other.request({ type: 'set_encoding_mode', mode: 'jpeg' }, 'encoding_mode')).mode, 'jpeg');
  assert.deepEqual(await host.invoke('get_connection_status'), { connected: true, device: 'Other' });
  other.close();
});

test('no log line of the whole run shows the token', async () => {
  const leaks = host.logLines().filter((l) => l.text.includes(token));
  assert.deepEqual(leaks, []);
});
