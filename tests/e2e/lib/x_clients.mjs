// X clients of the tests (tests/support/x_test_client.cpp) on the sandbox's display, each started
// under a name of its own through a symbolic link, so that its process is known by that name.
// A client reports on standard output what reaches it: "ready <id>", "configure <w> <h>",
// "key press|release 0x<keysym>" and "paste <hex bytes>".
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Waiters } from './waiters.mjs';

const CLIENT = process.env.QUILLON_X_TEST_CLIENT;
let linkDir;

export class XClient {
  constructor(child) {
    this.child = child;
    this.lines = [];
    this.exited = false;
    this.waiters = new Waiters(
      () => this.lines,
      () => this.exited && 'client ended',
    );
    let rest = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      rest += chunk;
      let i;
      while ((i = rest.indexOf('\n')) >= 0) {
        this.lines.push(rest.slice(0, i));
        rest = rest.slice(i + 1);
      }
      this.waiters.check();
    });
    child.on('exit', () => {
      this.exited = true;
      this.waiters.check();
    });
  }

  mark() {
    return this.lines.length;
  }

  // Resolves with the index of the first line from `from` on that equals `pattern`, matches it
  // (a regular expression) or passes it (a predicate).
  waitFor(pattern, { from = 0, timeoutMs = 10000 } = {}) {
    const match = (l) =>
      typeof pattern === 'string' ? l === pattern : typeof pattern === 'function' ? pattern(l) : pattern.test(l);
    const failure = (ended) =>
      new Error(ended ? `${ended} before: ${pattern}\n${this.lines.join('\n')}` : `timed out waiting for ${pattern}\n${this.lines.slice(from).join('\n')}`);
    return this.waiters.wait(match, { from, timeoutMs, failure });
  }

  get alive() {
    return !this.exited;
  }

  async stop() {
    if (this.exited) return;
    this.child.kill('SIGKILL');
    await once(this.child, 'exit').catch(() => {});
  }
}

// Starts a client as process `name` with a top-level window titled `title` and waits until the
// window is mapped. `undecorated` asks for a window without frame; `noPid` leaves _NET_WM_PID
// unset, as plain Xlib clients do.
export async function startXClient(name, title, { x = 100, y = 100, width = 300, height = 200, undecorated = false, noPid = false } = {}) {
  if (!CLIENT) throw new Error('QUILLON_X_TEST_CLIENT is not set');
  linkDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'x-clients-'));
  const link = path.join(linkDir, name);
  if (!fs.existsSync(link)) fs.symlinkSync(CLIENT, link);
  const args = ['--title', title, '--x', x, '--y', y, '--width', width, '--height', height, '--undecorated', undecorated ? 1 : 0, '--no-pid', noPid ? 1 : 0];
  const child = spawn(link, args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  const client = new XClient(child);
  await client.waitFor(/^ready \d+$/);
  client.window = Number(client.lines.find((l) => l.startsWith('ready ')).split(' ')[1]);
  return client;
}

// The bytes of a UTF-8 text as the client prints a paste.
export function pasteLine(text) {
  return `paste ${Buffer.from(text, 'utf8').toString('hex')}`;
}
