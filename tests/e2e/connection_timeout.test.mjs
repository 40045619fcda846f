// The desktop user does not answer: the phone is refused after 30 seconds, and what it sent
// meanwhile is handled after the wait. In the same 30 seconds a client that never starts its
// handshake is given up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startHost } from './lib/program.mjs';
import { connectPhone, tokenOf } from './lib/phone.mjs';

test('no answer for 30 seconds refuses the phone and leaves nothing pending', async () => {
  const host = await startHost();
  try {
    const token = await tokenOf(host);
    const silent = net.connect({ port: 9876, host: process.env.QUILLON_LOCAL_IP });
    silent.on('error', () => {});
    silent.resume(); // read, so that the program's end of stream is seen
    const silentClosed = new Promise((resolve) => silent.once('close', resolve));
    const phone = await connectPhone();
    const mark = host.mark();
    phone.send({ type: 'auth', token, device_name: 'Slow' });
    const req = await host.waitEvent('connection_request', { from: mark });
    phone.send({ type: 'start_screen_share' });
    const started = Date.now();
    const r = await phone.next('auth_response', { timeoutMs: 40000 });
    assert.equal(r.success, false);
    assert.ok(Date.now() - started >= 29000);
    await host.waitFor('Connection approval result: false', { from: mark });
    assert.equal(await host.invoke('get_pending_request'), null);
    await assert.rejects(host.invoke('respond_to_connection', { requestId: req.request_id, approved: true }), /Connection request not found/);
    // The screen-share request waited behind the approval and was dropped as unauthenticated.
    await new Promise((res) => setTimeout(res, 300));
    assert.equal(host.linesMatching('Starting screen share...').length, 0);
    await host.waitFor(/^WebSocket handshake failed: /, { stream: 'stderr', timeoutMs: 10000 });
    await silentClosed;
    phone.close();
  } finally {
    await host.stop();
  }
});
