// Many clients held open against the program at once, for the load test and its benchmark:
// silent sockets (connected, nothing sent), slow handshakes (the upgrade request dripped a byte at
// a time) and idle phones (handshake done, nothing further).
import net from 'node:net';
import fs from 'node:fs';
import WebSocket from 'ws';
import { LOCAL_IP, PEER_IP, PORT } from './program.mjs';

const UPGRADE_REQUEST =
  `GET / HTTP/1.1\r\nHost: ${LOCAL_IP}:${PORT}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';

// The program holds at most 64 connections per address that have not shown the token, so a
// crowd is spread over the namespace's network address and 31 loopback addresses (all of
// 127.0.0.0/8 reaches the program); that also keeps it from running out of local ports.
export const UNADMITTED_PER_ADDRESS = 64;
const SOURCES = [PEER_IP, ...Array.from({ length: 31 }, (_, k) => `127.0.1.${k + 1}`)];
const source = (i) => SOURCES[i % SOURCES.length];
const target = (i) => (source(i).startsWith('127.') ? '127.0.0.1' : LOCAL_IP);

function rawSocket(i) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ port: PORT, host: target(i), localAddress: source(i) });
    // Read what comes, or the program's end of stream would never be seen on a paused socket.
    s.once('connect', () => resolve(s.resume()));
    s.once('error', reject);
  });
}

// An idle phone from source(i), or from `from` when given.
function idlePhone(i, from = source(i)) {
  return new Promise((resolve, reject) => {
    const to = from.startsWith('127.') ? '127.0.0.1' : LOCAL_IP;
    const ws = new WebSocket(`ws://${to}:${PORT}`, { localAddress: from, perMessageDeflate: false });
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

// Opens `count` of one kind, `batch` at a time (the listen backlog is 128).
async function openMany(count, open, batch = 100) {
  const all = [];
  for (let i = 0; i < count; i += batch) {
    const n = Math.min(batch, count - i);
    all.push(...(await Promise.all(Array.from({ length: n }, (_, k) => open(i + k)))));
  }
  return all;
}

export class Crowd {
  constructor() {
    this.silent = [];
    this.slow = [];
    this.idle = [];
    this.drip = null;
    this.dripped = 0;
  }

  async addSilent(count) {
    const sockets = await openMany(count, rawSocket);
    for (const s of sockets) s.on('error', () => {});
    this.silent.push(...sockets);
  }

  // Every `intervalMs` each slow socket sends one more byte of its upgrade request; the request
  // is never finished while the crowd is held (keep intervalMs * request length above that).
  async addSlow(count, { intervalMs = 250 } = {}) {
    const sockets = await openMany(count, rawSocket);
    for (const s of sockets) s.on('error', () => {});
    this.slow.push(...sockets);
    if (!this.drip) {
      this.drip = setInterval(() => {
        if (this.dripped >= UPGRADE_REQUEST.length - 1) return;
        const byte = UPGRADE_REQUEST[this.dripped++];
        for (const s of this.slow) if (!s.destroyed) s.write(byte);
      }, intervalMs);
    }
  }

  async addIdle(count) {
    const phones = await openMany(count, idlePhone);
    for (const ws of phones) ws.on('error', () => {});
    this.idle.push(...phones);
  }

  // Idle phones from one address, one after another, so the program sees them in this order.
  async addIdleFrom(from, count) {
    for (let i = 0; i < count; i++) {
      const ws = await idlePhone(i, from);
      ws.port = ws._socket.localPort; // kept for the program's log lines once it has closed
      ws.on('error', () => {});
      this.idle.push(ws);
    }
  }

  get size() {
    return this.silent.length + this.slow.length + this.idle.length;
  }

  // Sockets of the crowd that the program has closed.
  get dropped() {
    return [...this.silent, ...this.slow].filter((s) => s.destroyed || s.readableEnded).length +
      this.idle.filter((ws) => ws.readyState !== WebSocket.OPEN).length;
  }

  close() {
    clearInterval(this.drip);
    for (const s of [...this.silent, ...this.slow]) s.destroy();
    for (const ws of this.idle) ws.terminate();
  }
}

// The resident memory of a process in bytes.
export function rssBytes(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// The soft limit of open descriptors of a process (Node raises its own to the hard limit at start).
export function openFileLimit(pid = 'self') {
  const m = /^Max open files\s+(\d+|unlimited)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'));
  return m[1] === 'unlimited' ? Infinity : Number(m[1]);
}

// The value at fraction q (0..1) of sorted numbers.
export function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}
