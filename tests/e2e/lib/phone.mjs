// A phone of the tests: a real WebSocket client (ws) that keeps every message it receives.
import WebSocket from 'ws';
import { LOCAL_IP, PEER_IP, PORT } from './program.mjs';
import { Waiters } from './waiters.mjs';

export class Phone {
  constructor(ws) {
    this.ws = ws;
    this.messages = []; // parsed JSON text messages
    this.binary = []; // Buffers
    this.waiters = new Waiters(() => this.messages);
    this.closed = false;
    ws.on('message', (data, isBinary) => {
      if (isBinary) this.binary.push(Buffer.from(data));
      else this.messages.push(JSON.parse(data.toString('utf8')));
      this.waiters.check();
    });
    ws.on('close', () => {
      this.closed = true;
      this.waiters.check();
    });
  }

  send(obj) {
    this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj));
  }

  mark() {
    return this.messages.length;
  }

  // The next message of `type` (or matching a predicate) from index `from` on.
  next(typeOrPredicate, { from = 0, timeoutMs = 20000 } = {}) {
    const match = typeof typeOrPredicate === 'function' ? typeOrPredicate : (m) => m.type === typeOrPredicate;
    const failure = () =>
      new Error(`timed out waiting for ${typeOrPredicate}; got ${JSON.stringify(this.messages.slice(from)).slice(0, 2000)}`);
    return this.waiters.wait(match, { from, timeoutMs, failure }).then((i) => this.messages[i]);
  }

  // Sends `obj` and waits for the reply of `type`.
  async request(obj, type, opts = {}) {
    const from = this.mark();
    this.send(obj);
    return this.next(type, { from, ...opts });
  }

  close() {
    this.ws.close();
  }
}

// Connects from `from` ('peer': a non-loopback address of the namespace, 'loopback': 127.0.0.1,
// or any other address of the namespace, such as 127.0.3.1).
export function connectPhone({ from = 'peer', host = LOCAL_IP } = {}) {
  const localAddress = { peer: PEER_IP, loopback: '127.0.0.1' }[from] ?? from;
  const target = localAddress.startsWith('127.') ? '127.0.0.1' : host;
  const ws = new WebSocket(`ws://${target}:${PORT}`, { localAddress, perMessageDeflate: false });
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve(new Phone(ws)));
    ws.once('error', reject);
  });
}

// The token, read the way the page reads it.
export async function tokenOf(host) {
  return (await host.invoke('get_connection_info')).auth_token;
}

// Connects as an external phone from loopback and authenticates: admitted at once.
export async function admittedPhone(host, { device = 'Test Phone' } = {}) {
  const token = await tokenOf(host);
  const phone = await connectPhone({ from: 'loopback' });
  const from = phone.mark();
  phone.send({ type: 'auth', token, device_name: device, is_external: true });
  const r = await phone.next('auth_response', { from });
  if (!r.success) throw new Error('admission failed');
  await phone.next('command_list', { from });
  return phone;
}
